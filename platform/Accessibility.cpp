// SPDX-License-Identifier: GPL-3.0-or-later
#include "Accessibility.h"

#include "StatusLabel.h"

#include <QAccessibleWidget>
#include <QFontMetrics>
#include <QFrame>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>

namespace pixalune {

namespace {

// A read-only line edit: its text can be read, selected and copied, never
// edited.
class ReadOnlyLineEdit : public QAccessibleWidget, public QAccessibleTextInterface {
public:
    explicit ReadOnlyLineEdit(QLineEdit *edit) : QAccessibleWidget(edit, QAccessible::EditableText) {}

    QString text(QAccessible::Text kind) const override
    {
        return kind == QAccessible::Value ? edit()->text() : QAccessibleWidget::text(kind);
    }
    QAccessible::State state() const override
    {
        QAccessible::State state = QAccessibleWidget::state();
        state.readOnly = true;
        state.editable = false;
        state.selectableText = true;
        return state;
    }
    void *interface_cast(QAccessible::InterfaceType type) override
    {
        if (type == QAccessible::TextInterface)
            return static_cast<QAccessibleTextInterface *>(this);
        return QAccessibleWidget::interface_cast(type);
    }

    void selection(int index, int *start, int *end) const override
    {
        *start = *end = 0;
        if (index == 0 && edit()->hasSelectedText()) {
            *start = edit()->selectionStart();
            *end = *start + int(edit()->selectedText().size());
        }
    }
    int selectionCount() const override { return edit()->hasSelectedText() ? 1 : 0; }
    void addSelection(int start, int end) override { setSelection(0, start, end); }
    void removeSelection(int index) override
    {
        if (index == 0)
            edit()->deselect();
    }
    void setSelection(int, int start, int end) override { edit()->setSelection(start, end - start); }
    int cursorPosition() const override { return edit()->cursorPosition(); }
    void setCursorPosition(int position) override { edit()->setCursorPosition(position); }
    QString text(int start, int end) const override { return edit()->text().mid(start, end - start); }
    int characterCount() const override { return int(edit()->text().size()); }
    QRect characterRect(int offset) const override
    {
        // Where the character stands with the text unscrolled, which the
        // short folder paths these edits hold are.
        const QFontMetrics metrics(edit()->font());
        const QString shown = edit()->text();
        const QRect inner = edit()->contentsRect().marginsRemoved(edit()->textMargins());
        const QRect character(inner.x() + 2 + metrics.horizontalAdvance(shown.left(offset)),
                              inner.y() + (inner.height() - metrics.height()) / 2,
                              metrics.horizontalAdvance(shown.mid(offset, 1)), metrics.height());
        return {edit()->mapToGlobal(character.topLeft()), character.size()};
    }
    int offsetAtPoint(const QPoint &point) const override
    {
        return edit()->cursorPositionAt(edit()->mapFromGlobal(point));
    }
    void scrollToSubstring(int start, int) override { edit()->setCursorPosition(start); }
    QString attributes(int, int *start, int *end) const override
    {
        *start = 0;
        *end = characterCount();
        return {};
    }

private:
    QLineEdit *edit() const { return static_cast<QLineEdit *>(widget()); }
};

// A progress bar tells how far it is as the percentage of its range, 0 to
// 100, whatever range it counts in (the run's counts files): the number a
// reader speaks is the one the run's panel shows beside it.
class PercentBar : public QAccessibleWidget, public QAccessibleValueInterface {
public:
    explicit PercentBar(QProgressBar *bar) : QAccessibleWidget(bar, QAccessible::ProgressBar) {}

    QString text(QAccessible::Text kind) const override
    {
        return kind == QAccessible::Value ? QStringLiteral("%1%").arg(percent()) : QAccessibleWidget::text(kind);
    }
    void *interface_cast(QAccessible::InterfaceType type) override
    {
        if (type == QAccessible::ValueInterface)
            return static_cast<QAccessibleValueInterface *>(this);
        return QAccessibleWidget::interface_cast(type);
    }

    QVariant currentValue() const override { return percent(); }
    void setCurrentValue(const QVariant &) override {}
    QVariant maximumValue() const override { return 100; }
    QVariant minimumValue() const override { return 0; }
    QVariant minimumStepSize() const override { return 1; }

private:
    int percent() const
    {
        const auto *bar = static_cast<const QProgressBar *>(widget());
        return percentOf(bar->value(), bar->minimum(), bar->maximum());
    }
};

#if QT_VERSION < QT_VERSION_CHECK(6, 8, 0)
// The status label as a notification, which a reader speaks, name first,
// each time it shows (StatusLabel::announce): Qt has no announcement yet.
// Its name is what it was told to speak, not what it shows by the time a
// reader asks.
class SpokenLabel : public QAccessibleWidget {
public:
    explicit SpokenLabel(StatusLabel *label) : QAccessibleWidget(label, QAccessible::Notification) {}

    QString text(QAccessible::Text kind) const override
    {
        const auto *label = static_cast<const StatusLabel *>(widget());
        if (kind == QAccessible::Name && !label->spoken().isEmpty())
            return label->spoken();
        const QString text = QAccessibleWidget::text(kind);
        if (kind == QAccessible::Name && text.isEmpty())
            return label->text();
        return text;
    }
};
#endif

QAccessibleInterface *accessibleRoles(const QString &className, QObject *object)
{
    if (!object || !object->isWidgetType())
        return nullptr;
    auto *widget = static_cast<QWidget *>(object);
    if (className == QLatin1String("QProgressBar"))
        return new PercentBar(static_cast<QProgressBar *>(widget));
#if QT_VERSION < QT_VERSION_CHECK(6, 8, 0)
    if (className == QLatin1String("pixalune::StatusLabel"))
        return new SpokenLabel(static_cast<StatusLabel *>(widget));
#endif
    if (className == QLatin1String("QLineEdit")) {
        auto *edit = static_cast<QLineEdit *>(widget);
        return edit->isReadOnly() ? new ReadOnlyLineEdit(edit) : nullptr;
    }
    if (className == QLatin1String("QFrame") && !widget->isWindow() &&
        !widget->findChildren<QWidget *>(Qt::FindDirectChildrenOnly).isEmpty())
        return new QAccessibleWidget(widget, QAccessible::Grouping);
    if (className == QLatin1String("QWidget") && widget->isWindow())
        return new QAccessibleWidget(widget, QAccessible::Window);
    return nullptr;
}

} // namespace

void installAccessibleRoles()
{
    static bool installed = false;
    if (!installed)
        QAccessible::installFactory(accessibleRoles);
    installed = true;
}

} // namespace pixalune

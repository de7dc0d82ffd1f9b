// SPDX-License-Identifier: GPL-3.0-or-later
#include "Button.h"

#include <QKeyEvent>
#include <QStyleOptionButton>
#include <QPen>
#include <QStylePainter>

namespace pixalune {

Button::Button(QWidget *parent) : QPushButton(parent)
{
    setAutoDefault(false);
    setDefault(false);
}

void Button::setHeldFocus(bool held)
{
    if (held == heldFocus_)
        return;
    heldFocus_ = held;
    update();
}

void Button::keyPressEvent(QKeyEvent *event)
{
    if ((event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) && event->modifiers() == Qt::NoModifier) {
        click();
        return;
    }
    QPushButton::keyPressEvent(event);
}

void Button::paintEvent(QPaintEvent *event)
{
    if (!heldFocus_) {
        QPushButton::paintEvent(event);
        return;
    }
    // As QPushButton paints itself, then the focus frame it would show had
    // it kept the focus. The frame is drawn here, not left to the style:
    // styles and their releases differ on whether a disabled button shows
    // focus at all, and where they do, they draw it in the disabled
    // colours, grey on grey.
    QStylePainter painter(this);
    QStyleOptionButton option;
    initStyleOption(&option);
    option.state &= ~QStyle::State_HasFocus;
    painter.drawControl(QStyle::CE_PushButton, option);
    const QRect frame = style()->subElementRect(QStyle::SE_PushButtonFocusRect, &option, this);
    painter.setPen(QPen(palette().color(QPalette::Active, QPalette::Highlight), 1));
    painter.setBrush(Qt::NoBrush);
    painter.drawRect(frame.adjusted(0, 0, -1, -1));
}

} // namespace pixalune

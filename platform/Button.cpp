// SPDX-License-Identifier: GPL-3.0-or-later
#include "Button.h"

#include <QKeyEvent>
#include <QStyleOptionButton>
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
    // As QPushButton paints itself, with the focus it would show had it
    // kept it; the style still shows focus only after keyboard use. A style
    // draws a disabled button's focus in the disabled colours, grey on grey:
    // the focus keeps its own.
    QStylePainter painter(this);
    QStyleOptionButton option;
    initStyleOption(&option);
    option.state |= QStyle::State_HasFocus;
    option.palette.setColor(QPalette::Disabled, QPalette::Highlight,
                            option.palette.color(QPalette::Active, QPalette::Highlight));
    painter.drawControl(QStyle::CE_PushButton, option);
}

} // namespace pixalune

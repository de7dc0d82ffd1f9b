// SPDX-License-Identifier: GPL-3.0-or-later
#include "HeldFocus.h"

#include "Button.h"

#include <QApplication>

HeldFocus::HeldFocus(QWidget &window) : window_(window)
{
    // Wherever in the window the focus goes next, by Tab, a click or a
    // shortcut, the hold is over; a box over the window, or another
    // program, takes it only for a while.
    QObject::connect(qApp, &QApplication::focusChanged, &window, [this](QWidget *, QWidget *now) {
        if (now && now != held_ && now->window() == &window_)
            release();
    });
}

void HeldFocus::show(QWidget *control)
{
    if (control != held_)
        release();
    held_ = control;
    if (auto *button = qobject_cast<pixalune::Button *>(control))
        button->setHeldFocus(true);
}

void HeldFocus::release()
{
    if (auto *button = qobject_cast<pixalune::Button *>(held_.data()))
        button->setHeldFocus(false);
    held_ = nullptr;
}

void HeldFocus::disable(QWidget *control)
{
    if (window_.focusWidget() != control) {
        control->setEnabled(false);
        return;
    }
    show(control);
    // Qt asks the window to move the focus on as the control is disabled.
    keeping_ = true;
    control->setEnabled(false);
    keeping_ = false;
}

void HeldFocus::handTo(QWidget *control)
{
    control->setFocus(Qt::OtherFocusReason);
    show(control);
}

void HeldFocus::windowActivated()
{
    QWidget *const control = held_;
    if (!control || control->isEnabled() || window_.focusWidget() != control ||
        QApplication::focusWidget() == control || !window_.isActiveWindow())
        return;
    // Enabled for a moment, so that it can take the focus, and disabled
    // again under it; nothing is dispatched in between, so nothing can
    // click it.
    control->setEnabled(true);
    control->setFocus(Qt::ActiveWindowFocusReason);
    disable(control);
}

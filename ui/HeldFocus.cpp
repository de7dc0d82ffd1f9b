// SPDX-License-Identifier: GPL-3.0-or-later
#include "HeldFocus.h"

#include "Button.h"

void HeldFocus::hold(QWidget *control)
{
    release();
    window_.setFocus(Qt::OtherFocusReason);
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

bool HeldFocus::takesTab(const QWidget *control) const
{
    return control != &window_ && control->window() == &window_ && control->isEnabled() &&
           control->isVisibleTo(&window_) && (control->focusPolicy() & Qt::TabFocus) && !control->focusProxy();
}

bool HeldFocus::moveOn(bool next)
{
    // Tab after Start reaches Stop, not whatever follows the window itself
    // in Qt's focus chain.
    QWidget *const from = held_;
    if (!from || window_.focusWidget() != &window_)
        return false;
    for (QWidget *control = next ? from->nextInFocusChain() : from->previousInFocusChain(); control != from;
         control = next ? control->nextInFocusChain() : control->previousInFocusChain()) {
        if (takesTab(control)) {
            control->setFocus(next ? Qt::TabFocusReason : Qt::BacktabFocusReason);
            return true;
        }
    }
    return false;
}

void HeldFocus::focusLost(Qt::FocusReason reason)
{
    if (reason != Qt::ActiveWindowFocusReason && reason != Qt::PopupFocusReason)
        release();
}

// SPDX-License-Identifier: GPL-3.0-or-later
#include "MessageDispatch.h"

#include <QCoreApplication>
#include <QEvent>
#include <QWidget>

namespace pixalune {

void repaintPending(QWidget *window)
{
    // Widget updates are posted to the top-level window as one request.
    QCoreApplication::sendPostedEvents(window->window(), QEvent::UpdateRequest);
}

void dispatchPendingMessages()
{
    QCoreApplication::sendPostedEvents();
    QCoreApplication::processEvents(QEventLoop::AllEvents);
}

} // namespace pixalune

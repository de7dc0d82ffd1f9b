// SPDX-License-Identifier: GPL-3.0-or-later
#include "MessageDispatch.h"

#include <QCoreApplication>
#include <QEvent>
#include <QThread>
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

void requestQuit()
{
    // Qt's own quit() first asks every window to close, which the main
    // window refuses during a run. Outside any running loop (a test driving
    // the window) there is nothing to end, and exit() would make every later
    // modal loop return at once.
    if (QThread::currentThread()->loopLevel() > 0)
        QCoreApplication::exit(0);
}

} // namespace pixalune

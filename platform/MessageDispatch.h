// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Dispatching pending window messages from inside a long handler: every
// event waiting now is handled, nothing is waited for. A request to end the
// program met here is only remembered by Qt; the program ends once the
// running handler has returned to the main event loop.

class QWidget;

namespace pixalune {

// Paints at once whatever is pending in the window's own area.
void repaintPending(QWidget *window);

void dispatchPendingMessages();

// The quit request that closing the main window posts on the platform the
// window comes from: every running event loop is told to end, the main one
// once the handler in hand has returned, and a modal box opened meanwhile
// goes again at once by itself.
void requestQuit();

} // namespace pixalune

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

} // namespace pixalune

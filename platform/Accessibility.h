// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// What a screen reader is told about our widgets where Qt's own accounts
// mislead it: a read-only line edit is announced read-only, not editable
// (Qt reports both, and readers go by "editable"); a top-level plain widget
// is a window, not a filler; a plain frame holding controls is a panel, not
// a window frame; a progress bar tells its percentage; on a Qt without
// announcements, a status label is a notification (StatusLabel.h).

namespace pixalune {

// Once, after the application object exists.
void installAccessibleRoles();

} // namespace pixalune

// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Qt's words on standard error that a run without a window has no use for.

namespace pixalune {

// From now on, Qt's warnings about the XDG runtime folder (unset, as under
// cron, su or sudo, or of the wrong owner or mode) are not printed; every
// other message goes where it went before. Qt's application object looks
// there once, for a sandbox's marker file, whatever platform it runs on;
// a run without a window uses the folder for nothing else, and a cron job
// would mail a clean run's warning as a failure.
void quietRuntimeFolderWarnings();

} // namespace pixalune

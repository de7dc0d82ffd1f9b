// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// What is done with a backup whose writer was killed: the file mended from
// it where the file provably still holds what that writer left, and the
// backup removed only where no torn copy can remain.

#include "WaitHooks.h"

#include <sys/stat.h>

#include <string>
#include <vector>

namespace pixalune::write {

// A backup that stays after its file's writer has dealt with it.
struct StaleBackup {
    std::string name; // empty: none stays
    // Proven to be this file's, but it could not be mended (no room): once
    // the file is whole and new, no torn copy of it remains and the backup
    // may go.
    bool belongsToTheFile = false;
};

// The backup of the open file, by the name found from the file, dealt with
// before the file is written. The caller holds the file's lock. Throws
// StopHeard when the user stops the run while it waits.
StaleBackup restoreAbandonedBackup(int folder, int file, const struct stat &st, const WaitHooks &hooks);

// One backup found in the folder by a sweep, dealt with if nobody holds it
// or its file. `names` are the folder's other entries.
void recoverLeftBackup(int folder, const std::string &backup, const std::vector<std::string> &names);

} // namespace pixalune::write

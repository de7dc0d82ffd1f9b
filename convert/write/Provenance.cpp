// SPDX-License-Identifier: GPL-3.0-or-later
#include "Provenance.h"

#include <unistd.h>

namespace pixalune::write {

bool othersMayWriteIn(int folder)
{
    struct stat st {};
    return ::fstat(folder, &st) != 0 || st.st_uid != ::geteuid() || (st.st_mode & (S_IWGRP | S_IWOTH)) != 0;
}

bool isAnotherUsersInSharedFolder(const struct stat &entry, int folder)
{
    if (entry.st_uid == ::geteuid() || entry.st_uid == 0)
        return false;
    struct stat st {};
    return ::fstat(folder, &st) != 0 || (st.st_mode & S_IWOTH) != 0;
}

bool isBackupOfOurs(const struct stat &backup)
{
    // One name only: where the kernel lets anyone link a file they may not
    // write (fs.protected_hardlinks=0), a stale backup of ours could
    // otherwise be linked into a folder of theirs and name their file.
    return S_ISREG(backup.st_mode) && backup.st_uid == ::geteuid() && (backup.st_mode & (S_IWGRP | S_IWOTH)) == 0 &&
           backup.st_nlink == 1;
}

bool isTemporaryOfOurs(const struct stat &file, bool othersMayWrite)
{
    return S_ISREG(file.st_mode) && (!othersMayWrite || file.st_uid == ::geteuid());
}

} // namespace pixalune::write

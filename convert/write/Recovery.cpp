// SPDX-License-Identifier: GPL-3.0-or-later
#include "Recovery.h"

#include "Backup.h"
#include "Descriptor.h"
#include "FileIdentity.h"
#include "HiddenFile.h"
#include "Provenance.h"
#include "RawWrite.h"

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

namespace pixalune::write {

namespace {

constexpr int kOpenQuietly = O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC;

// Closed before the name goes (R5). The caller holds the lock of the file
// the backup belongs to, so nobody acts on it in between.
void removeBackup(int folder, Descriptor &backup, const std::string &name)
{
    backup.reset();
    ::unlinkat(folder, name.c_str(), 0);
}

// The old picture given back at its own name after that name was removed:
// a copy of the file may still be torn under a name elsewhere, and this is
// the last whole one (R3).
bool putBackAtItsName(int folder, const BackupRecord &record)
{
    HiddenFile file(folder, O_WRONLY, 0666);
    if (!file.isOpen() || !writeAll(file.fd(), record.oldBytes(), record.oldSize()) || !file.complete(true) ||
        !file.putAt(record.name(), true))
        return false;
    (void)flush(folder);
    return true;
}

} // namespace

StaleBackup restoreAbandonedBackup(int folder, int file, const struct stat &st, const WaitHooks &hooks)
{
    const std::uint64_t birth = birthOf(file);
    const std::string name = backupName(st.st_ino, birth);
    Descriptor backup(::openat(folder, name.c_str(), O_RDONLY | kOpenQuietly));
    if (!backup.isOpen())
        return {errno == ENOENT ? std::string() : name, false};
    // Anything else at its name is not ours to read a record from.
    struct stat kept {};
    if (::fstat(backup.get(), &kept) != 0 || !isBackupOfOurs(kept) || kept.st_dev != st.st_dev)
        return {name, false};
    // Only a sweep that has yet to find the file locked holds it now; one
    // still held after the wait is not ours to touch.
    const Lock lock = waitForLock(backup.get(), hooks);
    if (lock == Lock::Stopped)
        throw StopHeard();
    if (lock == Lock::Busy)
        return {name, false};
    if (lock == Lock::Held && !stillAt(folder, name.c_str(), backup.get()))
        return {};
    BackupRecord record;
    if (!record.read(backup.get()))
        return {name, false};
    const Holds holds = whatFileHolds(file, record);
    if (holds == Holds::Other) {
        // The very file, known by its birth, was written by someone since:
        // all its names show their picture, none a torn one of ours.
        if (birth != 0) {
            removeBackup(folder, backup, name);
            return {};
        }
        return {name, false};
    }
    if (!mend(file, holds, record))
        return {name, true};
    removeBackup(folder, backup, name);
    return {};
}

void recoverLeftBackup(int folder, const std::string &name, const std::vector<std::string> &names)
{
    ino_t inode = 0;
    std::uint64_t birth = 0;
    if (!parseBackupName(name, &inode, &birth))
        return;
    Descriptor backup(::openat(folder, name.c_str(), O_RDONLY | kOpenQuietly));
    // Its writer holds it while it lives.
    struct stat kept {};
    if (!backup.isOpen() || ::fstat(backup.get(), &kept) != 0 || !isBackupOfOurs(kept) ||
        lockFile(backup.get(), false) != Lock::Held || !stillAt(folder, name.c_str(), backup.get()))
        return;
    BackupRecord record;
    if (!record.read(backup.get()))
        return;

    // The file it belongs to, by any of its names here. The listing's own
    // inode numbers are not used: on some file systems (overlays) they are
    // not those of the files.
    Descriptor file;
    bool sameFile = false;
    struct stat st {};
    const auto isTheFile = [&] { return st.st_ino == inode && st.st_dev == kept.st_dev && S_ISREG(st.st_mode); };
    for (const std::string &other : names) {
        if (::fstatat(folder, other.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 || !isTheFile())
            continue;
        file.reset(::openat(folder, other.c_str(), O_RDWR | kOpenQuietly));
        if (file.isOpen() &&
            (::fstat(file.get(), &st) != 0 || !isTheFile() || (birth != 0 && birthOf(file.get()) != birth)))
            file.reset();
        if (file.isOpen() && lockFile(file.get(), false) == Lock::Held && stillAt(folder, other.c_str(), file.get())) {
            sameFile = birth != 0;
            break;
        }
        // Its writer, or the next one, holds it: that one deals with it.
        if (file.isOpen())
            return;
    }
    // No name here leads to it. A file at the name it was written for is
    // another one (a folder copied elsewhere with it, a picture put there
    // since): the record names it by name alone, which proves nothing, and
    // it is never written.
    if (!file.isOpen()) {
        if (::fstatat(folder, record.name().c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 && errno == ENOENT &&
            putBackAtItsName(folder, record))
            removeBackup(folder, backup, name);
        return;
    }
    const Holds holds = whatFileHolds(file.get(), record);
    if (holds == Holds::Other) {
        if (sameFile)
            removeBackup(folder, backup, name);
        return;
    }
    // One that cannot be mended stays for a later writer.
    if (mend(file.get(), holds, record))
        removeBackup(folder, backup, name);
}

} // namespace pixalune::write

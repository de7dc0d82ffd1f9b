// SPDX-License-Identifier: GPL-3.0-or-later
#include "Recovery.h"

#include "Backup.h"
#include "Descriptor.h"
#include "FileIdentity.h"
#include "HiddenFile.h"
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
    (void)::fsync(folder);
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
    if (!backup.isOpen() || lockFile(backup.get(), false) != Lock::Held || !stillAt(folder, name.c_str(), backup.get()))
        return;
    BackupRecord record;
    if (!record.read(backup.get()))
        return;

    // The file it belongs to, by any of its names here; else whatever is at
    // the name it was written for (a folder copied elsewhere with it). The
    // listing's own inode numbers are not used: on some file systems
    // (overlays) they are not those of the files.
    Descriptor file;
    bool sameFile = false;
    struct stat st {};
    for (const std::string &other : names) {
        if (::fstatat(folder, other.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 || st.st_ino != inode ||
            !S_ISREG(st.st_mode))
            continue;
        file.reset(::openat(folder, other.c_str(), O_RDWR | kOpenQuietly));
        if (file.isOpen() && (::fstat(file.get(), &st) != 0 || st.st_ino != inode ||
                              (birth != 0 && birthOf(file.get()) != birth)))
            file.reset();
        if (file.isOpen() && lockFile(file.get(), false) == Lock::Held && stillAt(folder, other.c_str(), file.get())) {
            sameFile = birth != 0;
            break;
        }
        // Its writer, or the next one, holds it: that one deals with it.
        if (file.isOpen())
            return;
    }
    if (!file.isOpen()) {
        if (::fstatat(folder, record.name().c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
            if (errno == ENOENT && putBackAtItsName(folder, record))
                removeBackup(folder, backup, name);
            return;
        }
        if (!S_ISREG(st.st_mode))
            return;
        file.reset(::openat(folder, record.name().c_str(), O_RDWR | kOpenQuietly));
        if (!file.isOpen() || lockFile(file.get(), false) != Lock::Held ||
            !stillAt(folder, record.name().c_str(), file.get()))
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

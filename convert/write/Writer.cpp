// SPDX-License-Identifier: GPL-3.0-or-later
#include "Writer.h"

#include "Attributes.h"
#include "Backup.h"
#include "Descriptor.h"
#include "Failure.h"
#include "FileIdentity.h"
#include "HiddenFile.h"
#include "Provenance.h"
#include "RawWrite.h"
#include "Recovery.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <vector>

namespace pixalune::write {

bool Writer::attempt()
{
    // The name itself, not what a link there points to: the link's target
    // may lie anywhere, and whoever can write to the destination folder
    // could aim it at any file. The new picture takes the link's place.
    struct stat st {};
    if (::fstatat(folder_, name_.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
        if (errno != ENOENT)
            throw FileCreateError(path_);
        return replaceByRename(nullptr, -1, true) != Outcome::Raced;
    }
    // What another user put at the name, in a folder anyone may write to,
    // is theirs (R8): rewritten, it would hand them our picture (their
    // file, or their hard link to a file elsewhere); replaced, their name
    // would be gone. In a folder of ours, or one shared with a group only,
    // an output of a colleague's is meant to be rewritten.
    if (isAnotherUsersInSharedFolder(st, folder_))
        throw FileCreateError(path_);
    if (S_ISLNK(st.st_mode))
        return replaceByRename(nullptr, -1, false) != Outcome::Raced;
    // Write bits are tested as well as access(): root may write anything,
    // but a file marked read-only is still not ours to replace.
    if (!S_ISREG(st.st_mode) || (st.st_mode & 0222) == 0 || ::faccessat(folder_, name_.c_str(), W_OK, 0) != 0)
        throw FileCreateError(path_);
    // Read access too where we have it: the backup copies the old bytes.
    bool readable = true;
    Descriptor file(::openat(folder_, name_.c_str(), O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    if (!file.isOpen() && errno == EACCES) {
        readable = false;
        file.reset(::openat(folder_, name_.c_str(), O_WRONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    }
    if (!file.isOpen()) {
        // Replaced by a link or removed since we looked.
        if (errno == ELOOP || errno == ENOENT)
            return false;
        throw FileCreateError(path_);
    }
    // Waits for any other writer of this name to finish; someone else's
    // lock, held longer than any write of ours, refuses the file as the
    // original refused a file another program had open (R4). A file system
    // that has no such locks leaves us no better than without them.
    const Lock lock = waitForLock(file.get(), hooks_);
    if (lock == Lock::Stopped)
        throw StopHeard();
    if (lock == Lock::Busy)
        throw FileCreateError(path_);
    if (!stillAt(folder_, name_.c_str(), file.get()))
        return false;
    if (::fstat(file.get(), &st) != 0 || isAnotherUsersInSharedFolder(st, folder_))
        throw FileCreateError(path_);
    const StaleBackup stale = restoreAbandonedBackup(folder_, file.get(), st, hooks_);
    if (::fstat(file.get(), &st) != 0)
        throw FileCreateError(path_);
    // A backup that stays is a better one than a copy of what the file
    // holds now, which may be torn; and it holds the backup's name.
    const bool mayBackUp = readable && stale.name.empty();
    // A source of the run (a hard link of it at the output's name, as a
    // copy made with `cp -al` has) keeps its picture: the output becomes a
    // file of its own, or fails.
    const bool aSource = sources_ && sources_->count({std::uint64_t(st.st_dev), std::uint64_t(st.st_ino)}) != 0;
    // A rename would leave the other names of a file with several on the
    // old picture, which for a source is the point.
    Outcome outcome = Outcome::KeepsTheOldFile;
    if (st.st_nlink == 1 || aSource) {
        // Its other names would keep the torn picture while the backup,
        // its only whole copy, went (R3).
        if (st.st_nlink > 1 && stale.belongsToTheFile)
            throw WriteError();
        outcome = replaceByRename(&st, file.get(), false);
    }
    if (outcome == Outcome::KeepsTheOldFile && aSource)
        throw FileCreateError(path_);
    if (outcome == Outcome::KeepsTheOldFile) {
        // Its old picture is whole only in that backup. Rewritten without
        // one, a failure could leave the file holding neither picture of the
        // backup's, which a later recovery takes for another's and lets the
        // backup go (R3): the backup mends it once there is room.
        if (stale.belongsToTheFile)
            throw WriteError();
        writeInPlace(file.get(), st, readable, mayBackUp && !folderNotWritable_);
    }
    if (outcome == Outcome::Raced)
        return false;
    if (outcome == Outcome::KeepsTheOldFile) {
        writtenDevice_ = st.st_dev;
        writtenInode_ = st.st_ino;
    }
    // The file is whole and new under every name it has: put back, the old
    // bytes would undo that.
    if (stale.belongsToTheFile)
        ::unlinkat(folder_, stale.name.c_str(), 0);
    return true;
}

// A new file in the folder, renamed over the name at the end.
// KeepsTheOldFile, having changed nothing, where such a file could not keep
// what the old one had: a folder we may not write to, an owner or group we
// may not give, an attribute we may not give or an ACL we may not take
// away. Raced where the name was free and is not any more.
Writer::Outcome Writer::replaceByRename(const struct stat *oldFile, int old, bool nameFree)
{
    HiddenFile file(folder_, O_WRONLY, 0666); // 0666 lets the umask decide, as for any new file
    if (!file.isOpen()) {
        if (oldFile && (file.error() == EACCES || file.error() == EPERM)) {
            folderNotWritable_ = true;
            return Outcome::KeepsTheOldFile;
        }
        throw FileCreateError(path_);
    }
    if (oldFile) {
        struct stat made {};
        if (::fstat(file.fd(), &made) != 0)
            throw FileCreateError(path_);
        const bool sameOwner = made.st_uid == oldFile->st_uid && made.st_gid == oldFile->st_gid;
        if (!sameOwner && ::fchown(file.fd(), oldFile->st_uid, oldFile->st_gid) != 0)
            return Outcome::KeepsTheOldFile;
        // After fchown, which clears a capability; an attribute copied in
        // part is gone with the file.
        if (!copyAttributes(old, file.fd()))
            return Outcome::KeepsTheOldFile;
        // After fchown, which clears the set-id bits.
        (void)::fchmod(file.fd(), oldFile->st_mode & 07777);
    }
    // Without the flush, a power cut soon after the rename may leave an empty
    // file where the old picture was: XFS and btrfs do not order a rename
    // after the data it exposes, ext4 does only by its own heuristic. A new
    // name has nothing old to lose, so it goes without the cost.
    if (!writeAll(file.fd(), data_, size_))
        throw WriteError();
    // Before the flush, so the date is as safe on the disk as the bytes.
    dateWritten(file.fd());
    if (!file.complete(!nameFree))
        throw WriteError();
    struct stat made {};
    if (modified_ && ::fstat(file.fd(), &made) == 0) {
        writtenDevice_ = made.st_dev;
        writtenInode_ = made.st_ino;
    }
    if (file.putAt(name_, nameFree))
        return Outcome::Done;
    // Someone else's file took the name meanwhile: it is replaced as any
    // other, under its lock.
    if (nameFree && errno == EEXIST)
        return Outcome::Raced;
    throw FileCreateError(path_);
}

// The old file rewritten itself, so it keeps its inode, and with it its
// other names, its owner, its group and its attributes.
void Writer::writeInPlace(int file, const struct stat &st, bool readable, bool mayBackUp)
{
    // Room first, then the backup (which takes room of its own), then the
    // new bytes: a full disk fails before anything old changes (R2). The
    // room counts the old picture again where it can be put back.
    const std::size_t putBack = readable ? std::size_t(st.st_size) : 0;
    bool reserved = false;
    if (!makeRoom(file, size_, putBack + (mayBackUp ? size_ : 0), &reserved))
        throw WriteError();
    const auto giveBack = [&] {
        if (reserved)
            giveBackRoom(file, st.st_size);
    };
    Backup backup;
    // Without a backup, the old bytes kept here instead, to put back after a
    // reported failure. A file we may write but not read has none to keep:
    // its room and size limit are made sure of, but a disk that fails the
    // write, the cut or the flush leaves it torn or new.
    std::vector<std::uint8_t> old;
    try {
        if (mayBackUp)
            (void)backup.make(folder_, file, st, name_, data_, size_);
        if (!backup.exists() && readable && !readWhole(file, old))
            throw WriteError();
    } catch (...) {
        giveBack();
        throw;
    }
    // A file system may count the backup's blocks as taken only once its
    // transaction is done (btrfs, whose backup shares the old picture's
    // blocks and takes room only for the new one's): counted here as well.
    const std::size_t backupTakes = backup.exists() ? size_ : 0;
    bool changed = false;
    if (rewrite(file, st.st_size, data_, size_, &changed, putBack + backupTakes)) {
        // After the last write, which sets the time of its own.
        dateWritten(file);
        backup.drop();
        return;
    }
    // Nothing changed, or the old bytes are back: the backup has done its
    // work. Otherwise it stays, for the next writer to put back.
    if (!changed) {
        giveBack();
        backup.drop();
    } else if (backup.exists()) {
        // Gone once the old bytes are back; kept, for the next writer or
        // sweep, where they could not be put back.
        (void)backup.putBack(file);
    } else if (readable) {
        (void)restore(file, old.data(), old.size());
    }
    throw WriteError();
}

namespace {

// Both times given: exfat-fuse ignores a call that leaves one as it is.
// The access is the moment of writing, as the system would have set it.
bool giveDate(int file, const struct timespec &modified)
{
    struct timespec times[2] = {{}, modified};
    ::clock_gettime(CLOCK_REALTIME, &times[0]);
    return ::futimens(file, times) == 0;
}

bool hasDate(const struct stat &st, const struct timespec &modified)
{
    const auto nanoseconds = [](const struct timespec &t) { return __int128(t.tv_sec) * 1000000000 + t.tv_nsec; };
    const __int128 apart = nanoseconds(st.st_mtim) - nanoseconds(modified);
    return apart > -2000000000 && apart < 2000000000;
}

} // namespace

void Writer::dateWritten(int file) const
{
    // Whether it was kept is asked once the file is closed (keepDate).
    if (modified_)
        (void)giveDate(file, *modified_);
}

bool keepDate(int folder, const std::string &name, const struct timespec &modified, dev_t device, ino_t inode)
{
    struct stat st {};
    if (::fstatat(folder, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0)
        return false;
    if (st.st_dev != device || st.st_ino != inode)
        return true;
    if (hasDate(st, modified))
        return true;
    // A file we may write but not read opens for writing only.
    Descriptor file(::openat(folder, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    if (!file.isOpen() && errno == EACCES)
        file.reset(::openat(folder, name.c_str(), O_WRONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    if (!file.isOpen() || ::fstat(file.get(), &st) != 0 || st.st_dev != device || st.st_ino != inode)
        return false;
    // A time its owner's alone to give (another user's file written in
    // place) is refused here again, and so reported.
    if (!giveDate(file.get(), modified))
        return false;
    file.reset();
    return ::fstatat(folder, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && hasDate(st, modified);
}

} // namespace pixalune::write

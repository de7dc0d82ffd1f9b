// SPDX-License-Identifier: GPL-3.0-or-later
#include "HiddenFile.h"

#include "Attributes.h"
#include "FileIdentity.h"
#include "RawWrite.h"

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace pixalune::write {

namespace {

// An unnamed file is given its name through its /proc link; linkat() on the
// descriptor itself would need a capability we do not have.
bool unnamedFilesCanBeLinked()
{
    static const bool procMounted = ::access("/proc/self/fd", X_OK) == 0;
    return procMounted;
}

bool linkUnnamed(int fd, int folder, const std::string &name)
{
    char self[32];
    std::snprintf(self, sizeof self, "/proc/self/fd/%d", fd);
    return ::linkat(AT_FDCWD, self, folder, name.c_str(), AT_SYMLINK_FOLLOW) == 0;
}

} // namespace

HiddenFile::HiddenFile(int folder, int flags, mode_t mode) : folder_(folder)
{
    if (unnamedFilesCanBeLinked()) {
        fd_.reset(::openat(folder, ".", O_TMPFILE | flags | O_CLOEXEC, mode));
        if (fd_.isOpen()) {
            unnamed_ = true;
            // Nobody else can reach it yet: this never waits.
            (void)lockFile(fd_.get(), false);
            return;
        }
        error_ = errno;
        // How a kernel or a file system without O_TMPFILE answers.
        if (error_ != EOPNOTSUPP && error_ != EISDIR && error_ != EINVAL)
            return;
    }
    // Named, the file can be opened by anyone its mode lets in, from the
    // moment it is made: it is made for our eyes only, and gets the mode
    // asked for once its lock is ours.
    const mode_t finalMode = mode & 0077 ? modeOfNewFile(folder, mode) : mode;
    for (unsigned attempt = 0; attempt < 100; ++attempt) {
        const std::string name = temporaryName(attempt);
        fd_.reset(::openat(folder, name.c_str(), O_CREAT | O_EXCL | flags | O_CLOEXEC, mode & 0700));
        if (!fd_.isOpen()) {
            error_ = errno;
            if (error_ != EEXIST)
                return;
            continue;
        }
        // Between the open and the lock a sweep of ours may take the file
        // for a leftover and remove it, or someone who may open any file
        // here (root, everyone on a mount that shows all files writable by
        // all) lock it to hold us up: another name is tried, never waited
        // for. The file left locked is theirs to remove, or the next
        // sweep's once they let go.
        if (lockFile(fd_.get(), false) != Lock::Busy && stillAt(folder, name.c_str(), fd_.get())) {
            hidden_ = name;
            if (finalMode & 0077)
                (void)::fchmod(fd_.get(), finalMode);
            return;
        }
        fd_.reset();
        error_ = EEXIST;
    }
}

// Closed before its name goes: a FUSE file system (ntfs-3g) keeps an open
// file's removed name under a hidden one of its own, which a full disk may
// refuse. A sweep that takes the lock in between removes the file itself;
// its name is never given to another file.
HiddenFile::~HiddenFile()
{
    fd_.reset();
    if (!hidden_.empty())
        ::unlinkat(folder_, hidden_.c_str(), 0);
}

bool HiddenFile::complete(bool replacing) { return (!replacing && unnamed_) || flush(fd_.get()); }

bool HiddenFile::putAt(const std::string &name, bool nameFree)
{
    if (unnamed_) {
        if (nameFree)
            return linkUnnamed(fd_.get(), folder_, name);
        // linkat() never replaces, so the file goes in by a hidden name that
        // lives only until the rename below.
        for (unsigned attempt = 0; hidden_.empty(); ++attempt) {
            const std::string hidden = temporaryName(attempt);
            if (linkUnnamed(fd_.get(), folder_, hidden))
                hidden_ = hidden;
            else if (errno != EEXIST || attempt == 100)
                return false;
        }
    }
    if (nameFree)
        return putAtFreeName(name);
    if (::renameat(folder_, hidden_.c_str(), folder_, name.c_str()) != 0)
        return false;
    hidden_.clear();
    return true;
}

// A file that took the name since the caller found it free is someone
// else's, and is not replaced here: EEXIST sends the caller to the lock
// and the decision an existing file gets.
bool HiddenFile::putAtFreeName(const std::string &name)
{
    if (moveToFreeName(folder_, hidden_, name)) {
        hidden_.clear();
        return true;
    }
    if (errno != EINVAL)
        return false;
    // A file system without such a rename (FUSE): a second name, which
    // never replaces either. The hidden one goes once the file is closed
    // (R5).
    if (::linkat(folder_, hidden_.c_str(), folder_, name.c_str(), 0) == 0)
        return true;
    if (errno != EPERM && errno != EOPNOTSUPP && errno != EMLINK)
        return false;
    // Nor links (FAT and exFAT through FUSE): the name is looked at just
    // before the rename, the one window left there.
    struct stat st {};
    if (::fstatat(folder_, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 || errno != ENOENT) {
        errno = EEXIST;
        return false;
    }
    if (::renameat(folder_, hidden_.c_str(), folder_, name.c_str()) != 0)
        return false;
    hidden_.clear();
    return true;
}

} // namespace pixalune::write

// SPDX-License-Identifier: GPL-3.0-or-later
#include "Backup.h"

#include "Failure.h"
#include "FileIdentity.h"
#include "RawWrite.h"

#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <fcntl.h>
#include <unistd.h>
#include <vector>

namespace pixalune::write {

std::string backupName(ino_t inode, std::uint64_t birth)
{
    char id[64];
    std::snprintf(id, sizeof id, "%" PRIx64 "-%" PRIx64, std::uint64_t(inode), birth);
    return std::string(kPrefix) + id + std::string(kBackup);
}

bool parseBackupName(std::string_view name, ino_t *inode, std::uint64_t *birth)
{
    const std::string id(name.substr(kPrefix.size(), name.size() - kPrefix.size() - kBackup.size()));
    std::uint64_t number = 0;
    int used = 0;
    if (std::sscanf(id.c_str(), "%" SCNx64 "-%" SCNx64 "%n", &number, birth, &used) != 2 ||
        std::size_t(used) != id.size())
        return false;
    *inode = ino_t(number);
    return true;
}

Backup::Made Backup::make(int folder, int file, const struct stat &st)
{
    folder_ = folder;
    // Readable by whoever may read the old file, and by no one else.
    file_ = std::make_unique<HiddenFile>(folder, O_RDWR, (st.st_mode & 0666) | 0600);
    if (!file_->isOpen()) {
        if (file_->error() == EACCES || file_->error() == EPERM)
            return Made::FolderNotWritable;
        throw WriteError();
    }
    const std::string name = backupName(st.st_ino, birthOf(file));
    if (!copyWhole(file, file_->fd(), st.st_size) || !file_->complete(true) || !file_->putAt(name, true))
        throw WriteError();
    name_ = name;
    // A directory without a read handle (search rights only) cannot be
    // flushed: the backup's name then rests on the file system's own order.
    if (::fsync(folder) != 0 && errno != EBADF && errno != EINVAL) {
        drop();
        throw WriteError();
    }
    return Made::Yes;
}

void Backup::drop()
{
    if (!name_.empty())
        ::unlinkat(folder_, name_.c_str(), 0);
    name_.clear();
}

namespace {

// The bytes of a backup written back into its file: both must be locked.
bool restore(int backup, int file)
{
    std::vector<std::uint8_t> old;
    struct stat st {};
    bool changed = false;
    return readWhole(backup, old) && ::fstat(file, &st) == 0 &&
           rewrite(file, st.st_size, old.data(), old.size(), &changed);
}

} // namespace

bool Backup::putBack(int file)
{
    if (!restore(file_->fd(), file))
        return false;
    drop();
    return true;
}

std::string restoreAbandonedBackup(int folder, int file, const struct stat &st)
{
    const std::string name = backupName(st.st_ino, birthOf(file));
    Descriptor backup(::openat(folder, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    if (!backup.isOpen())
        return errno == ENOENT ? std::string() : name;
    // Only a sweep restoring it may hold it now; once that is done the name
    // is gone.
    if (lockFile(backup.get(), true) == Lock::Held && !stillAt(folder, name.c_str(), backup.get()))
        return {};
    if (!restore(backup.get(), file))
        return name;
    ::unlinkat(folder, name.c_str(), 0);
    return {};
}

} // namespace pixalune::write

// SPDX-License-Identifier: GPL-3.0-or-later
#include "Backup.h"

#include "Attributes.h"
#include "Failure.h"
#include "FileIdentity.h"
#include "OurNames.h"
#include "RawWrite.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace pixalune::write {

namespace {

// Lengths little-endian, so a record moved to another machine on a stick
// still reads.
constexpr std::array<char, 8> kMagic{'P', 'X', 'L', 'B', 'A', 'K', '0', '1'};
constexpr std::size_t kTrailerSize = 3 * 8 + kMagic.size();

void putNumber(std::uint8_t *to, std::uint64_t value)
{
    for (int i = 0; i < 8; ++i)
        to[i] = std::uint8_t(value >> (8 * i));
}

std::uint64_t number(const std::uint8_t *from)
{
    std::uint64_t value = 0;
    for (int i = 0; i < 8; ++i)
        value |= std::uint64_t(from[i]) << (8 * i);
    return value;
}

} // namespace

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

bool BackupRecord::read(int fd)
{
    if (!readWhole(fd, bytes_) || bytes_.size() < kTrailerSize)
        return false;
    const std::uint8_t *trailer = bytes_.data() + bytes_.size() - kTrailerSize;
    if (std::memcmp(trailer + 24, kMagic.data(), kMagic.size()) != 0)
        return false;
    const std::uint64_t oldSize = number(trailer), newSize = number(trailer + 8), nameSize = number(trailer + 16);
    const std::uint64_t body = bytes_.size() - kTrailerSize;
    if (oldSize > body || newSize > body - oldSize || nameSize != body - oldSize - newSize || nameSize == 0)
        return false;
    oldSize_ = std::size_t(oldSize);
    newSize_ = std::size_t(newSize);
    name_.assign(reinterpret_cast<const char *>(bytes_.data() + oldSize + newSize), std::size_t(nameSize));
    return name_.find('/') == std::string::npos && name_.find('\0') == std::string::npos;
}

// A rewrite writes the new bytes from the start and then cuts a shorter
// picture to its length; a power cut may keep any of its blocks and lose
// others, and a block the disk never got may read as zeros. Every state
// on the way therefore has a length between the two pictures' and, at each
// offset, the old byte, the new one or zero. A picture of anyone else's
// would have to agree with one of ours at every byte.
Holds whatFileHolds(int file, const BackupRecord &record)
{
    std::vector<std::uint8_t> now;
    if (!readWhole(file, now))
        return Holds::Other;
    const std::uint8_t *oldBytes = record.oldBytes(), *newBytes = record.newBytes();
    const std::size_t oldSize = record.oldSize(), newSize = record.newSize();
    if (now.size() == newSize && std::equal(now.begin(), now.end(), newBytes))
        return Holds::New;
    if (now.size() < std::min(oldSize, newSize) || now.size() > std::max(oldSize, newSize))
        return Holds::Other;
    for (std::size_t i = 0; i < now.size(); ++i) {
        const std::uint8_t byte = now[i];
        if (byte != 0 && !(i < oldSize && byte == oldBytes[i]) && !(i < newSize && byte == newBytes[i]))
            return Holds::Other;
    }
    return Holds::OldOrTorn;
}

bool mend(int file, Holds holds, const BackupRecord &record)
{
    if (holds == Holds::New)
        return flush(file);
    return holds == Holds::OldOrTorn && restore(file, record.oldBytes(), record.oldSize());
}

Backup::Made Backup::make(int folder, int file, const struct stat &st, const std::string &name,
                          const std::uint8_t *data, std::size_t size)
{
    folder_ = folder;
    file_ = std::make_unique<HiddenFile>(folder, O_RDWR, 0600);
    if (!file_->isOpen()) {
        if (file_->error() == EACCES || file_->error() == EPERM)
            return Made::FolderNotWritable;
        throw WriteError();
    }
    // Readable by whoever may read the old file, and by no one else: its
    // group too, where we may give it, else not the group bits; nobody the
    // folder's default ACL names. Written by us alone, or its record would
    // prove nothing.
    const int fd = file_->fd();
    const bool group = ::fchown(fd, uid_t(-1), st.st_gid) == 0;
    if (!dropInheritedAcl(fd))
        throw WriteError();
    (void)::fchmod(fd, 0600 | (st.st_mode & (group ? 0044 : 0004)));

    std::uint8_t trailer[kTrailerSize];
    putNumber(trailer, std::uint64_t(st.st_size));
    putNumber(trailer + 8, size);
    putNumber(trailer + 16, name.size());
    std::memcpy(trailer + 24, kMagic.data(), kMagic.size());
    const std::string backup = backupName(st.st_ino, birthOf(file));
    if (!copyWhole(file, fd, st.st_size) || !writeAll(fd, data, size) ||
        !writeAll(fd, reinterpret_cast<const std::uint8_t *>(name.data()), name.size()) ||
        !writeAll(fd, trailer, sizeof trailer) || !file_->complete(true) || !file_->putAt(backup, true))
        throw WriteError();
    name_ = backup;
    // A power cut must not lose the name while the file is torn. A folder
    // we may search and write but not read opens only as a path, which
    // cannot be flushed (EBADF), and some file systems flush no folders
    // (EINVAL): the whole file system is flushed instead, the name with it.
    if (!flush(folder) && ((errno != EBADF && errno != EINVAL) || ::syncfs(fd) != 0)) {
        drop();
        throw WriteError();
    }
    return Made::Yes;
}

void Backup::drop()
{
    // Closed first (R5); the output's lock, still ours, keeps any sweep
    // from acting on the backup in between.
    file_.reset();
    if (!name_.empty())
        ::unlinkat(folder_, name_.c_str(), 0);
    name_.clear();
}

bool Backup::putBack(int file)
{
    BackupRecord record;
    if (!file_ || !record.read(file_->fd()) || !mend(file, Holds::OldOrTorn, record))
        return false;
    drop();
    return true;
}

} // namespace pixalune::write

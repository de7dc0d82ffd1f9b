// SPDX-License-Identifier: GPL-3.0-or-later
#include "SaveJpeg.h"

#include "Descriptor.h"
#include "Failure.h"
#include "LongPath.h"
#include "Paths.h"

#include <cerrno>
#include <chrono>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <memory>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace pixalune {

namespace {

// Every file of ours but the output itself is named so: hidden, and
// recognisable to the next writer in the folder as ours to clean up.
constexpr std::string_view kPrefix = ".pixalune-";
constexpr std::string_view kTemporary = ".tmp"; // a new file not yet in place
constexpr std::string_view kBackup = ".bak";    // an old file's bytes kept while it is rewritten

bool isOurs(std::string_view name, std::string_view suffix)
{
    return name.size() > kPrefix.size() + suffix.size() && name.substr(0, kPrefix.size()) == kPrefix &&
           name.substr(name.size() - suffix.size()) == suffix;
}

std::string temporaryName(unsigned attempt)
{
    const auto now = std::chrono::steady_clock::now().time_since_epoch().count();
    char unique[64];
    std::snprintf(unique, sizeof unique, "%x-%llx-%x", unsigned(::getpid()), static_cast<unsigned long long>(now),
                  attempt);
    return std::string(kPrefix) + unique + std::string(kTemporary);
}

// When the file was made, where the file system keeps it; 0 elsewhere. With
// the inode it names one file for good: an inode number alone may be given
// again to a new file once the old one is gone.
std::uint64_t birthOf(int fd)
{
    struct statx st {};
    if (::statx(fd, "", AT_EMPTY_PATH, STATX_BTIME, &st) != 0 || !(st.stx_mask & STATX_BTIME))
        return 0;
    return std::uint64_t(st.stx_btime.tv_sec) * 1000000000u + st.stx_btime.tv_nsec;
}

// The backup of a file is found from the file itself, so the next writer of
// any of its names finds it, and it names the file it belongs to.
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

bool writeAll(int fd, const std::uint8_t *data, std::size_t size)
{
    while (size > 0) {
        const ssize_t n = ::write(fd, data, size);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        data += n;
        size -= std::size_t(n);
    }
    return true;
}

// The whole new content over an old file's own inode. One write where the
// kernel takes it whole, then the cut to the new length only where the new
// picture is shorter: a file without a backup is torn only between those
// two calls. The room a longer picture needs is reserved first, without
// changing the length, so a full disk or a size limit fails before an old
// byte changes (`changed` tells whether any did).
bool rewrite(int fd, off_t oldSize, const std::uint8_t *data, std::size_t size, bool *changed)
{
    *changed = false;
    if (off_t(size) > oldSize) {
        struct rlimit limit {};
        if (::getrlimit(RLIMIT_FSIZE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY && size > limit.rlim_cur)
            return false;
        // Where the file system cannot reserve, a full disk shows in the
        // write itself.
        if (::fallocate(fd, FALLOC_FL_KEEP_SIZE, 0, off_t(size)) != 0 && errno != EOPNOTSUPP)
            return false;
    }
    for (std::size_t done = 0; done < size;) {
        const ssize_t n = ::pwrite(fd, data + done, size - done, off_t(done));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        *changed = true;
        done += std::size_t(n);
    }
    if (off_t(size) < oldSize) {
        if (::ftruncate(fd, off_t(size)) != 0)
            return false;
        *changed = true;
    }
    return ::fsync(fd) == 0;
}

enum class Lock { Held, Busy, Unsupported };

// Writers of a name hold this on the file at the name for as long as they
// write; our hidden files carry it for as long as their writer lives, so a
// file of ours that can be locked has nobody left to finish it.
Lock lockFile(int fd, bool wait)
{
    for (;;) {
        if (::flock(fd, LOCK_EX | (wait ? 0 : LOCK_NB)) == 0)
            return Lock::Held;
        if (errno == EINTR)
            continue;
        return errno == EWOULDBLOCK ? Lock::Busy : Lock::Unsupported;
    }
}

// Whether the name still leads to the open file: another writer may have
// put a new file there, or removed ours, before the lock was ours.
bool stillAt(int folder, const char *name, int fd)
{
    struct stat atName {}, open {};
    return ::fstatat(folder, name, &atName, AT_SYMLINK_NOFOLLOW) == 0 && ::fstat(fd, &open) == 0 &&
           atName.st_dev == open.st_dev && atName.st_ino == open.st_ino;
}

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

// A new file of ours in the folder, locked before anyone could see it. Where
// the file system allows, it has no name until it is complete, so a killed
// writer leaves nothing behind; elsewhere it has a hidden name while it is
// written. Whatever has not been put in place is gone once this is.
class HiddenFile {
public:
    HiddenFile(int folder, int flags, mode_t mode);
    HiddenFile(const HiddenFile &) = delete;
    HiddenFile &operator=(const HiddenFile &) = delete;
    // The name goes while the lock is still held, so no sweep mistakes it
    // for a leftover in between.
    ~HiddenFile()
    {
        if (!hidden_.empty())
            ::unlinkat(folder_, hidden_.c_str(), 0);
    }

    bool isOpen() const { return fd_.isOpen(); }
    // Why it could not be made: the errno of the last try.
    int error() const { return error_; }
    int fd() const { return fd_.get(); }
    // Flushes it; a file with a name is flushed even when nothing old is at
    // stake, since only its flush can report a failed write on the network
    // file systems that make such files.
    bool complete(bool replacing) { return (!replacing && unnamed_) || ::fsync(fd_.get()) == 0; }
    // Gives the file the name, replacing whatever held it, or, with
    // `nameFree`, only if nothing does (false with EEXIST otherwise, where
    // that can be told).
    bool putAt(const std::string &name, bool nameFree);

private:
    int folder_;
    Descriptor fd_;
    int error_ = 0;
    bool unnamed_ = false;
    std::string hidden_; // a name of ours that must not outlive this
};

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
    for (unsigned attempt = 0; attempt < 100; ++attempt) {
        const std::string name = temporaryName(attempt);
        fd_.reset(::openat(folder, name.c_str(), O_CREAT | O_EXCL | flags | O_CLOEXEC, mode));
        if (!fd_.isOpen()) {
            error_ = errno;
            if (error_ != EEXIST)
                return;
            continue;
        }
        // Between the open and the lock a sweep may take the file for a
        // leftover and remove it: then another name is tried.
        (void)lockFile(fd_.get(), true);
        if (stillAt(folder, name.c_str(), fd_.get())) {
            hidden_ = name;
            return;
        }
        fd_.reset();
        error_ = EEXIST;
    }
}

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
    if (::renameat(folder_, hidden_.c_str(), folder_, name.c_str()) != 0)
        return false;
    hidden_.clear();
    return true;
}

// The old bytes of a file being rewritten in place, flushed beside it under
// a name found from the file. It is made whole, flushed and named, and the
// name flushed, before the first old byte changes; it goes only once the new
// bytes are on the disk. Killed in between, it is what the next writer in
// the folder puts back.
class Backup {
public:
    enum class Made { Yes, FolderNotWritable };
    // Throws WriteError when the folder takes files but not this one.
    Made make(int folder, int file, const struct stat &st);
    // The file is whole again, old or new: the backup goes.
    void drop();
    bool exists() const { return !name_.empty(); }
    // Puts the kept bytes back after a failed rewrite; false if that failed
    // too, and the backup must stay.
    bool putBack(int file);

private:
    int folder_ = -1;
    std::unique_ptr<HiddenFile> file_;
    std::string name_;
};

bool copyWhole(int from, int to, off_t size)
{
    off_t in = 0, out = 0;
    while (in < size) {
        const ssize_t n = ::copy_file_range(from, &in, to, &out, std::size_t(size - in), 0);
        if (n > 0)
            continue;
        if (n < 0 && errno == EINTR)
            continue;
        if (n == 0 || in > 0 || (errno != EXDEV && errno != EINVAL && errno != ENOSYS && errno != EOPNOTSUPP))
            return false;
        // Where the file systems do not copy for us.
        char buffer[64 * 1024];
        for (;;) {
            const ssize_t got = ::pread(from, buffer, sizeof buffer, in);
            if (got < 0 && errno == EINTR)
                continue;
            if (got < 0)
                return false;
            if (got == 0)
                return in == size;
            if (!writeAll(to, reinterpret_cast<const std::uint8_t *>(buffer), std::size_t(got)))
                return false;
            in += got;
        }
    }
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

bool readWhole(int fd, std::vector<std::uint8_t> &bytes)
{
    struct stat st {};
    if (::fstat(fd, &st) != 0)
        return false;
    bytes.resize(std::size_t(st.st_size));
    for (std::size_t got = 0; got < bytes.size();) {
        const ssize_t n = ::pread(fd, bytes.data() + got, bytes.size() - got, off_t(got));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        got += std::size_t(n);
    }
    return true;
}

// The bytes of a backup written back into its file: both must be locked.
bool restore(int backup, int file)
{
    std::vector<std::uint8_t> old;
    struct stat st {};
    bool changed = false;
    return readWhole(backup, old) && ::fstat(file, &st) == 0 &&
           rewrite(file, st.st_size, old.data(), old.size(), &changed);
}

bool Backup::putBack(int file)
{
    if (!restore(file_->fd(), file))
        return false;
    drop();
    return true;
}

// A backup left by a killed writer of this file goes back into it before
// anything else is done; the caller holds the file's lock, so no writer of
// it is alive. Returns the backup's name where it is there but could not be
// put back (not ours to read, no room): it still holds the last whole old
// picture, so it stays until a new one is whole in the file.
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

// Our own hidden files in the folder whose writers are gone: a new file not
// yet in place is removed, the backup of a file being rewritten is put back
// into its file. Whatever a writer still holds, or we cannot tell about, is
// left alone.
void sweepLeftovers(int folder)
{
    Descriptor listing(::openat(folder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    DIR *dir = listing.isOpen() ? ::fdopendir(listing.get()) : nullptr;
    if (!dir)
        return;
    listing.release();
    std::vector<std::string> temporaries, backups, others;
    while (const dirent *entry = ::readdir(dir)) {
        const std::string_view name = entry->d_name;
        if (isOurs(name, kTemporary))
            temporaries.emplace_back(name);
        else if (isOurs(name, kBackup))
            backups.emplace_back(name);
        else if (name != "." && name != "..")
            others.emplace_back(name);
    }
    ::closedir(dir);
    if (backups.empty())
        others.clear();

    for (const std::string &name : temporaries) {
        Descriptor file(::openat(folder, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
        struct stat st {};
        if (file.isOpen() && ::fstat(file.get(), &st) == 0 && S_ISREG(st.st_mode) &&
            lockFile(file.get(), false) == Lock::Held && stillAt(folder, name.c_str(), file.get()))
            ::unlinkat(folder, name.c_str(), 0);
    }
    for (const std::string &name : backups) {
        ino_t inode = 0;
        std::uint64_t birth = 0;
        if (!parseBackupName(name, &inode, &birth))
            continue;
        // The file it belongs to, by any of its names here. The listing's own
        // inode numbers are not used: on some file systems (overlays) they
        // are not those of the files.
        Descriptor file;
        struct stat st {};
        for (const std::string &other : others) {
            if (::fstatat(folder, other.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 || st.st_ino != inode ||
                !S_ISREG(st.st_mode))
                continue;
            file.reset(::openat(folder, other.c_str(), O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
            if (file.isOpen() && (::fstat(file.get(), &st) != 0 || st.st_ino != inode || birthOf(file.get()) != birth))
                file.reset();
            if (file.isOpen())
                break;
        }
        if (file.isOpen()) {
            // Its own writer, or the next one, holds it: that one puts the
            // backup back before anything else.
            if (lockFile(file.get(), false) != Lock::Held)
                continue;
            // One that cannot be put back stays for a later writer.
            (void)restoreAbandonedBackup(folder, file.get(), st);
            continue;
        }
        // Its file has no name here any more: nothing to put it back into.
        Descriptor backup(::openat(folder, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
        if (backup.isOpen() && lockFile(backup.get(), false) == Lock::Held &&
            stillAt(folder, name.c_str(), backup.get()))
            ::unlinkat(folder, name.c_str(), 0);
    }
}

// One writer's try at the name, in a folder already open.
class Writer {
public:
    Writer(int folder, const std::string &name, const std::string &path, const std::uint8_t *data, std::size_t size)
        : folder_(folder), name_(name), path_(path), data_(data), size_(size)
    {
    }

    // False when another writer changed what the name holds before this one
    // held it: the whole decision is then made again.
    bool attempt();

private:
    enum class Outcome { Done, KeepsTheOldFile, Raced };
    Outcome replaceByRename(const struct stat *oldFile, bool nameFree);
    void writeInPlace(int file, const struct stat &st, bool mayBackUp);

    int folder_;
    const std::string &name_;
    const std::string &path_;
    const std::uint8_t *data_;
    std::size_t size_;
    bool folderNotWritable_ = false;
};

bool Writer::attempt()
{
    // The name itself, not what a link there points to: the link's target
    // may lie anywhere, and whoever can write to the destination folder
    // could aim it at any file. The new picture takes the link's place.
    struct stat st {};
    if (::fstatat(folder_, name_.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
        if (errno != ENOENT)
            throw FileCreateError(path_);
        return replaceByRename(nullptr, true) != Outcome::Raced;
    }
    if (S_ISLNK(st.st_mode))
        return replaceByRename(nullptr, false) != Outcome::Raced;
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
    // Waits for any other writer of this name to finish. A file system that
    // has no such locks leaves us no better than without them.
    (void)lockFile(file.get(), true);
    if (!stillAt(folder_, name_.c_str(), file.get()))
        return false;
    if (::fstat(file.get(), &st) != 0)
        throw FileCreateError(path_);
    const std::string staleBackup = restoreAbandonedBackup(folder_, file.get(), st);
    if (::fstat(file.get(), &st) != 0)
        throw FileCreateError(path_);
    // A backup we could not put back is a better one than a copy of what
    // the file holds now, which may be torn.
    const bool mayBackUp = readable && staleBackup.empty();
    // A rename would leave the other names of a file with several on the
    // old picture.
    Outcome outcome = Outcome::KeepsTheOldFile;
    if (st.st_nlink == 1)
        outcome = replaceByRename(&st, false);
    if (outcome == Outcome::KeepsTheOldFile)
        writeInPlace(file.get(), st, mayBackUp && !folderNotWritable_);
    if (outcome == Outcome::Raced)
        return false;
    // The file is whole and new: put back, the old bytes would undo that.
    if (!staleBackup.empty())
        ::unlinkat(folder_, staleBackup.c_str(), 0);
    return true;
}

// A new file in the folder, renamed over the name at the end.
// KeepsTheOldFile, having changed nothing, where such a file could not keep
// what the old one had: a folder we may not write to, or an owner or group
// we may not give. Raced where the name was free and is not any more.
Writer::Outcome Writer::replaceByRename(const struct stat *oldFile, bool nameFree)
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
        // After fchown, which clears the set-id bits.
        (void)::fchmod(file.fd(), oldFile->st_mode & 07777);
    }
    // Without the flush, a power cut soon after the rename may leave an empty
    // file where the old picture was: XFS and btrfs do not order a rename
    // after the data it exposes, ext4 does only by its own heuristic. A new
    // name has nothing old to lose, so it goes without the cost.
    if (!writeAll(file.fd(), data_, size_) || !file.complete(!nameFree))
        throw WriteError();
    if (file.putAt(name_, nameFree))
        return Outcome::Done;
    // Someone else's file took the name meanwhile: it is replaced as any
    // other, under its lock.
    if (nameFree && errno == EEXIST)
        return Outcome::Raced;
    throw FileCreateError(path_);
}

// The old file rewritten itself, so it keeps its inode, and with it its
// other names, its owner and its group.
void Writer::writeInPlace(int file, const struct stat &st, bool mayBackUp)
{
    Backup backup;
    if (mayBackUp)
        (void)backup.make(folder_, file, st);
    bool changed = false;
    if (rewrite(file, st.st_size, data_, size_, &changed)) {
        backup.drop();
        return;
    }
    // Nothing changed, or the old bytes are back: the backup has done its
    // work. Otherwise it stays, for the next writer to put back.
    if (!changed || (backup.exists() && backup.putBack(file)))
        backup.drop();
    throw WriteError();
}

} // namespace

bool SweptFolders::firstWriteInto(int folder)
{
    struct stat st {};
    return ::fstat(folder, &st) != 0 || seen_.emplace(st.st_dev, st.st_ino).second;
}

void writeFileReplacing(const std::string &path, const std::uint8_t *data, std::size_t size, SweptFolders *swept)
{
    const std::string name = fileNameOf(path);
    if (name.empty() || name == "." || name == "..")
        throw FileCreateError(path);
    // A folder we may search and write but not list still takes files; it
    // then cannot be swept or flushed.
    Descriptor folder(openPath(folderOf(path), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!folder.isOpen() && errno == EACCES)
        folder.reset(openPath(folderOf(path), O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (!folder.isOpen())
        throw FileCreateError(path);
    if (!swept || swept->firstWriteInto(folder.get()))
        sweepLeftovers(folder.get());
    while (!Writer(folder.get(), name, path, data, size).attempt()) {
    }
}

void SaveJpeg(const JpegImage &jpeg, const std::string &path, SweptFolders *swept)
{
    writeFileReplacing(path, jpeg.streamData(), jpeg.streamSize(), swept);
}

} // namespace pixalune

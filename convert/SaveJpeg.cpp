// SPDX-License-Identifier: GPL-3.0-or-later
#include "SaveJpeg.h"

#include "Failure.h"
#include "Paths.h"

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace pixalune {

namespace {

std::string hiddenName(const std::string &folder, unsigned attempt)
{
    const auto now = std::chrono::steady_clock::now().time_since_epoch().count();
    char unique[64];
    std::snprintf(unique, sizeof unique, "%x-%llx-%x", unsigned(::getpid()), static_cast<unsigned long long>(now),
                  attempt);
    return folder + "/.pixalune-" + unique + ".tmp";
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

class Descriptor {
public:
    explicit Descriptor(int fd = -1) : fd_(fd) {}
    Descriptor(const Descriptor &) = delete;
    Descriptor &operator=(const Descriptor &) = delete;
    ~Descriptor()
    {
        if (fd_ >= 0)
            ::close(fd_);
    }
    Descriptor &operator=(int fd)
    {
        if (fd_ >= 0)
            ::close(fd_);
        fd_ = fd;
        return *this;
    }
    int get() const { return fd_; }
    bool isOpen() const { return fd_ >= 0; }
    // Network and delayed-allocation file systems may report a failed write
    // only here.
    bool close()
    {
        const int closed = ::close(fd_);
        fd_ = -1;
        return closed == 0;
    }

private:
    int fd_;
};

// An unnamed file is given its name through its /proc link; linkat() on the
// descriptor itself would need a capability we do not have.
bool unnamedFilesCanBeLinked()
{
    static const bool procMounted = ::access("/proc/self/fd", X_OK) == 0;
    return procMounted;
}

// The new content of an output, made in the output's own folder so that
// putting it in place is one rename. Where the file system allows, it has
// no name until it is complete, so a killed run leaves nothing behind;
// elsewhere it has a hidden name while it is written. Whatever has not been
// put in place is gone once this is.
class NewFile {
public:
    explicit NewFile(const std::string &folder);
    NewFile(const NewFile &) = delete;
    NewFile &operator=(const NewFile &) = delete;
    // No close() can fail on the file systems that give unnamed files; a
    // named one was closed, with its result tested, before the rename.
    ~NewFile()
    {
        if (!hidden_.empty())
            ::unlink(hidden_.c_str());
    }

    bool isOpen() const { return fd_.isOpen(); }
    // Why it could not be made: the errno of the last try.
    int error() const { return error_; }
    int fd() const { return fd_.get(); }
    // False when the content may not be stored whole, or, if it is to
    // replace an old file, may not be made durable first.
    bool complete(bool replacing);
    // Gives the file the path's name, replacing whatever held it; a name
    // known to be free is taken without a rename where that is possible.
    bool putAt(const std::string &path, bool nameFree);

private:
    bool linkUnnamed(const std::string &name) const
    {
        char self[32];
        std::snprintf(self, sizeof self, "/proc/self/fd/%d", fd_.get());
        return ::linkat(AT_FDCWD, self, AT_FDCWD, name.c_str(), AT_SYMLINK_FOLLOW) == 0;
    }

    std::string folder_;
    Descriptor fd_;
    int error_ = 0;
    bool unnamed_ = false;
    std::string hidden_; // a name of ours that must not outlive this
};

NewFile::NewFile(const std::string &folder) : folder_(folder)
{
    // 0666 lets the umask decide, as for any newly created file.
    if (unnamedFilesCanBeLinked()) {
        fd_ = ::open(folder.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0666);
        if (fd_.isOpen()) {
            unnamed_ = true;
            return;
        }
        error_ = errno;
        // How a kernel or a file system without O_TMPFILE answers.
        if (error_ != EOPNOTSUPP && error_ != EISDIR && error_ != EINVAL)
            return;
    }
    for (unsigned attempt = 0; attempt < 100; ++attempt) {
        const std::string name = hiddenName(folder, attempt);
        fd_ = ::open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd_.isOpen()) {
            hidden_ = name;
            return;
        }
        error_ = errno;
        if (error_ != EEXIST)
            return;
    }
}

bool NewFile::complete(bool replacing)
{
    // Without the flush, a power cut soon after the rename may leave an empty
    // file where the old picture was: XFS and btrfs do not order a rename
    // after the data it exposes, ext4 does only by its own heuristic. A new
    // name has nothing old to lose, so it goes without the cost.
    if (replacing && ::fsync(fd_.get()) != 0)
        return false;
    return unnamed_ || fd_.close();
}

bool NewFile::putAt(const std::string &path, bool nameFree)
{
    if (unnamed_) {
        if (nameFree) {
            if (linkUnnamed(path))
                return true;
            // Something took the name meanwhile: replace it as any other.
            if (errno != EEXIST)
                return false;
        }
        // linkat() never replaces, so the file goes in by a hidden name that
        // lives only until the rename below.
        for (unsigned attempt = 0; hidden_.empty(); ++attempt) {
            const std::string name = hiddenName(folder_, attempt);
            if (linkUnnamed(name))
                hidden_ = name;
            else if (errno != EEXIST || attempt == 100)
                return false;
        }
    }
    if (::rename(hidden_.c_str(), path.c_str()) != 0)
        return false;
    hidden_.clear();
    return true;
}

// A new file in the folder, renamed over the path at the end. Returns
// false, having changed nothing, where such a file could not keep what
// the old one had: a folder we may not write to, or an owner or group we
// may not give.
bool replaceByRename(const std::string &path, const std::uint8_t *data, std::size_t size, bool exists,
                     const struct stat *oldFile)
{
    NewFile file(folderOf(path));
    if (!file.isOpen()) {
        if (oldFile && (file.error() == EACCES || file.error() == EPERM))
            return false;
        throw FileCreateError(path);
    }
    if (oldFile) {
        struct stat made {};
        if (::fstat(file.fd(), &made) != 0)
            throw FileCreateError(path);
        const bool sameOwner = made.st_uid == oldFile->st_uid && made.st_gid == oldFile->st_gid;
        if (!sameOwner && ::fchown(file.fd(), oldFile->st_uid, oldFile->st_gid) != 0)
            return false;
        // After fchown, which clears the set-id bits.
        (void)::fchmod(file.fd(), oldFile->st_mode & 07777);
    }
    if (!writeAll(file.fd(), data, size) || !file.complete(exists))
        throw WriteError();
    if (!file.putAt(path, !exists))
        throw FileCreateError(path);
    return true;
}

// The old file rewritten itself, so it keeps its inode, and with it its
// other names, its owner and its group. The whole new length is reserved
// first: a full disk or a size limit then fails before an old byte changes.
void writeInPlace(const std::string &path, const std::uint8_t *data, std::size_t size)
{
    // Never through a link put at the name since it was looked at. Read
    // access too where we have it: where the file system cannot reserve
    // space, the C library does it by reading and writing single bytes.
    Descriptor file(::open(path.c_str(), O_RDWR | O_NOFOLLOW | O_CLOEXEC));
    if (!file.isOpen() && errno == EACCES)
        file = ::open(path.c_str(), O_WRONLY | O_NOFOLLOW | O_CLOEXEC);
    struct stat st {};
    if (!file.isOpen() || ::fstat(file.get(), &st) != 0 || !S_ISREG(st.st_mode))
        throw FileCreateError(path);
    if (size > 0 && ::posix_fallocate(file.get(), 0, off_t(size)) != 0)
        throw WriteError();
    // From here the old picture is being overwritten, so success is only
    // told once the new one is on the disk.
    if (!writeAll(file.get(), data, size) || ::ftruncate(file.get(), off_t(size)) != 0 || ::fsync(file.get()) != 0 ||
        !file.close())
        throw WriteError();
}

} // namespace

void writeFileReplacing(const std::string &path, const std::uint8_t *data, std::size_t size)
{
    // The name itself, not what a link there points to: the link's target
    // may lie anywhere, and whoever can write to the destination folder
    // could aim it at any file. The new picture takes the link's place.
    struct stat existing {};
    const bool exists = ::lstat(path.c_str(), &existing) == 0;
    const bool regular = exists && S_ISREG(existing.st_mode);
    if (exists && !S_ISLNK(existing.st_mode)) {
        // Write bits are tested as well as access(): root may write anything,
        // but a file marked read-only is still not ours to replace.
        const bool writable = ::access(path.c_str(), W_OK) == 0 && (existing.st_mode & 0222) != 0;
        if (!regular || !writable)
            throw FileCreateError(path);
    }
    // A rename would leave the other names of a file with several on the
    // old picture.
    if (regular && existing.st_nlink > 1)
        return writeInPlace(path, data, size);
    if (!replaceByRename(path, data, size, exists, regular ? &existing : nullptr))
        writeInPlace(path, data, size);
}

void SaveJpeg(const JpegImage &jpeg, const std::string &path)
{
    writeFileReplacing(path, jpeg.streamData(), jpeg.streamSize());
}

} // namespace pixalune

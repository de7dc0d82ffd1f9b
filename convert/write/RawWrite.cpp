// SPDX-License-Identifier: GPL-3.0-or-later
#include "RawWrite.h"

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

namespace pixalune::write {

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

bool copyWhole(int from, int to, off_t size)
{
    // The copy goes to `to`'s own offset, which moves on, so what is
    // written after it follows it.
    off_t in = 0;
    while (in < size) {
        const ssize_t n = ::copy_file_range(from, &in, to, nullptr, std::size_t(size - in), 0);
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

bool flush(int fd)
{
    int result = 0;
    do
        result = ::fsync(fd);
    while (result != 0 && errno == EINTR);
    return result == 0;
}

namespace {

std::uint64_t roundUp(std::uint64_t size, std::uint64_t unit) { return (size + unit - 1) / unit * unit; }

// The blocks of a picture and the blocks that map them (ext2's indirect
// blocks), with some to spare.
std::uint64_t blocksFor(std::uint64_t size, std::uint64_t unit)
{
    return roundUp(size, unit) + (4 + size / unit / std::max<std::uint64_t>(unit / 4, 1)) * unit;
}

// The room an overwrite may take, free to this user: none of the file's own
// blocks is counted on, since a copy-on-write file system writes each
// overwritten block anew and frees the old one only after. A file system
// that tells no size at all (a FUSE one without statfs) is taken at the
// blocks the file has.
bool roomIsFree(int fd, std::size_t size, std::size_t besides)
{
    struct stat st {};
    struct statvfs fs {};
    if (::fstat(fd, &st) != 0 || ::fstatvfs(fd, &fs) != 0)
        return false;
    const std::uint64_t unit = fs.f_frsize ? fs.f_frsize : fs.f_bsize;
    if (fs.f_blocks == 0)
        return std::uint64_t(st.st_blocks) * 512 >= size;
    if (unit == 0)
        return false;
    const std::uint64_t wants = blocksFor(size, unit) + (besides ? blocksFor(besides, unit) : 0);
    // f_bavail, not f_bfree: the blocks kept for root are not ours to count
    // on even when we are root, which errs on the side of the old picture.
    return std::uint64_t(fs.f_bavail) * unit >= wants;
}

} // namespace

bool makeRoom(int fd, std::size_t size, std::size_t besides, bool *reserved)
{
    *reserved = false;
    struct rlimit limit {};
    if (::getrlimit(RLIMIT_FSIZE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY && size > limit.rlim_cur) {
        errno = EFBIG;
        return false;
    }
    struct stat st {};
    if (::fstat(fd, &st) != 0)
        return false;
    if (size == 0)
        return true;
    // Without changing the length, so nothing a reader sees changes. Where
    // the file system keeps blocks in place this is the room itself.
    if (std::uint64_t(st.st_blocks) * 512 < size) {
        if (::fallocate(fd, FALLOC_FL_KEEP_SIZE, 0, off_t(size)) == 0) {
            *reserved = true;
        } else if (errno != EOPNOTSUPP && errno != ENOSYS) {
            // A failed reservation may still have set some blocks aside
            // (ext4 does).
            const int why = errno;
            giveBackRoom(fd, st.st_size);
            errno = why;
            return false;
        }
    }
    if (!roomIsFree(fd, size, besides)) {
        if (*reserved)
            giveBackRoom(fd, st.st_size);
        *reserved = false;
        errno = ENOSPC;
        return false;
    }
    return true;
}

void giveBackRoom(int fd, off_t oldSize)
{
    // A cut to the length the file has frees what lies beyond it.
    (void)::ftruncate(fd, oldSize);
}

// One write where the kernel takes it whole, then the cut to the new length
// only where the new picture is shorter: a file without a backup is torn
// only between those two calls.
bool rewrite(int fd, off_t oldSize, const std::uint8_t *data, std::size_t size, bool *changed, std::size_t besides)
{
    *changed = false;
    bool reserved = false;
    if (!makeRoom(fd, size, besides, &reserved))
        return false;
    const auto fail = [&] {
        if (!*changed && reserved)
            giveBackRoom(fd, oldSize);
        return false;
    };
    for (std::size_t done = 0; done < size;) {
        const ssize_t n = ::pwrite(fd, data + done, size - done, off_t(done));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return fail();
        *changed = true;
        done += std::size_t(n);
    }
    if (off_t(size) < oldSize) {
        int cut = 0;
        do
            cut = ::ftruncate(fd, off_t(size));
        while (cut != 0 && errno == EINTR);
        if (cut != 0)
            return fail();
        *changed = true;
    }
    return flush(fd);
}

bool restore(int fd, const std::uint8_t *data, std::size_t size)
{
    struct stat st {};
    bool changed = false;
    return ::fstat(fd, &st) == 0 && rewrite(fd, st.st_size, data, size, &changed);
}

} // namespace pixalune::write

// SPDX-License-Identifier: GPL-3.0-or-later
#include "RawWrite.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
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

// One write where the kernel takes it whole, then the cut to the new length
// only where the new picture is shorter: a file without a backup is torn
// only between those two calls. The room a longer picture needs is reserved
// first, without changing the length, so a full disk or a size limit fails
// before an old byte changes.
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

} // namespace pixalune::write

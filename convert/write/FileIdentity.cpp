// SPDX-License-Identifier: GPL-3.0-or-later
#include "FileIdentity.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>

namespace pixalune::write {

std::uint64_t birthOf(int fd)
{
    struct statx st {};
    if (::statx(fd, "", AT_EMPTY_PATH, STATX_BTIME, &st) != 0 || !(st.stx_mask & STATX_BTIME))
        return 0;
    return std::uint64_t(st.stx_btime.tv_sec) * 1000000000u + st.stx_btime.tv_nsec;
}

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

bool stillAt(int folder, const char *name, int fd)
{
    struct stat atName {}, open {};
    return ::fstatat(folder, name, &atName, AT_SYMLINK_NOFOLLOW) == 0 && ::fstat(fd, &open) == 0 &&
           atName.st_dev == open.st_dev && atName.st_ino == open.st_ino;
}

} // namespace pixalune::write

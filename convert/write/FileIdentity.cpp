// SPDX-License-Identifier: GPL-3.0-or-later
#include "FileIdentity.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <thread>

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

Lock waitForLock(int fd, const WaitHooks &hooks, std::chrono::milliseconds patience)
{
    // Short polls first: another writer of ours is usually done within a
    // few milliseconds.
    const auto giveUp = std::chrono::steady_clock::now() + patience;
    std::chrono::milliseconds pause{1};
    for (;;) {
        const Lock lock = lockFile(fd, false);
        if (lock != Lock::Busy)
            return lock;
        if (hooks.dispatch)
            hooks.dispatch();
        if (hooks.stopRequested && hooks.stopRequested())
            return Lock::Stopped;
        if (std::chrono::steady_clock::now() >= giveUp)
            return Lock::Busy;
        std::this_thread::sleep_for(pause);
        pause = std::min(pause * 2, std::chrono::milliseconds{50});
    }
}

bool stillAt(int folder, const char *name, int fd)
{
    struct stat atName {}, open {};
    return ::fstatat(folder, name, &atName, AT_SYMLINK_NOFOLLOW) == 0 && ::fstat(fd, &open) == 0 &&
           atName.st_dev == open.st_dev && atName.st_ino == open.st_ino;
}

} // namespace pixalune::write

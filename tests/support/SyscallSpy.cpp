// SPDX-License-Identifier: GPL-3.0-or-later
#include "SyscallSpy.h"

#include <algorithm>
#include <cstdlib>
#include <cerrno>
#include <csignal>
#include <cstdarg>
#include <dirent.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/xattr.h>
#include <unistd.h>

namespace spy {

namespace {
Watch *inForce = nullptr;

std::vector<std::string> entriesOf(const std::string &folder)
{
    std::vector<std::string> names;
    if (DIR *dir = ::opendir(folder.c_str())) {
        while (const dirent *e = ::readdir(dir))
            if (std::string(e->d_name) != "." && std::string(e->d_name) != "..")
                names.emplace_back(e->d_name);
        ::closedir(dir);
    }
    std::sort(names.begin(), names.end());
    return names;
}

bool refusesUnnamed(int flags)
{
    const Watch *watch = current();
    const bool refused = (watch && watch->refuseUnnamedFiles) || killPoint().refuseUnnamedFiles;
    return refused && (flags & O_TMPFILE) == O_TMPFILE;
}

bool refusesNew(int flags)
{
    const Watch *watch = current();
    return watch && watch->refuseNewFiles && ((flags & O_CREAT) || (flags & O_TMPFILE) == O_TMPFILE);
}

// Whether one of this process's descriptors is the file at the name.
bool isOpenHere(int folder, const char *path)
{
    struct stat named {};
    if (::fstatat(folder, path, &named, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(named.st_mode))
        return false;
    bool open = false;
    if (DIR *fds = ::opendir("/proc/self/fd")) {
        while (const dirent *e = ::readdir(fds)) {
            struct stat st {};
            const int fd = std::atoi(e->d_name);
            if (e->d_name[0] != '.' && fd != ::dirfd(fds) && ::fstat(fd, &st) == 0 && st.st_dev == named.st_dev &&
                st.st_ino == named.st_ino)
                open = true;
        }
        ::closedir(fds);
    }
    return open;
}

mode_t modeArgument(int flags, va_list args)
{
    return (flags & O_CREAT) || (flags & O_TMPFILE) == O_TMPFILE ? mode_t(va_arg(args, int)) : 0;
}

// Counts the call, and kills or stops the process where asked; true, with
// errno set, where the call is to fail instead of being made.
bool before(const char *call)
{
    KillPoint &point = killPoint();
    if (!point.armed)
        return false;
    point.armed = false; // nothing below is counted itself
    point.calls.emplace_back(call);
    const long number = long(point.calls.size());
    if (number == point.killAt)
        ::kill(::getpid(), SIGKILL);
    if (number == point.stopAt)
        ::kill(::getpid(), SIGSTOP);
    if (const auto stop = std::find(point.stopBefore.begin(), point.stopBefore.end(), call);
        stop != point.stopBefore.end()) {
        point.stopBefore.erase(stop);
        ::kill(::getpid(), SIGSTOP);
    }
    point.armed = true;
    for (const KillPoint::Failure &failure : point.failAt)
        if (failure.at == number) {
            errno = failure.error;
            return true;
        }
    return false;
}

template <typename Function> Function *next(const char *name)
{
    return reinterpret_cast<Function *>(::dlsym(RTLD_NEXT, name));
}
} // namespace

Watch::Watch(std::string folder, std::string path) : folder(std::move(folder)), path(std::move(path)) { inForce = this; }
Watch::~Watch() { inForce = nullptr; }
Watch *current() { return inForce; }

KillPoint &killPoint()
{
    static KillPoint point;
    return point;
}

} // namespace spy

// The calls go straight to the kernel, as the C library's would.
extern "C" int open(const char *path, int flags, ...)
{
    va_list args;
    va_start(args, flags);
    const mode_t mode = spy::modeArgument(flags, args);
    va_end(args);
    if (spy::before("open"))
        return -1;
    if (spy::refusesUnnamed(flags)) {
        errno = EOPNOTSUPP;
        return -1;
    }
    return int(::syscall(SYS_openat, AT_FDCWD, path, flags, mode));
}

extern "C" int openat(int folder, const char *path, int flags, ...)
{
    va_list args;
    va_start(args, flags);
    const mode_t mode = spy::modeArgument(flags, args);
    va_end(args);
    if (spy::before("openat"))
        return -1;
    if (spy::refusesUnnamed(flags)) {
        errno = EOPNOTSUPP;
        return -1;
    }
    if (spy::refusesNew(flags)) {
        errno = EACCES;
        return -1;
    }
    return int(::syscall(SYS_openat, folder, path, flags, mode));
}

extern "C" ssize_t write(int fd, const void *data, size_t size)
{
    if (spy::before("write"))
        return -1;
    spy::Watch *watch = spy::current();
    struct stat st {};
    if (watch && !watch->wrote && ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
        watch->wrote = true;
        watch->entriesWhileWriting = spy::entriesOf(watch->folder);
    }
    return ::syscall(SYS_write, fd, data, size);
}

extern "C" int fsync(int fd)
{
    if (spy::before("fsync"))
        return -1;
    if (spy::Watch *watch = spy::current()) {
        struct stat flushed {}, atPath {};
        ::fstat(fd, &flushed);
        if (::lstat(watch->path.c_str(), &atPath) != 0)
            atPath.st_ino = 0;
        watch->flushes.push_back({flushed.st_ino, atPath.st_ino});
    }
    return int(::syscall(SYS_fsync, fd));
}

// The rest only count, or fail where asked, and pass the call on to the C
// library.
#define SPY_PASS_ON(result, name, parameters, arguments)                                                              \
    extern "C" result name parameters                                                                                  \
    {                                                                                                                  \
        if (spy::before(#name))                                                                                        \
            return result(-1);                                                                                         \
        static auto *const library = spy::next<result parameters>(#name);                                             \
        return library arguments;                                                                                      \
    }

SPY_PASS_ON(int, close, (int fd), (fd))
SPY_PASS_ON(int, access, (const char *path, int mode), (path, mode))
SPY_PASS_ON(int, faccessat, (int folder, const char *path, int mode, int flags), (folder, path, mode, flags))
SPY_PASS_ON(int, fstat, (int fd, struct stat *st), (fd, st))
SPY_PASS_ON(int, fstatat, (int folder, const char *path, struct stat *st, int flags), (folder, path, st, flags))
SPY_PASS_ON(int, statx, (int folder, const char *path, int flags, unsigned mask, struct statx *st),
            (folder, path, flags, mask, st))
SPY_PASS_ON(int, flock, (int fd, int operation), (fd, operation))
SPY_PASS_ON(int, fchown, (int fd, uid_t user, gid_t group), (fd, user, group))
SPY_PASS_ON(int, fchmod, (int fd, mode_t mode), (fd, mode))
SPY_PASS_ON(int, fallocate, (int fd, int mode, off_t offset, off_t length), (fd, mode, offset, length))
SPY_PASS_ON(ssize_t, pwrite, (int fd, const void *data, size_t size, off_t offset), (fd, data, size, offset))
SPY_PASS_ON(ssize_t, pread, (int fd, void *data, size_t size, off_t offset), (fd, data, size, offset))
SPY_PASS_ON(ssize_t, copy_file_range, (int from, off_t *fromOffset, int to, off_t *toOffset, size_t size, unsigned flags),
            (from, fromOffset, to, toOffset, size, flags))
SPY_PASS_ON(int, ftruncate, (int fd, off_t length), (fd, length))
SPY_PASS_ON(ssize_t, flistxattr, (int fd, char *names, size_t size), (fd, names, size))
SPY_PASS_ON(ssize_t, fgetxattr, (int fd, const char *name, void *value, size_t size), (fd, name, value, size))
SPY_PASS_ON(int, fsetxattr, (int fd, const char *name, const void *value, size_t size, int flags),
            (fd, name, value, size, flags))
SPY_PASS_ON(int, fremovexattr, (int fd, const char *name), (fd, name))
SPY_PASS_ON(int, syncfs, (int fd), (fd))
SPY_PASS_ON(int, futimens, (int fd, const struct timespec times[2]), (fd, times))
SPY_PASS_ON(int, linkat, (int fromFolder, const char *from, int toFolder, const char *to, int flags),
            (fromFolder, from, toFolder, to, flags))
SPY_PASS_ON(int, renameat, (int fromFolder, const char *from, int toFolder, const char *to),
            (fromFolder, from, toFolder, to))
SPY_PASS_ON(int, renameat2, (int fromFolder, const char *from, int toFolder, const char *to, unsigned flags),
            (fromFolder, from, toFolder, to, flags))
extern "C" int unlinkat(int folder, const char *path, int flags)
{
    if (spy::before("unlinkat"))
        return -1;
    if (spy::Watch *watch = spy::current(); watch && spy::isOpenHere(folder, path))
        watch->unlinkedWhileOpen.emplace_back(path);
    return int(::syscall(SYS_unlinkat, folder, path, flags));
}

// Only counted: a listing that fails is not what the tests ask about.
#define SPY_COUNT(result, name, parameters, arguments)                                                                 \
    extern "C" result name parameters                                                                                  \
    {                                                                                                                  \
        (void)spy::before(#name);                                                                                      \
        static auto *const library = spy::next<result parameters>(#name);                                             \
        return library arguments;                                                                                      \
    }
SPY_COUNT(DIR *, fdopendir, (int fd), (fd))
SPY_COUNT(struct dirent *, readdir, (DIR *dir), (dir))
SPY_COUNT(int, closedir, (DIR *dir), (dir))

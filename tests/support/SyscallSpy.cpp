// SPDX-License-Identifier: GPL-3.0-or-later
#include "SyscallSpy.h"

#include <algorithm>
#include <cerrno>
#include <cstdarg>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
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
} // namespace

Watch::Watch(std::string folder, std::string path) : folder(std::move(folder)), path(std::move(path)) { inForce = this; }
Watch::~Watch() { inForce = nullptr; }
Watch *current() { return inForce; }

} // namespace spy

// The calls go straight to the kernel, as the C library's would.
extern "C" int open(const char *path, int flags, ...)
{
    mode_t mode = 0;
    if ((flags & O_CREAT) || (flags & O_TMPFILE) == O_TMPFILE) {
        va_list args;
        va_start(args, flags);
        mode = va_arg(args, mode_t);
        va_end(args);
    }
    spy::Watch *watch = spy::current();
    if (watch && watch->refuseUnnamedFiles && (flags & O_TMPFILE) == O_TMPFILE) {
        errno = EOPNOTSUPP;
        return -1;
    }
    return int(::syscall(SYS_openat, AT_FDCWD, path, flags, mode));
}

extern "C" ssize_t write(int fd, const void *data, size_t size)
{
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
    if (spy::Watch *watch = spy::current()) {
        struct stat flushed {}, atPath {};
        ::fstat(fd, &flushed);
        if (::lstat(watch->path.c_str(), &atPath) != 0)
            atPath.st_ino = 0;
        watch->flushes.push_back({flushed.st_ino, atPath.st_ino});
    }
    return int(::syscall(SYS_fsync, fd));
}

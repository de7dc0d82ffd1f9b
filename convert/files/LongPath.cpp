// SPDX-License-Identifier: GPL-3.0-or-later
#include "LongPath.h"

#include <cerrno>
#include <climits>
#include <fcntl.h>
#include <unistd.h>

namespace pixalune {

PathAt::PathAt(const std::string &path) : folder_(AT_FDCWD)
{
    std::size_t begin = 0;
    // Each piece ends at a "/" and is shorter than PATH_MAX, so the kernel
    // takes it whole; the pieces are as long as that allows, to keep the
    // calls few.
    while (path.size() - begin >= PATH_MAX) {
        const std::size_t slash = path.rfind('/', begin + PATH_MAX - 2);
        if (slash == std::string::npos || slash < begin) {
            // One name longer than any the kernel allows.
            if (folder_ >= 0)
                ::close(folder_);
            folder_ = kInvalid;
            errno = ENAMETOOLONG;
            return;
        }
        const std::string piece = path.substr(begin, slash + 1 - begin);
        const int next = ::openat(folder_, piece.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
        const int error = errno;
        if (folder_ >= 0)
            ::close(folder_);
        if (next < 0) {
            folder_ = kInvalid;
            errno = error;
            return;
        }
        folder_ = next;
        begin = slash + 1;
    }
    name_ = begin == path.size() && begin > 0 ? std::string(".") : path.substr(begin);
}

PathAt::~PathAt()
{
    if (folder_ >= 0)
        ::close(folder_);
}

int openPath(const std::string &path, int flags, mode_t mode)
{
    const PathAt at(path);
    return at.isValid() ? ::openat(at.folder(), at.name(), flags, mode) : -1;
}

int statPath(const std::string &path, struct stat *st)
{
    const PathAt at(path);
    return at.isValid() ? ::fstatat(at.folder(), at.name(), st, 0) : -1;
}

} // namespace pixalune

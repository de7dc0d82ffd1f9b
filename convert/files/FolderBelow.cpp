// SPDX-License-Identifier: GPL-3.0-or-later
#include "FolderBelow.h"

#include "LongPath.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>

namespace pixalune {

namespace {

// O_NOFOLLOW with O_PATH opens a link itself rather than refusing it, so
// what was opened is asked as well.
int openLevel(int at, const char *name)
{
    int fd = ::openat(at, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0 && errno == EACCES)
        fd = ::openat(at, name, O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return -1;
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISDIR(st.st_mode)) {
        ::close(fd);
        errno = ENOTDIR;
        return -1;
    }
    return fd;
}

} // namespace

Descriptor openFolderBelow(const std::string &top, const std::string &relative)
{
    const Descriptor folder(openPath(top, O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (!folder.isOpen())
        return Descriptor();
    return openFolderBelow(folder.get(), relative);
}

Descriptor openFolderBelow(int top, const std::string &relative, bool make)
{
    Descriptor folder;
    int at = top;
    std::size_t from = 0;
    while (from < relative.size()) {
        const std::size_t slash = std::min(relative.find('/', from), relative.size());
        const std::string name = relative.substr(from, slash - from);
        from = slash + 1;
        if (name.empty())
            continue;
        if (name == "." || name == "..") {
            errno = EINVAL;
            return Descriptor();
        }
        if (make && ::mkdirat(at, name.c_str(), 0777) != 0 && errno != EEXIST)
            return Descriptor();
        folder.reset(openLevel(at, name.c_str()));
        if (!folder.isOpen())
            return folder;
        at = folder.get();
    }
    // The top itself, when nothing lies below it, opened as a level is.
    if (!folder.isOpen())
        folder.reset(openLevel(top, "."));
    return folder;
}

} // namespace pixalune

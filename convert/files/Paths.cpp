// SPDX-License-Identifier: GPL-3.0-or-later
#include "Paths.h"

#include "LongPath.h"

#include <QFile>

#include <sys/stat.h>

namespace pixalune {

std::string nativePath(const QString &path) { return QFile::encodeName(path).toStdString(); }

std::string fileNameOf(const std::string &path)
{
    const std::size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string folderOf(const std::string &path)
{
    const std::size_t slash = path.find_last_of('/');
    if (slash == std::string::npos)
        return ".";
    if (slash == 0)
        return "/";
    return path.substr(0, slash);
}

bool sameFolder(const std::string &a, const std::string &b)
{
    struct stat first {}, second {};
    return statPath(a, &first) == 0 && statPath(b, &second) == 0 && S_ISDIR(first.st_mode) &&
           first.st_dev == second.st_dev && first.st_ino == second.st_ino;
}

} // namespace pixalune

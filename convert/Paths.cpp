// SPDX-License-Identifier: GPL-3.0-or-later
#include "Paths.h"

#include <QFile>

namespace pixalune {

std::string nativePath(const QString &path) { return QFile::encodeName(path).toStdString(); }

QString displayPath(const std::string &path)
{
    // fromRawData wraps the string's bytes without copying them, only for the length of this call.
    return QFile::decodeName(QByteArray::fromRawData(path.data(), qsizetype(path.size())));
}

std::string fileNameOf(const std::string &path)
{
    const std::size_t slash = path.find_last_of('/');
    // For example, "a/b.jpg" gives "b.jpg", a path with no slash comes back whole, and "a/" gives
    // an empty name.
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string folderOf(const std::string &path)
{
    const std::size_t slash = path.find_last_of('/');
    // A bare name lies in the current folder.
    if (slash == std::string::npos)
        return ".";
    // "/x" gives "/" rather than an empty folder.
    if (slash == 0)
        return "/";
    return path.substr(0, slash);
}

} // namespace pixalune

// SPDX-License-Identifier: GPL-3.0-or-later
#include "Paths.h"

#include "DisplayPath.h"
#include "LongPath.h"

#include <QFile>
#include <QUtf8StringView>

#include <algorithm>

#include <sys/stat.h>

namespace pixalune {

namespace {

// The surrogates that stand for the bytes 0x80 to 0xFF of heldPath().
constexpr char16_t kHeldByte = 0xDC00;

bool heldByte(QChar c) { return c.unicode() >= kHeldByte + 0x80 && c.unicode() <= kHeldByte + 0xFF; }

} // namespace

std::string nativePath(const QString &path)
{
    if (std::none_of(path.cbegin(), path.cend(), heldByte))
        return QFile::encodeName(path).toStdString();
    std::string bytes;
    qsizetype from = 0;
    for (qsizetype at = 0; at <= path.size(); ++at) {
        // A low surrogate after a high one is half of a character, not a byte.
        const bool held = at < path.size() && heldByte(path[at]) && (at == 0 || !path[at - 1].isHighSurrogate());
        if (!held && at < path.size())
            continue;
        bytes += QFile::encodeName(path.mid(from, at - from)).toStdString();
        if (held)
            bytes += char(path[at].unicode() - kHeldByte);
        from = at + 1;
    }
    return bytes;
}

QString heldPath(const QByteArray &bytes)
{
    return textOfBytes(bytes, [](unsigned char byte) { return QString(QChar(char16_t(kHeldByte + byte))); });
}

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

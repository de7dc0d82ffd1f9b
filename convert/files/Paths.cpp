// SPDX-License-Identifier: GPL-3.0-or-later
#include "Paths.h"

#include "LongPath.h"

#include <QFile>
#include <QUtf8StringView>

#include <sys/stat.h>

namespace pixalune {

std::string nativePath(const QString &path) { return QFile::encodeName(path).toStdString(); }

// A name from a disk written under another encoding (GBK, from Windows)
// is not UTF-8. Its bytes that are not are shown by their value, \xC4,
// rather than as replacement characters that would hide which file it
// was and make two such names look alike; the rest reads as it is.
QString displayPath(const std::string &path)
{
    const QByteArray bytes = QByteArray::fromRawData(path.data(), qsizetype(path.size()));
    if (QUtf8StringView(bytes).isValidUtf8())
        return QFile::decodeName(bytes);
    QString shown;
    for (qsizetype at = 0; at < bytes.size();) {
        // The one character that starts here, where it is whole UTF-8.
        qsizetype length = 0;
        for (qsizetype n = 1; n <= 4 && at + n <= bytes.size() && length == 0; ++n)
            if (QUtf8StringView(bytes.mid(at, n)).isValidUtf8())
                length = n;
        if (length == 0) {
            shown += QStringLiteral("\\x") + QString::number(uchar(bytes[at]), 16).rightJustified(2, u'0').toUpper();
            ++at;
            continue;
        }
        shown += QString::fromUtf8(bytes.mid(at, length));
        at += length;
    }
    return shown;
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

// SPDX-License-Identifier: GPL-3.0-or-later
#include "DisplayPath.h"

#include <QFile>
#include <QUtf8StringView>

namespace pixalune {

QString textOfBytes(const QByteArray &bytes, const std::function<QString(unsigned char)> &notUtf8)
{
    if (QUtf8StringView(bytes).isValidUtf8())
        return QFile::decodeName(bytes);
    QString text;
    for (qsizetype at = 0; at < bytes.size();) {
        // The one character that starts here, where it is whole UTF-8.
        qsizetype length = 0;
        for (qsizetype n = 1; n <= 4 && at + n <= bytes.size() && length == 0; ++n)
            if (QUtf8StringView(bytes.mid(at, n)).isValidUtf8())
                length = n;
        if (length == 0) {
            text += notUtf8(uchar(bytes[at]));
            ++at;
            continue;
        }
        text += QString::fromUtf8(bytes.mid(at, length));
        at += length;
    }
    return text;
}

// A name from a disk written under another encoding (GBK, from Windows)
// is not UTF-8. Its bytes that are not are shown by their value, \xC4,
// rather than as replacement characters that would hide which file it
// was and make two such names look alike; the rest reads as it is.
QString displayPath(const std::string &path)
{
    return textOfBytes(QByteArray::fromRawData(path.data(), qsizetype(path.size())), [](unsigned char byte) {
        return QStringLiteral("\\x") + QString::number(byte, 16).rightJustified(2, u'0').toUpper();
    });
}

} // namespace pixalune

// SPDX-License-Identifier: GPL-3.0-or-later
#include "FileUri.h"

#include "Paths.h"

#include <QByteArray>
#include <QSysInfo>

namespace pixalune {

namespace {

bool isSchemeCharacter(QChar c, bool first)
{
    const bool letter = (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z');
    return letter || (!first && ((c >= u'0' && c <= u'9') || c == u'+' || c == u'-' || c == u'.'));
}

// The scheme's length, or 0 where the name is a path.
qsizetype schemeLength(const QString &name)
{
    qsizetype at = 0;
    while (at < name.size() && isSchemeCharacter(name[at], at == 0))
        ++at;
    return at > 0 && name.mid(at, 2) == QLatin1String(":/") ? at : 0;
}

int hexValue(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// The bytes the escapes stand for; nothing for a broken escape and for
// one of "/" or NUL, which would make the path another than the address.
std::optional<QByteArray> percentDecoded(const QByteArray &encoded)
{
    QByteArray bytes;
    for (qsizetype at = 0; at < encoded.size(); ++at) {
        if (encoded[at] != '%') {
            bytes += encoded[at];
            continue;
        }
        const int high = at + 2 < encoded.size() ? hexValue(encoded[at + 1]) : -1;
        const int low = high >= 0 ? hexValue(encoded[at + 2]) : -1;
        if (low < 0)
            return std::nullopt;
        const char byte = char(high * 16 + low);
        if (byte == '/' || byte == '\0')
            return std::nullopt;
        bytes += byte;
        at += 2;
    }
    return bytes;
}

} // namespace

NamedItem namedItem(const QString &name)
{
    const qsizetype scheme = schemeLength(name);
    if (scheme == 0)
        return {name};
    if (name.left(scheme).compare(QLatin1String("file"), Qt::CaseInsensitive) != 0)
        return {std::nullopt, NamedItem::Refusal::NotLocal};
    // file:/path, or file://host/path with an empty host for this machine.
    QString rest = name.mid(scheme + 1);
    if (rest.startsWith(QLatin1String("//"))) {
        const qsizetype slash = rest.indexOf(QLatin1Char('/'), 2);
        const QString host = rest.mid(2, slash < 0 ? -1 : slash - 2);
        if (!host.isEmpty() && host.compare(QLatin1String("localhost"), Qt::CaseInsensitive) != 0 &&
            host.compare(QSysInfo::machineHostName(), Qt::CaseInsensitive) != 0)
            return {std::nullopt, NamedItem::Refusal::NotLocal};
        if (slash < 0)
            return {std::nullopt, NamedItem::Refusal::Malformed};
        rest = rest.mid(slash);
    }
    if (!rest.startsWith(QLatin1Char('/')) || rest.contains(QLatin1Char('#')))
        return {std::nullopt, NamedItem::Refusal::Malformed};
    // Characters a launcher left unescaped (a space, a Chinese name) stand
    // for their own UTF-8, and held bytes for themselves.
    const std::string encoded = nativePath(rest);
    const std::optional<QByteArray> bytes = percentDecoded(QByteArray::fromStdString(encoded));
    if (!bytes)
        return {std::nullopt, NamedItem::Refusal::Malformed};
    return {heldPath(*bytes)};
}

} // namespace pixalune

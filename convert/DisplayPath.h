// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// A path is the file system's bytes; this is the one way one is turned
// into text for a person, in a message or on the status line.

#include <QByteArray>
#include <QString>

#include <functional>
#include <string>

namespace pixalune {

// A path as the user should read it.
QString displayPath(const std::string &path);

// The bytes as text, read as UTF-8 where they are; each byte that is not
// part of a whole character becomes what notUtf8 makes of it.
QString textOfBytes(const QByteArray &bytes, const std::function<QString(unsigned char)> &notUtf8);

} // namespace pixalune

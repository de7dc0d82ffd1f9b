// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Paths are the file system's own bytes; a QString is made of one only to
// show it, and a path is made from a QString only for what Qt handed us
// (a dialog's choice, an edit's text).

#include "DisplayPath.h"

#include <QString>

#include <string>

namespace pixalune {

// A path that Qt gave, or one held by heldPath(), as the file system's
// bytes.
std::string nativePath(const QString &path);

// The file system's bytes of a path named to the program (an argument, a
// file: address), held in a QString that nativePath() turns back into
// exactly those bytes: what is UTF-8 reads as it is, and each byte that is
// not (a GBK name from a Windows disk) is kept as one of the lone
// surrogates U+DC80 to U+DCFF, as Python's "surrogateescape" keeps it.
QString heldPath(const QByteArray &bytes);

// What follows the last "/": the file's own name.
std::string fileNameOf(const std::string &path);

// What comes before the last "/": "." for a bare name, "/" at the root.
std::string folderOf(const std::string &path);

// True when both paths name existing folders that are one and the same
// (device and inode), whatever links or spellings lead there.
bool sameFolder(const std::string &a, const std::string &b);

} // namespace pixalune

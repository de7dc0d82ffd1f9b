// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// A path is the file system's bytes; this is the one way one is turned
// into text for a person, in a message or on the status line.

#include <QString>

#include <string>

namespace pixalune {

// A path as the user should read it.
QString displayPath(const std::string &path);

} // namespace pixalune

// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Folders made below a destination for outputs, each level made and opened
// relative to the one above it and never through a link: whoever may write
// in the destination tree cannot plant a link there that leads an output
// out of it.

#include "Descriptor.h"

#include <string>

namespace pixalune {

// The folder `relative` ("a/b") below the folder `top`, which is opened by
// its path (links followed, as for any destination the user names). Each
// level below is made where it is missing, as mkdir makes it (the umask
// deciding its mode), and opened without following a link. Closed, with
// errno, when a level cannot be made or opened, is a link or no folder, or
// is "." or "..". A level that may be searched but not listed is opened
// for searching only (O_PATH).
Descriptor openFolderBelow(const std::string &top, const std::string &relative);

// The same below a folder held open: a run's destination, opened once, so
// that its folder renamed away or replaced by a link meanwhile changes
// nothing. Without `make`, a missing level is not made (ENOENT).
Descriptor openFolderBelow(int top, const std::string &relative, bool make = true);

} // namespace pixalune

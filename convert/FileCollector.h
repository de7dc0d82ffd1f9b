// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The file collector: every file under a folder tree whose extension is the
// wanted one, in the order the file system lists them, depth first.

#include <functional>
#include <string>
#include <vector>

namespace pixalune {

using FileList = std::vector<std::string>;

struct ScanHooks {
    // Called first in every directory entry's turn, "." and ".." included,
    // so the window stays responsive.
    std::function<void()> dispatch;
    // Read after each entry is fetched; true ends the scan with what it has.
    std::function<bool()> stopRequested;
};

// The folder text trimmed of bytes up to 32 at both ends, with one "/"
// added unless it already ends in one ("" becomes "/").
std::string normaliseFolder(const std::string &folder);

// True when the file name's extension (from its last ".", the dot
// included; "" without one) equals the wanted one, ASCII a-z upper-cased
// only; the wanted ".*" accepts every name.
bool hasWantedExtension(const std::string &name, const std::string &wanted);

// Paths are the normalised folder followed by the entry names as bytes;
// only the folder text given is normalised, the names below it are used
// exactly as listed, blanks at their ends included. A missing folder, a
// file, or a folder that cannot be listed gives nothing; links to folders
// are followed, but a folder already met by another way is not entered
// again, so each folder's files are listed once and a cycle of links
// ends. Errors of the hooks pass on.
FileList GetFileList(const std::string &folder, const std::string &extension, const ScanHooks &hooks = {});

// A scan keeps one folder open per level of its descent, so the common soft
// limit of 1024 open files would silently cut a deep tree short; the
// program raises it to the hard limit once at start.
void raiseOpenFileLimit();

} // namespace pixalune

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
// exactly as listed, blanks at their ends included. A path may be longer
// than PATH_MAX: folders are opened relative to the one above, and only a
// few of them are held open at a time, so neither the length of the paths
// nor the limit on open files bounds the depth of a tree. A missing
// folder, a file, or a folder that cannot be listed gives nothing; links
// to folders are followed, but a folder already met by another way is not
// entered again, so each folder's files are listed once and a cycle of
// links ends. A link another user (not root) made in a folder anyone may
// write to is left out, whatever it leads to. Throws OutOfResources when
// the system has no descriptor or memory left to open a folder with,
// rather than give a list shorter than the tree; errors of the hooks pass
// on.
FileList GetFileList(const std::string &folder, const std::string &extension, const ScanHooks &hooks = {});

// The common soft limit of 1024 open files is far below what a run may
// need at once (a folder scan, read-ahead, the files being written); the
// program raises it to the hard limit once at start.
void raiseOpenFileLimit();

} // namespace pixalune

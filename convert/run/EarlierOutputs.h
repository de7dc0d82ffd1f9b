// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Which files of a run may be read before their turn: those that no output
// written earlier in the run can change.

#include "FileCollector.h"

#include <string>
#include <vector>

namespace pixalune {

// For each source, whether an output written before its turn may change
// what reading it gives: the file it leads to, or any entry its path passes
// through (a link, a link to a link, a folder), is the entry at an earlier
// output's name or the file behind it, or the path leads nowhere yet. Only
// what is there now is looked at, so this must be asked before the run
// writes anything: the identity of a file made during the run says
// nothing, as the file system hands freed inode numbers out again.
std::vector<bool> changedByEarlierOutputs(const FileList &sources, const std::vector<std::string> &outputs);

} // namespace pixalune

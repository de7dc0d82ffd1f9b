// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The files of ours in a destination folder other than the outputs
// themselves: hidden, and named so that the next writer in the folder knows
// them for ours.

#include <string>
#include <string_view>

namespace pixalune::write {

constexpr std::string_view kPrefix = ".pixalune-";
constexpr std::string_view kTemporary = ".tmp"; // a new file not yet in place
constexpr std::string_view kBackup = ".bak";    // an old file's bytes kept while it is rewritten

bool isOurs(std::string_view name, std::string_view suffix);

// A name of ours for a new file, unique to this process and moment.
std::string temporaryName(unsigned attempt);

// Renames `from` to `to` only where nothing is at `to` (false with EEXIST
// otherwise); false with EINVAL where the file system cannot tell.
bool moveToFreeName(int folder, const std::string &from, const std::string &to);

} // namespace pixalune::write

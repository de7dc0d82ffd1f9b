// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The files a run reads, by device and inode, as they were before its first
// write: an output that is one of them is never written in place.

#include <cstdint>
#include <set>
#include <utility>

namespace pixalune {

using SourceFiles = std::set<std::pair<std::uint64_t, std::uint64_t>>;

} // namespace pixalune

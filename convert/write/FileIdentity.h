// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Which file a name leads to, and the advisory locks by which writers of
// one file take turns.

#include <cstdint>

namespace pixalune::write {

// When the file was made, where the file system keeps it; 0 elsewhere.
std::uint64_t birthOf(int fd);

enum class Lock { Held, Busy, Unsupported };

// Writers of a name hold this on the file at the name for as long as they
// write; our hidden files carry it for as long as their writer lives, so a
// file of ours that can be locked has nobody left to finish it.
Lock lockFile(int fd, bool wait);

// Whether the name still leads to the open file: another writer may have
// put a new file there, or removed ours, before the lock was ours.
bool stillAt(int folder, const char *name, int fd);

} // namespace pixalune::write

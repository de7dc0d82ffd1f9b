// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The writer's plain file calls: whole writes and reads, a copy of one file
// into another, and the rewrite of a file over its own inode.

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <vector>

namespace pixalune::write {

// Every byte at the file's offset; false on the first failing call.
bool writeAll(int fd, const std::uint8_t *data, std::size_t size);

// The first `size` bytes of `from` appended to `to`.
bool copyWhole(int from, int to, off_t size);

// The whole file, as long as it is now.
bool readWhole(int fd, std::vector<std::uint8_t> &bytes);

// The whole new content over an old file's own inode, flushed. `changed`
// tells whether any old byte changed before a failure.
bool rewrite(int fd, off_t oldSize, const std::uint8_t *data, std::size_t size, bool *changed);

} // namespace pixalune::write

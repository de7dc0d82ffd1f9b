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

// The first `size` bytes of `from` written to `to` at its offset.
bool copyWhole(int from, int to, off_t size);

// The whole file, as long as it is now.
bool readWhole(int fd, std::vector<std::uint8_t> &bytes);

// Makes sure the file can come to hold `size` bytes before any of its old
// bytes change: within the size limit, and with the room reserved where
// the file system can reserve it, else with that much room free for this
// user (false, errno EFBIG or ENOSPC, when not). `reserved` tells whether
// room was set aside that a failure must give back.
bool makeRoom(int fd, std::size_t size, bool *reserved);

// Gives back the room set aside beyond the old length.
void giveBackRoom(int fd, off_t oldSize);

// The whole new content over an old file's own inode, flushed. `changed`
// tells whether any old byte changed before a failure; a failure that
// changed nothing leaves the file as it was, its room included.
bool rewrite(int fd, off_t oldSize, const std::uint8_t *data, std::size_t size, bool *changed);

} // namespace pixalune::write

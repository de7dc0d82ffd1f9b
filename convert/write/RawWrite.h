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

// A flush that a signal does not cut short.
bool flush(int fd);

// Makes sure, before any old byte changes, that the file can come to hold
// `size` bytes, with room free for `besides` bytes more (a put-back after a
// failure, a backup the file system may not count yet): within the size
// limit, with the growth reserved where the file system can reserve it,
// and with room for all of it free to this user whatever blocks the file
// has, since a copy-on-write file system (btrfs, or any file sharing its
// blocks with a copy) takes fresh blocks for every block written over, old
// ones included. False, errno EFBIG or ENOSPC, when not. `reserved` tells
// whether room was set aside that a failure must give back.
bool makeRoom(int fd, std::size_t size, std::size_t besides, bool *reserved);

// Gives back the room set aside beyond the old length.
void giveBackRoom(int fd, off_t oldSize);

// The whole new content over an old file's own inode, flushed. `changed`
// tells whether any old byte changed before a failure; a failure that
// changed nothing leaves the file as it was, its room included. `besides`
// is counted in the room as for makeRoom().
bool rewrite(int fd, off_t oldSize, const std::uint8_t *data, std::size_t size, bool *changed,
             std::size_t besides = 0);

// Bytes a failed rewrite changed given back over the file, however long it
// now is.
bool restore(int fd, const std::uint8_t *data, std::size_t size);

} // namespace pixalune::write

// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// What a user gives a file beyond its owner, group and mode: its extended
// attributes, and with them its POSIX ACL, which the kernel keeps as the
// attribute system.posix_acl_access. A file rewritten in place keeps them
// with its inode; a new file renamed over the old one has them only if
// they are copied to it first.

#include <sys/types.h>

namespace pixalune::write {

// Gives `to` the attributes `from` has, each with its value, and takes from
// it those it has that `from` lacks (an ACL inherited from the folder's
// default ACL, which would let in someone the old file kept out). Those the
// kernel or the file system keeps for itself are neither copied nor taken.
// False, with errno, where one could not be read, set or taken (one that
// only root may set, one we may not read, no room left for them): `to`
// then lacks something of `from`'s, and must not replace it.
bool copyAttributes(int from, int to);

// The mode a file made in the folder with `mode` would get: as its default
// ACL allows where it has one, else as the umask allows. For a file first
// made for our eyes only and given its mode once it is safely ours.
mode_t modeOfNewFile(int folder, mode_t mode);

// Takes from a new file of ours the ACL it took from its folder's default
// ACL, which may let in someone the old file it copies kept out. True where
// it has none now.
bool dropInheritedAcl(int fd);

} // namespace pixalune::write

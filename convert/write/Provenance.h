// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Whether a leftover with a name of ours is one of ours: where others may
// make files in the folder, the name alone proves nothing, and what a
// record says is only as good as whoever could have written it.

#include <sys/stat.h>

namespace pixalune::write {

// Someone other than our effective user may make, rename or remove names
// in the folder: it is someone else's, or its group or everyone may write
// to it (a sticky bit or not).
bool othersMayWriteIn(int folder);

// What another user (not root, who may read and write everything anyway)
// has at a name in a folder everyone may make names in (its write bit for
// others set, a sticky bit or not): theirs, whatever it is. A folder shared
// with a group only is a team's, whose outputs are meant to be rewritten.
bool isAnotherUsersInSharedFolder(const struct stat &entry, int folder);

// A backup as we make them: a regular file of our effective user's that
// nobody else may write, with one name only.
bool isBackupOfOurs(const struct stat &backup);

// A new file of ours not yet in place: a regular file, and in a folder
// others may write to one of our effective user's. (Elsewhere it may have
// been given the owner of the file it was to replace.)
bool isTemporaryOfOurs(const struct stat &file, bool othersMayWrite);

} // namespace pixalune::write

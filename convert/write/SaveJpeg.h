// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Writing a compressed stream to its file without ever leaving a broken or
// half-old file behind.

#include "JpegImage.h"

#include <set>
#include <string>
#include <utility>

namespace pixalune {

// The folders a batch of writes has cleaned of what killed writers left
// there, so that a run sweeps each folder once rather than at every file.
class SweptFolders {
public:
    // True the first time it is asked about this open folder.
    bool firstWriteInto(int folder);

private:
    std::set<std::pair<unsigned long, unsigned long>> seen_;
};

// The bytes go to a new file in the path's folder, unnamed where the file
// system allows, which then takes the path's name in one rename: the path
// holds at every moment either its old content or the complete new one.
// The new file is flushed before it replaces an old one. A link at the
// path is replaced itself, never written through, so nothing outside the
// folder changes. Where a rename would lose what the old file has (other
// names, its owner or group, a folder we may not write to), the file is
// rewritten in place instead, its new length reserved first so that a full
// disk fails before an old byte changes, and, where the folder can take
// one, with a flushed copy of the old bytes beside it until the new ones
// are on the disk. Writers of one name hold a lock on the file at the name
// while they write, so two of them, in one process or two, never tear each
// other's picture.
//
// Hidden files of ours that a killed writer left in the folder are dealt
// with first: a copy of an old file is put back, anything else removed,
// and only what no living writer still holds. `swept`, when given, lets
// this be done once for each folder.
//
// Throws FileCreateError (with the path as passed) when the file cannot be
// made or an existing one must not be replaced, WriteError when not every
// byte could be stored; an existing target is then left as it was and no
// new file remains. Paths may be longer than PATH_MAX.
void writeFileReplacing(const std::string &path, const std::uint8_t *data, std::size_t size,
                        SweptFolders *swept = nullptr);

void SaveJpeg(const JpegImage &jpeg, const std::string &path, SweptFolders *swept = nullptr);

} // namespace pixalune

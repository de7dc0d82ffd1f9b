// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Writing a compressed stream to its file without ever leaving a broken or
// half-old file behind.

#include "JpegImage.h"

#include <string>

namespace pixalune {

// The bytes go to a new file in the path's folder, unnamed where the file
// system allows, which then takes the path's name in one rename: the path
// holds at every moment either its old content or the complete new one,
// and a killed run leaves no stray file. The new file is flushed before it
// replaces an old one. A link at the path is replaced itself, never written
// through, so nothing outside the folder changes. Where a rename would lose
// what the old file has (other names, its owner or group, a folder we may
// not write to), the file is rewritten in place instead, its new length
// reserved first so that a full disk fails before an old byte changes.
// Throws FileCreateError (with the path as passed) when the file cannot be
// made or an existing one must not be replaced, WriteError when not every
// byte could be stored; an existing target is then left untouched (short
// of a failure in the middle of an in-place write) and no new file remains.
void writeFileReplacing(const std::string &path, const std::uint8_t *data, std::size_t size);

void SaveJpeg(const JpegImage &jpeg, const std::string &path);

} // namespace pixalune

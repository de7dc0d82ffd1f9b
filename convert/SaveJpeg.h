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
// and a killed run leaves no stray file. A link at the path is replaced
// itself, never written through, so nothing outside the folder changes.
// Throws FileCreateError (with the path as passed) when the file cannot be
// made or an existing one must not be replaced, WriteError when not every
// byte could be stored; an existing target is left untouched and no new
// file remains either way.
void writeFileReplacing(const std::string &path, const std::uint8_t *data, std::size_t size);

void SaveJpeg(const JpegImage &jpeg, const std::string &path);

} // namespace pixalune

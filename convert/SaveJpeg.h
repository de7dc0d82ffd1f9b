// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Writing a compressed stream to its file without ever leaving a broken or
// half-old file behind.

#include "JpegImage.h"

#include <string>

namespace pixalune {

// The bytes go to a hidden temporary file beside the target, which is then
// renamed over it, so the target is at every moment either its old content
// or the complete new one. A link at the path is replaced itself, never
// written through, so nothing outside the path's folder changes. Throws FileCreateError (with the path as passed)
// when the file cannot be made or an existing one must not be replaced,
// WriteError when not every byte could be stored; the temporary file is
// removed and an existing target left untouched either way.
void writeFileReplacing(const std::string &path, const std::uint8_t *data, std::size_t size);

// True for the names writeFileReplacing uses for its temporary files.
bool isTemporaryOutputName(const std::string &fileName);

void SaveJpeg(const JpegImage &jpeg, const std::string &path);

} // namespace pixalune

// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// A picture file decoded for a preview pane only: a JPEG as small as
// libjpeg can make it (scale 1/2, 1/4 or 1/8) while it still covers the
// pane, so an 8000 x 6000 photograph costs a sixty-fourth of its full
// decode. What is opened or converted never comes from here.

#include "ScaledJpegDecode.h"

#include <atomic>
#include <string>

namespace pixalune {

// Safe on any thread. Any failure (a missing file, an unknown kind, bad
// data) gives a null image. The decoder gives up as soon as abandon is set.
PreviewImage decodePreview(const std::string &path, QSize box, const std::atomic<bool> *abandon = nullptr);

} // namespace pixalune

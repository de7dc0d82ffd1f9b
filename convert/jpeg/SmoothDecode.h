// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The smooth decoding: the picture reduced by libjpeg in the DCT domain
// first, where that is nearly free, then by the smooth filter
// (SmoothFilter.h) over the rest, as its rows are decoded, so that no
// more of it is held than the rows the filter reaches over and the
// library works on.

#include "CodecStatus.h"

#include <atomic>
#include <cstddef>
#include <cstdint>

namespace pixalune {

// How far the DCT-domain reduction may go: to the smallest of libjpeg's
// fast scales (1/8, 1/4, 1/2, 1/1; the others cost what the full size
// does) that still leaves at least reserve x the target on both sides; 0
// leaves it out. The DCT's reduction truncates each block's coefficients,
// which leaks the detail beyond its reach into what it keeps, unless the
// filter after it still has a reduction of its own to remove that with.
// On a zone plate (bench/smooth) the grey where the rings are too fine
// for the target comes out with a std dev of 13.8 with the DCT step to
// the target, 7.9 with 1.7 x left, 6.9 with 1.875 x, 5.9 with 2 x (as
// vipsthumbnail, which keeps 2 x) and 3.0 with none, against 11.8 for
// plain area averaging. 1.85 keeps nearly all of 2 x's smoothness and
// lets a photo 3640 wide reach 960 through a half (1.9 x left) instead of
// at full size, which costs about 1.4 times as much.
struct SmoothSteps {
    double reserve = 1.85;
};

// The scale, of 8, for a picture of width x height onto a stored target of
// targetWidth x targetHeight (the target before any turn).
unsigned smoothDctScale(int width, int height, int targetWidth, int targetHeight, SmoothSteps steps = {});

// The picture decoded as decodeJpeg() decodes it, but for gray in all 256
// levels, reduced smoothly onto a width x height target of packed RGB rows
// (stride bytes apart), turned upright first for an Exif orientation other
// than 1. Its failures are those decodeJpegSampled() would give; it never
// skips rows above the last one the target takes, and decodes none below.
CodecStatus decodeJpegSmooth(const std::uint8_t *data, std::size_t size, std::uint8_t *target, int width, int height,
                             std::size_t stride, const std::atomic<bool> *abandon = nullptr, int orientation = 1,
                             SmoothSteps steps = {});

// What a smooth decoding of a picture of width x height and components
// holds besides the library's own work (which is no more than a sampled
// decoding's): the filter's rows and weights, for a target of
// targetWidth x targetHeight in either orientation.
std::uint64_t smoothDecodingBytes(int width, int height, int components, int targetWidth, int targetHeight);

} // namespace pixalune

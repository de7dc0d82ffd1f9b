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
// fast scales (1/8, 1/4, 1/2, 1/1) that still leaves at least reserve x
// the target on both sides; 0 leaves it out. The DCT's reduction keeps the
// detail just beyond its own reach too sharply, and aliases it, unless the
// filter after it still has a reduction of its own to remove it with: a
// zone plate reduced to exactly the target in the DCT comes out more than
// twice as rough as vipsthumbnail's (bench/smooth), with a reserve of 1.5
// or 2 as smooth as a whole-picture Lanczos. 1.5 rather than 2 lets a
// photo 3640 wide reach 960 through a half (1820), not at full size, which
// costs half again as much.
struct SmoothSteps {
    double reserve = 1.5;
};

// The scale, of 8, for a picture of width x height onto a stored target of
// targetWidth x targetHeight (the target before any turn).
unsigned smoothDctScale(int width, int height, int targetWidth, int targetHeight, SmoothSteps steps = {});

// The picture decoded as decodeJpeg() decodes it, but for gray in all 256
// levels, reduced smoothly onto a width x height target of packed RGB rows
// (stride bytes apart), turned upright first for an Exif orientation other
// than 1. Its failures are those decodeJpegSampled() would give; it never
// skips rows above the last one the target takes, and decodes none below.
CodecStatus decodeJpegSmooth(const std::uint8_t *data, std::size_t size, std::uint8_t *target, int width,
                             int height, std::size_t stride, const std::atomic<bool> *abandon = nullptr,
                             int orientation = 1, SmoothSteps steps = {});

// What a smooth decoding of a picture of width x height and components
// holds besides the library's own work (which is no more than a sampled
// decoding's): the filter's rows and weights, for a target of
// targetWidth x targetHeight in either orientation.
std::uint64_t smoothDecodingBytes(int width, int height, int components, int targetWidth, int targetHeight);

} // namespace pixalune

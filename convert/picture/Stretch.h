// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Point-sampled stretch: every output pixel takes exactly one source pixel,
// unchanged. Nothing is averaged or filtered.

#include "JpegCodec.h"
#include "Surface.h"

#include <vector>

namespace pixalune {

// For each of dst output positions, the source index whose span holds the
// output pixel's centre: floor((2i+1)·src / (2·dst)). In order, spread over
// the whole source, each in [0, src).
std::vector<int> pointSampleIndices(int src, int dst);

// Covers the whole surface with the picture, stretched on both axes. An
// image with alpha is laid over what the surface holds. With an Exif
// orientation other than 1 the picture is turned upright first.
void drawStretched(const PixelImage &image, Surface &surface, int orientation = 1);

} // namespace pixalune

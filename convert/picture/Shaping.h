// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// What a conversion may do to a picture besides stretching it to the
// target: turn it upright by its Exif orientation, keep its shape by
// fitting it within the target instead of filling it, size it by the
// further rules of SizeRules.h, encode it beyond the quality
// (JpegEncoding.h), and take its pixels by the smooth filter instead of
// point sampling. None is done unless asked for.

#include "JpegEncoding.h"
#include "Picture.h"
#include "SizeRules.h"

namespace pixalune {

struct Shaping {
    bool autoOrient = false;
    bool fit = false;
    SizeRules rules;
    JpegEncoding encoding;
    bool smooth = false;

    bool operator==(const Shaping &) const = default;
};

// The largest width x height within a box of boxWidth x boxHeight that
// keeps a picture's shape: the side whose ratio to the box is the
// larger takes the box's side exactly, the other is the picture's scaled
// by the same ratio, rounded to the nearest pixel (halves up), never below
// 1 and never beyond the box. Larger or smaller than the picture alike.
// Without a picture or a box to fit (a side below 1), the box as it is.
struct TargetSize {
    int width = 0;
    int height = 0;
};
TargetSize fitWithin(int width, int height, int boxWidth, int boxHeight);

// What a conversion of source to width x height makes with shaping: the
// target's size, and the orientation its pixels are taken in (1 unless
// autoOrient). With fit the picture is fitted upright, by the sides that
// rules name; with a percentage it is scaled upright, width x height left
// aside; and a picture that shrinkOnly keeps stays at its upright size.
struct ShapedTarget {
    int width = 0;
    int height = 0;
    int orientation = 1;
};
ShapedTarget shapedTarget(const Picture &source, int width, int height, Shaping shaping);

} // namespace pixalune

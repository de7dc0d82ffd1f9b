// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Point sampling of a picture turned upright first, without turning it:
// the upright picture's sampled pixels mapped straight back to the stored
// picture's, so that only the stored rows the target takes are read.

#include "PointSample.h"

#include <vector>

namespace pixalune {

// Whether the Exif orientation (1 to 8; anything else is upright) swaps
// the picture's width and height.
inline bool turnsQuarter(int orientation) { return orientation >= 5 && orientation <= 8; }
inline int uprightWidth(int width, int height, int orientation)
{
    return turnsQuarter(orientation) ? height : width;
}
inline int uprightHeight(int width, int height, int orientation)
{
    return turnsQuarter(orientation) ? width : height;
}

// How the stored picture's sides run in the upright one.
struct Orientation {
    bool linesAreColumns = false; // a quarter turn: stored rows run across
    bool rowsReversed = false;    // the stored rows are met from the last
    bool columnsReversed = false; // the stored columns are met from the last
};
Orientation orientationOf(int orientation);

// The upright picture sampled along one side of upright pixels onto
// target ones, then read back from the far end where the turn reverses
// that side. Reversing after sampling, not before, is what sampling the
// turned pixels gives: where a target pixel's centre falls on the border
// of two upright pixels it takes the later one, which stands on the other
// side once reversed.
inline int orientedIndex(int i, int upright, int target, bool reversed)
{
    const int index = pointSampleIndex(i, upright, target);
    return reversed ? upright - 1 - index : index;
}

// Where each pixel of a target comes from in the stored picture. Sampling
// the upright picture takes, for each target pixel, the upright pixel its
// centre falls on (pointSampleIndex); the turn or mirror then names the
// stored pixel. Either way one stored row feeds a whole line of the
// target: a target row, or, where a quarter turn makes the target's
// columns of the stored rows, a target column.
struct OrientedSampling {
    bool linesAreColumns = false;
    // For each target line (row, or column when linesAreColumns), the
    // stored row it comes from; in order, either rising or falling.
    std::vector<int> storedRows;
    // For each pixel along a line, the stored column it comes from.
    std::vector<int> storedColumns;
};

// For a stored picture of storedWidth x storedHeight with that orientation,
// sampled onto a target of width x height (all at least 1).
OrientedSampling orientedSampling(int storedWidth, int storedHeight, int orientation, int width, int height);

} // namespace pixalune

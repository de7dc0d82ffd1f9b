// SPDX-License-Identifier: GPL-3.0-or-later
#include "OrientedSample.h"

#include <cstddef>

namespace pixalune {

namespace {

// Holds one upright index for each target index, flipped where reversed. A target of 0 or less
// gives an empty list.
std::vector<int> sampled(int upright, int target, bool reversed)
{
    std::vector<int> indices(std::size_t(target > 0 ? target : 0));
    for (int i = 0; i < target; ++i)
        indices[std::size_t(i)] = orientedIndex(i, upright, target, reversed);
    return indices;
}

} // namespace

Orientation orientationOf(int orientation)
{
    Orientation sides;
    sides.linesAreColumns = turnsQuarter(orientation);
    // Which orientations meet the stored rows from the last, and which meet the stored columns
    // from the last. A value outside 1 to 8 sets neither.
    sides.rowsReversed = orientation == 3 || orientation == 4 || orientation == 6 || orientation == 7;
    sides.columnsReversed = orientation == 2 || orientation == 3 || orientation == 7 || orientation == 8;
    return sides;
}

OrientedSampling orientedSampling(int storedWidth, int storedHeight, int orientation, int width, int height)
{
    const Orientation sides = orientationOf(orientation);
    OrientedSampling map;
    map.linesAreColumns = sides.linesAreColumns;
    // Upright after a quarter turn, the stored rows run across and the
    // stored columns down.
    const int lines = map.linesAreColumns ? width : height;
    const int length = map.linesAreColumns ? height : width;
    // Target lines map to stored rows, and positions along a line to stored columns. For a quarter
    // turn onto a 100 x 50 target, 100 lines sample storedHeight and 50 positions sample
    // storedWidth.
    map.storedRows = sampled(storedHeight, lines, sides.rowsReversed);
    map.storedColumns = sampled(storedWidth, length, sides.columnsReversed);
    return map;
}

} // namespace pixalune

// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Rows made in the stored picture's orientation put into an upright
// target: a filter runs over the rows as they are stored and decoded, and
// each row it makes lands where the turn or mirror puts it, a target row
// or, for a quarter turn, a target column.

#include "OrientedSample.h"

#include <cstddef>
#include <cstdint>

namespace pixalune {

class OrientedRows {
public:
    // An upright target of width x height packed RGB pixels, stride bytes
    // from row to row, for a picture of that Exif orientation.
    OrientedRows(std::uint8_t *target, int width, int height, std::size_t stride, int orientation);

    // The size of the picture the filter makes before it is turned.
    int storedWidth() const { return sides_.linesAreColumns ? height_ : width_; }
    int storedHeight() const { return sides_.linesAreColumns ? width_ : height_; }

    // Stored row y of storedWidth() pixels, each channels bytes (1 gray,
    // 3 RGB), into the target.
    void put(int y, const std::uint8_t *pixels, int channels);

private:
    std::uint8_t *target_;
    int width_, height_;
    std::size_t stride_;
    Orientation sides_;
};

} // namespace pixalune

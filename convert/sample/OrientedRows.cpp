// SPDX-License-Identifier: GPL-3.0-or-later
#include "OrientedRows.h"

#include <cstring>

namespace pixalune {

OrientedRows::OrientedRows(std::uint8_t *target, int width, int height, std::size_t stride, int orientation)
    : target_(target), width_(width), height_(height), stride_(stride), sides_(orientationOf(orientation))
{
}

void OrientedRows::put(int y, const std::uint8_t *pixels, int channels)
{
    const int lines = storedHeight();
    const int length = storedWidth();
    const int line = sides_.rowsReversed ? lines - 1 - y : y;
    // A line of the target: a row, or a column for a quarter turn.
    std::uint8_t *out =
        sides_.linesAreColumns ? target_ + std::size_t(line) * 3 : target_ + std::size_t(line) * stride_;
    // Along a column the next pixel is one target row further down, stride bytes on; along a row
    // it is one RGB pixel, 3 bytes on.
    const std::size_t lineStep = sides_.linesAreColumns ? stride_ : 3;
    std::ptrdiff_t step = std::ptrdiff_t(lineStep);
    if (sides_.columnsReversed) {
        // A mirrored line is written from its last pixel backwards, which is why the step is
        // signed.
        out += std::size_t(length - 1) * lineStep;
        step = -step;
    }
    // Only an unmirrored RGB row lands as one run of bytes in the same order as its source.
    if (channels == 3 && !sides_.linesAreColumns && !sides_.columnsReversed) {
        std::memcpy(out, pixels, std::size_t(length) * 3);
        return;
    }
    for (int x = 0; x < length; ++x, out += step, pixels += channels) {
        out[0] = pixels[0];
        // A grey level is spread to all three channels.
        out[1] = pixels[channels == 3 ? 1 : 0];
        out[2] = pixels[channels == 3 ? 2 : 0];
    }
}

} // namespace pixalune

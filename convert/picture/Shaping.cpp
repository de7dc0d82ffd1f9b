// SPDX-License-Identifier: GPL-3.0-or-later
#include "Shaping.h"

#include "OrientedSample.h"

#include <algorithm>
#include <cstdint>

namespace pixalune {

namespace {

// part x whole / of, to the nearest integer, halves up; at least 1.
int scaledSide(std::int64_t part, std::int64_t whole, std::int64_t of)
{
    return int(std::max<std::int64_t>(1, (2 * part * whole + of) / (2 * of)));
}

} // namespace

TargetSize fitWithin(int width, int height, int boxWidth, int boxHeight)
{
    if (width < 1 || height < 1 || boxWidth < 1 || boxHeight < 1)
        return {boxWidth, boxHeight};
    // Compared in whole numbers, so that a picture of the box's own shape
    // fills it exactly.
    if (std::int64_t(width) * boxHeight >= std::int64_t(height) * boxWidth)
        return {boxWidth, std::min(boxHeight, scaledSide(height, boxWidth, width))};
    return {std::min(boxWidth, scaledSide(width, boxHeight, height)), boxHeight};
}

ShapedTarget shapedTarget(const Picture &source, int width, int height, Shaping shaping)
{
    ShapedTarget target{width, height, 1};
    if (shaping.autoOrient)
        target.orientation = source.orientation();
    if (shaping.fit) {
        const TargetSize fitted =
            fitWithin(uprightWidth(source.width(), source.height(), target.orientation),
                      uprightHeight(source.width(), source.height(), target.orientation), width, height);
        target.width = fitted.width;
        target.height = fitted.height;
    }
    return target;
}

} // namespace pixalune

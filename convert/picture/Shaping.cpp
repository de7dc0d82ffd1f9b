// SPDX-License-Identifier: GPL-3.0-or-later
#include "Shaping.h"

#include "OrientedSample.h"

#include <algorithm>
#include <cstdint>

namespace pixalune {

// Whether width/boxWidth is at least height/boxHeight is decided by cross products in 64 bits. For
// example, 4000x3000 into 800x800 gives 3,200,000 >= 2,400,000, so the width takes 800 and the
// height is roundedSide(3000, 800, 4000) = 600.
TargetSize fitWithin(int width, int height, int boxWidth, int boxHeight)
{
    if (width < 1 || height < 1 || boxWidth < 1 || boxHeight < 1)
        return {boxWidth, boxHeight};
    // Compared in whole numbers, so that a picture of the box's own shape
    // fills it exactly.
    if (std::int64_t(width) * boxHeight >= std::int64_t(height) * boxWidth)
        return {boxWidth, std::min(boxHeight, roundedSide(height, boxWidth, width))};
    return {std::min(boxWidth, roundedSide(width, boxHeight, height)), boxHeight};
}

ShapedTarget shapedTarget(const Picture &source, int width, int height, Shaping shaping)
{
    ShapedTarget target{width, height, 1};
    if (shaping.autoOrient)
        target.orientation = source.orientation();
    // Without fit or a percentage, the asked size stands and only the orientation may differ from
    // 1.
    if (!shaping.fit && shaping.rules.scalePercent == 0)
        return target;
    const int upWidth = uprightWidth(source.width(), source.height(), target.orientation);
    const int upHeight = uprightHeight(source.width(), source.height(), target.orientation);
    TargetSize sized{width, height};
    // The shrinkOnly check comes first, then a percentage, which wins over fit, and only then
    // fitting by the named sides.
    if (keepsOwnSize(upWidth, upHeight, width, height, shaping.rules))
        sized = {upWidth, upHeight};
    else if (shaping.rules.scalePercent > 0)
        sized = scaledByPercent(upWidth, upHeight, shaping.rules.scalePercent);
    else
        sized = fitWithinSides(upWidth, upHeight, width, height, shaping.rules.sides);
    target.width = sized.width;
    target.height = sized.height;
    return target;
}

} // namespace pixalune

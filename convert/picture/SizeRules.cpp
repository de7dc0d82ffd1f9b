// SPDX-License-Identifier: GPL-3.0-or-later
#include "SizeRules.h"

#include "Shaping.h"

#include <algorithm>

namespace pixalune {

// Adding of before dividing by 2·of rounds halves up: 3000·800/4000 gives 600 exactly, and
// 333·50/100 = 166.5 becomes 167. A result of 0, such as 1·10/100, becomes 1. Products are taken
// in 64 bits, and of must be above 0.
int roundedSide(std::int64_t part, std::int64_t whole, std::int64_t of)
{
    return int(std::max<std::int64_t>(1, (2 * part * whole + of) / (2 * of)));
}

TargetSize scaledByPercent(int width, int height, int percent)
{
    return {roundedSide(width, percent, 100), roundedSide(height, percent, 100)};
}

TargetSize fitWithinSides(int width, int height, int boxWidth, int boxHeight, FitSides sides)
{
    if (width < 1 || height < 1 || boxWidth < 1 || boxHeight < 1)
        return {boxWidth, boxHeight};
    switch (sides) {
    case FitSides::WidthOnly:
        // Only the width bounds the picture here: the height follows the picture's shape even
        // beyond boxHeight.
        return {boxWidth, roundedSide(height, boxWidth, width)};
    case FitSides::HeightOnly:
        return {roundedSide(width, boxHeight, height), boxHeight};
    case FitSides::Both:
        break;
    }
    return fitWithin(width, height, boxWidth, boxHeight);
}

bool keepsOwnSize(int width, int height, int boxWidth, int boxHeight, const SizeRules &rules)
{
    if (!rules.shrinkOnly || width < 1 || height < 1)
        return false;
    // A percentage decides alone, and the sides are not looked at.
    if (rules.scalePercent > 0)
        return rules.scalePercent >= 100;
    switch (rules.sides) {
    case FitSides::WidthOnly:
        return width <= boxWidth;
    case FitSides::HeightOnly:
        return height <= boxHeight;
    case FitSides::Both:
        break;
    }
    return width <= boxWidth && height <= boxHeight;
}

} // namespace pixalune

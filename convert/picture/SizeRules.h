// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The rules beyond filling or fitting the target size that a batch run may
// size a picture by: a percentage of its own size, one side of the target
// with the other following the picture's shape, and never enlarging.

#include <cstdint>

namespace pixalune {

// Which sides of the target size bound a fitted picture.
enum class FitSides { Both, WidthOnly, HeightOnly };

struct SizeRules {
    FitSides sides = FitSides::Both;
    // Above 0: each side this percent of the picture's, the target size
    // left aside.
    int scalePercent = 0;
    // A picture that the rule would enlarge keeps its own size.
    bool shrinkOnly = false;

    bool operator==(const SizeRules &) const = default;
};

// The bound on scalePercent: at most four times a side, where the
// encoder's 65500 still takes any picture of up to 16375 a side.
inline constexpr int kLargestScalePercent = 400;

struct TargetSize;

// part x whole / of, to the nearest integer, halves up; at least 1.
int roundedSide(std::int64_t part, std::int64_t whole, std::int64_t of);

// A width x height picture at percent of its size, each side rounded to
// the nearest pixel (halves up), never below 1.
TargetSize scaledByPercent(int width, int height, int percent);

// A width x height picture fitted as fitWithin() fits it, bounded by the
// sides named alone: with one side the other is the picture's scaled by
// the same ratio, however large.
TargetSize fitWithinSides(int width, int height, int boxWidth, int boxHeight, FitSides sides);

// Whether rules would leave a width x height picture no larger than it
// is by keeping its size: it fits the bounding sides, or the percentage is
// 100 or more.
bool keepsOwnSize(int width, int height, int boxWidth, int boxHeight, const SizeRules &rules);

} // namespace pixalune

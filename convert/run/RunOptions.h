// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// What a run does beyond what the window's controls set, each only when a
// batch run asks for it by name; the window's own run has none of them.

#include "ColourAndMetadata.h"
#include "Shaping.h"

namespace pixalune {

struct RunOptions {
    // A file that fails is reported and the run goes on with the next one.
    bool keepGoing = false;
    // Outputs below the destination where their sources lie below the
    // source folder.
    bool keepFolders = false;
    // Each output with its source's modification time.
    bool keepDates = false;
    // A picture is turned upright by its Exif orientation before it is
    // stretched, and the target size is that of the upright picture.
    bool autoOrient = false;
    // The target is the largest size within the target size that keeps
    // the picture's shape (Shaping.h).
    bool fit = false;
    // The source's ICC profile, Exif, XMP, IPTC and comments go into the
    // output (ColourAndMetadata.h).
    bool keepMetadata = false;
    // A picture whose profile is not sRGB is converted to sRGB.
    bool toSrgb = false;
    // With fit, the sides of the target size that bound it: one alone lets
    // the other follow the picture's shape.
    FitSides sides = FitSides::Both;
    // Above 0: each side this percent of the picture's, the target size
    // left aside.
    int scalePercent = 0;
    // A picture that fitting or scaling would enlarge keeps its own size.
    bool shrinkOnly = false;
    // Progressive output, and a limit on each output's size (JpegEncoding.h).
    bool progressive = false;
    std::uint64_t maxBytes = 0;
    // Pixels are taken by the smooth filter (SmoothFilter.h), not point
    // sampled.
    bool smooth = false;

    Shaping shaping() const
    {
        return {.autoOrient = autoOrient,
                .fit = fit,
                .rules = {.sides = sides, .scalePercent = scalePercent, .shrinkOnly = shrinkOnly},
                .encoding = {.progressive = progressive, .maxBytes = maxBytes},
                .smooth = smooth};
    }
    ColourAndMetadata extras() const { return {.keepMetadata = keepMetadata, .toSrgb = toSrgb}; }
};

} // namespace pixalune

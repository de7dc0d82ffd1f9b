// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// What a run does beyond what the window's controls set, each only when a
// batch run asks for it by name; the window's own run has none of them.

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
    // Pixels are taken by the smooth filter (SmoothFilter.h), not point
    // sampled.
    bool smooth = false;

    Shaping shaping() const { return {.autoOrient = autoOrient, .fit = fit, .smooth = smooth}; }
};

} // namespace pixalune

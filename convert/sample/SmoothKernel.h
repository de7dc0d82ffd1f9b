// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The weights of the smooth filter along one side of a picture. Reducing,
// a Lanczos-3 windowed sinc stretched by the reduction, so that detail
// finer than the target can hold turns to its average while coarser detail
// keeps its contrast. Enlarging (or keeping the size), bilinear: a sinc
// enlarged rings around every sharp edge, which the target then shows as
// halos, where bilinear never overshoots and keeps a side of the same size
// exactly as it was.

#include <cstdint>
#include <vector>

namespace pixalune {

// Fixed point: the weights of one target pixel sum to exactly 1 << kWeightBits.
constexpr int kWeightBits = 14;

struct SmoothTaps {
    int taps = 0;                      // weights per target pixel, the most any takes
    std::vector<int> first;            // for each target pixel, the first source pixel it takes
    std::vector<int> count;            // how many it takes, at most taps
    std::vector<std::int16_t> weights; // taps per target pixel, zero beyond count
};

// The centre of target pixel i, in source pixels: (i + 0.5) · extent / dst
// − 0.5. extent is the side the source stands for, in its own pixels; it
// is src unless the source was itself reduced from a side that did not
// divide evenly (a DCT-scaled decoding's last pixel covers less).
double smoothCentre(int i, double extent, int dst);

// The kernel's value at distance x (source pixels) for a side of extent
// source pixels onto dst: Lanczos-3 stretched when reducing, else bilinear.
// Its support is smoothSupport(extent, dst) either side.
double smoothKernel(double x, double extent, int dst);
double smoothSupport(double extent, int dst);

// For a side of src pixels standing for extent onto dst pixels (all at
// least 1). Taps beyond the source's ends are left out and the rest
// weighed up to a whole, so that a flat picture stays flat to its edges.
SmoothTaps smoothTaps(int src, double extent, int dst);

} // namespace pixalune

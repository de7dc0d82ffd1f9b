// SPDX-License-Identifier: GPL-3.0-or-later
#include "SmoothKernel.h"

#include <algorithm>
#include <cmath>

namespace pixalune {

namespace {

// Three lobes either side of the centre.
constexpr double kLobes = 3;

double sinc(double x)
{
    // The limit of sin(πx)/(πx) at 0, which the division itself cannot give.
    if (x == 0)
        return 1;
    const double px = M_PI * x;
    return std::sin(px) / px;
}

// Equal sizes count as not reducing, so they take the bilinear branch.
bool reduces(double extent, int dst) { return double(dst) < extent; }

} // namespace

// A side of extent 4 onto 2 puts target pixel 0 at 0.5 × 2 − 0.5 = 0.5, midway between source
// pixels 0 and 1.
double smoothCentre(int i, double extent, int dst) { return (i + 0.5) * extent / dst - 0.5; }

// Reducing 6 onto 2 stretches the 3 lobes to 9 source pixels either side. Bilinear reaches 1.
double smoothSupport(double extent, int dst) { return reduces(extent, dst) ? kLobes * extent / dst : 1.0; }

double smoothKernel(double x, double extent, int dst)
{
    if (!reduces(extent, dst)) {
        const double a = std::abs(x);
        return a < 1 ? 1 - a : 0;
    }
    // Measured in target pixels, so the lobes widen with the reduction.
    const double t = x * dst / extent;
    if (std::abs(t) >= kLobes)
        return 0;
    return sinc(t) * sinc(t / kLobes);
}

SmoothTaps smoothTaps(int src, double extent, int dst)
{
    SmoothTaps out;
    const double support = smoothSupport(extent, dst);
    // A support of 1 gives 3 taps; a support of 9 gives 19, or src if that is fewer.
    out.taps = std::min(src, int(std::ceil(2 * support)) + 1);
    out.first.resize(std::size_t(dst));
    out.count.resize(std::size_t(dst));
    out.weights.assign(std::size_t(dst) * std::size_t(out.taps), 0);
    std::vector<double> w(std::size_t(out.taps));
    for (int i = 0; i < dst; ++i) {
        const double centre = smoothCentre(i, extent, dst);
        // Every source pixel strictly inside the support, within the source.
        int lo = int(std::floor(centre - support)) + 1;
        int hi = int(std::ceil(centre + support)) - 1;
        lo = std::max(lo, 0);
        hi = std::min(hi, src - 1);
        // A span wider than taps keeps only its first taps pixels.
        if (hi - lo + 1 > out.taps)
            hi = lo + out.taps - 1;
        double sum = 0;
        for (int s = lo; s <= hi; ++s)
            sum += w[std::size_t(s - lo)] = smoothKernel(s - centre, extent, dst);
        // Also taken where the weights cancel to a zero sum, so the division below never divides
        // by zero.
        if (hi < lo || sum == 0) {
            // A centre beyond the last pixel: the nearest one.
            lo = hi = std::clamp(int(std::lround(centre)), 0, src - 1);
            w[0] = sum = 1;
        }
        const int n = hi - lo + 1;
        std::int16_t *into = out.weights.data() + std::size_t(i) * std::size_t(out.taps);
        int total = 0, largest = 0;
        for (int k = 0; k < n; ++k) {
            // Each weight is normalised so all of them sum to 1, then scaled to 14 bits: two equal
            // taps give 8192 each.
            into[k] = std::int16_t(std::lround(w[std::size_t(k)] / sum * (1 << kWeightBits)));
            total += into[k];
            if (into[k] > into[largest])
                largest = k;
        }
        // The rounding's rest goes to the largest weight, so that the sum
        // is exact and a flat picture comes out the very same grey.
        into[largest] = std::int16_t(into[largest] + ((1 << kWeightBits) - total));
        out.first[std::size_t(i)] = lo;
        out.count[std::size_t(i)] = n;
    }
    return out;
}

} // namespace pixalune

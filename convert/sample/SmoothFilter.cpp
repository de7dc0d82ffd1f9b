// SPDX-License-Identifier: GPL-3.0-or-later
#include "SmoothFilter.h"

#include <algorithm>
#include <cmath>

namespace pixalune {

namespace {

// The vertical pass keeps 6 bits below an 8-bit level: with Lanczos' lobes
// a level of up to about 1.3 x 255, which fits 16 bits with room, and the
// rounding of the first pass stays far below a level of the output.
constexpr int kMiddleBits = 6;

// Gives the same count as smoothTaps' taps (twice the support rounded up, plus one, at most the
// source's height) without building the weights, so heldBytes can size a filter cheaply.
int ringRowsFor(int srcHeight, double extentHeight, int dstHeight)
{
    return std::min(srcHeight, int(std::ceil(2 * smoothSupport(extentHeight, dstHeight))) + 1);
}

} // namespace

SmoothFilter::SmoothFilter(int srcWidth, int srcHeight, double extentWidth, double extentHeight, int dstWidth,
                           int dstHeight, int channels)
    : srcWidth_(srcWidth), dstWidth_(dstWidth), dstHeight_(dstHeight), channels_(channels),
      horizontal_(smoothTaps(srcWidth, extentWidth, dstWidth)),
      vertical_(smoothTaps(srcHeight, extentHeight, dstHeight))
{
    // One ring slot per vertical tap. A target row's taps are consecutive source rows, so they
    // fall in distinct slots. As long as rowIn follows each new row, no target row still waiting
    // needs the row that a new one overwrites.
    ringRows_ = vertical_.taps;
    rowsNeeded_ = lastRowOf(dstHeight - 1) + 1;
    rowBytes_ = std::size_t(srcWidth) * std::size_t(channels);
    ring_.resize(std::size_t(ringRows_) * rowBytes_);
    // One 32-bit vertical sum and one 16-bit rounded level for each byte of a source row.
    sums_.resize(rowBytes_);
    columns_.resize(rowBytes_);
    out_.resize(std::size_t(dstWidth) * std::size_t(channels));
}

std::uint64_t SmoothFilter::heldBytes(int srcWidth, int srcHeight, double extentHeight, int dstWidth, int dstHeight,
                                      int channels)
{
    // Negative sizes count as zero, and every product is taken in 64 bits.
    const std::uint64_t row = std::uint64_t(std::max(srcWidth, 0)) * std::uint64_t(channels);
    const std::uint64_t rows = std::uint64_t(std::max(ringRowsFor(srcHeight, extentHeight, dstHeight), 1));
    // Taps of a side are at most its source pixels: 2 bytes each and two
    // ints a target pixel, along both sides.
    const std::uint64_t weights =
        (std::uint64_t(std::max(srcWidth, 0)) * 2 + 8) * std::uint64_t(std::max(dstWidth, 0)) +
        (std::uint64_t(rows) * 2 + 8) * std::uint64_t(std::max(dstHeight, 0));
    // The ring comes first, then per source byte a 4-byte sum and a 2-byte middle level, then the
    // output row and the weights.
    return rows * row + row * (4 + 2) + std::uint64_t(std::max(dstWidth, 0)) * std::uint64_t(channels) + weights;
}

void SmoothFilter::makeRow(int targetRow)
{
    const std::size_t n = rowBytes_;
    // This target row's taps are source rows first to first + count - 1, all of them still in the
    // ring when rowIn calls this.
    const int first = vertical_.first[std::size_t(targetRow)];
    const int count = vertical_.count[std::size_t(targetRow)];
    const std::int16_t *vw = vertical_.weights.data() + std::size_t(targetRow) * std::size_t(vertical_.taps);
    std::int32_t *sums = sums_.data();
    {
        // The first tap sets the sums rather than adding to them, so no clearing pass is needed.
        const std::uint8_t *row = slotFor(first);
        const std::int32_t w = vw[0];
        for (std::size_t x = 0; x < n; ++x)
            sums[x] = w * row[x];
    }
    for (int k = 1; k < count; ++k) {
        const std::uint8_t *row = slotFor(first + k);
        const std::int32_t w = vw[k];
        for (std::size_t x = 0; x < n; ++x)
            sums[x] += w * row[x];
    }
    // Weights carry 14 fractional bits, and shifting by 8 with rounding keeps 6 of them. A flat
    // row of 200 sums to 200 << 14 = 3276800, which becomes 12800, that is 200 << 6.
    constexpr int kShift = kWeightBits - kMiddleBits;
    std::int16_t *middle = columns_.data();
    for (std::size_t x = 0; x < n; ++x)
        middle[x] = std::int16_t(std::clamp((sums[x] + (1 << (kShift - 1))) >> kShift, -32768, 32767));

    // The horizontal sum has 14 + 6 = 20 fractional bits, and all of them are dropped. 12800
    // weighed to a whole is 209715200; adding half and shifting by 20 gives back 200.
    constexpr int kOutShift = kWeightBits + kMiddleBits;
    constexpr std::int32_t kHalf = 1 << (kOutShift - 1);
    // Negative results of the lobes clamp to 0, and overshoots clamp to 255.
    const auto level = [](std::int32_t sum) { return std::uint8_t(std::clamp((sum + kHalf) >> kOutShift, 0, 255)); };
    const int taps = horizontal_.taps;
    std::uint8_t *out = out_.data();
    if (channels_ == 1) {
        for (int x = 0; x < dstWidth_; ++x) {
            const std::int16_t *hw = horizontal_.weights.data() + std::size_t(x) * std::size_t(taps);
            // For grey, first is also a byte offset into the middle row.
            const std::int16_t *in = middle + horizontal_.first[std::size_t(x)];
            std::int32_t sum = 0;
            for (int k = 0, c = horizontal_.count[std::size_t(x)]; k < c; ++k)
                sum += std::int32_t(hw[k]) * in[k];
            out[x] = level(sum);
        }
        return;
    }
    for (int x = 0; x < dstWidth_; ++x, out += 3) {
        const std::int16_t *hw = horizontal_.weights.data() + std::size_t(x) * std::size_t(taps);
        // RGB pixels are three levels apart, so both the start and each step move by 3.
        const std::int16_t *in = middle + std::size_t(horizontal_.first[std::size_t(x)]) * 3;
        std::int32_t r = 0, g = 0, b = 0;
        for (int k = 0, c = horizontal_.count[std::size_t(x)]; k < c; ++k, in += 3) {
            const std::int32_t w = hw[k];
            r += w * in[0];
            g += w * in[1];
            b += w * in[2];
        }
        out[0] = level(r);
        out[1] = level(g);
        out[2] = level(b);
    }
}

} // namespace pixalune

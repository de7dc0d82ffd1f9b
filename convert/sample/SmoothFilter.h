// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The smooth filter over a picture that comes a row at a time, from the
// top: each target row is made as soon as the last source row it takes
// has come, so that only as many source rows are held as one target row's
// vertical weights reach over. Columns first, then rows: the vertical pass
// runs along whole rows, the cheap way, over every source column, and the
// horizontal pass, which gathers, only over the target's rows.
//
// Fixed point throughout, with the same sums whatever order the rows and
// pixels come in, so that the result is the same bytes on every path.

#include "SmoothKernel.h"

#include <cstdint>
#include <vector>

namespace pixalune {

class SmoothFilter {
public:
    // A source of srcWidth x srcHeight pixels, standing for extentWidth x
    // extentHeight (SmoothKernel.h), onto dstWidth x dstHeight, each pixel
    // channels bytes (1 gray, 3 RGB). May throw std::bad_alloc.
    SmoothFilter(int srcWidth, int srcHeight, double extentWidth, double extentHeight, int dstWidth, int dstHeight,
                 int channels);

    // What one holds, without making one: its source rows, the vertical
    // pass's sums and the weights.
    static std::uint64_t heldBytes(int srcWidth, int srcHeight, double extentHeight, int dstWidth, int dstHeight,
                                   int channels);

    // How many source rows from the top the target takes; the rows below
    // need not be decoded.
    int sourceRowsNeeded() const { return rowsNeeded_; }

    // Where source row y (taken in order, from 0) is to be put: srcWidth x
    // channels bytes.
    std::uint8_t *slotFor(int y) { return ring_.data() + std::size_t(y % ringRows_) * rowBytes_; }

    // Source row y is in its slot: every target row it completes is made
    // and handed to hand(targetRow, pixels), dstWidth x channels bytes, in
    // order. Allocates nothing.
    template <class Emit> void rowIn(int y, Emit &&hand)
    {
        while (next_ < dstHeight_ && lastRowOf(next_) <= y) {
            makeRow(next_);
            hand(next_, out_.data());
            ++next_;
        }
    }

private:
    int lastRowOf(int targetRow) const
    {
        return vertical_.first[std::size_t(targetRow)] + vertical_.count[std::size_t(targetRow)] - 1;
    }
    void makeRow(int targetRow);

    int srcWidth_, dstWidth_, dstHeight_, channels_;
    SmoothTaps horizontal_, vertical_;
    int ringRows_ = 0;
    int rowsNeeded_ = 0;
    std::size_t rowBytes_ = 0;
    int next_ = 0;
    std::vector<std::uint8_t> ring_;
    std::vector<std::int32_t> sums_;
    std::vector<std::int16_t> columns_; // the vertical pass, 6 bits below the point
    std::vector<std::uint8_t> out_;
};

} // namespace pixalune

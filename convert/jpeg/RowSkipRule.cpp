// SPDX-License-Identifier: GPL-3.0-or-later
#include "RowSkipRule.h"

#include <algorithm>

namespace pixalune {

// With libjpeg-turbo 2.1 and 3.x, skipping gives the rows of a full
// decoding for components that are not stretched vertically and for those
// its fancy upsampling doubles, but rows that the plain upsampler repeats
// (3 or 4 times, or twice beside a 4-fold width) come out of a skip as
// other rows. Floyd-Steinberg carries each row's error into the next, and
// a skipped row would pass none on, so a dithered picture never skips.
// A lossless file (libjpeg-turbo 3.x reads those) has single samples for
// blocks, and jpeg_skip_scanlines refuses it as not implemented: its rows
// are all read, so that it converts at every target as at one that takes
// every row. The tests hold each kind to this.
bool skippingIsExact(const jpeg_decompress_struct &cinfo)
{
    if (cinfo.quantize_colors)
        return false;
    // A decoding at full scale works in blocks of DCTSIZE samples, a
    // lossless one in single samples.
    if (cinfo.min_DCT_scaled_size != DCTSIZE)
        return false;
    for (int c = 0; c < cinfo.num_components; ++c) {
        const jpeg_component_info &comp = cinfo.comp_info[c];
        const int vertical = cinfo.max_v_samp_factor / std::max(comp.v_samp_factor, 1);
        const int horizontal = cinfo.max_h_samp_factor / std::max(comp.h_samp_factor, 1);
        if (vertical == 1)
            continue;
        const bool fancy = vertical == 2 && horizontal <= 2 && comp.downsampled_width > 2;
        if (!fancy)
            return false;
    }
    return true;
}

} // namespace pixalune

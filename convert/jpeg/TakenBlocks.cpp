// SPDX-License-Identifier: GPL-3.0-or-later
// Reducing a wide picture to a narrow target leaves most blocks of each
// row untaken, and their inverse DCT is most of a decoding's work. The
// public API has no way to pass over them (jpeg_crop_scanline keeps one
// span, not the scattered columns point sampling takes), so this wraps the
// library's inverse DCT method, which only its private header, jpegint.h,
// describes. That header is not installed everywhere (Debian dropped it
// with libjpeg-turbo 3.1.3) and may change in any release, so:
//
//  - CMake builds this file only where jpegint.h is present and the
//    library is a version this wrapping has been proven on
//    (convert/jpeg/CMakeLists.txt keeps the list), and never with
//    -DPIXALUNE_JPEG_HOOK=OFF;
//  - at run time it is used only after a first decoding through it gave
//    every pixel that the same decoding without it gives (SampledDecode.cpp),
//    as the library found at run time may be another than the one built
//    against;
//  - everywhere else every block of a taken row is transformed, which
//    gives the same bytes, only slower.
#include "TakenBlocks.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

#include <jpegint.h>

namespace pixalune {

namespace {

// Kept in the library's image pool and found again through client_data,
// which nothing else of a sampled decoding uses.
struct TakenBlocks {
    // For each component, its blocks in a row, 1 for those a taken pixel
    // depends on, and the library's own inverse DCT.
    const std::uint8_t *taken[MAX_COMPONENTS];
    std::size_t blocksInRow[MAX_COMPONENTS];
    inverse_DCT_method_ptr inverseDct[MAX_COMPONENTS];
};

// The library calls the inverse DCT block by block, with the block's first
// column in its component; a block no taken pixel depends on is left as
// the buffer had it, since nothing taken is made from it.
void inverseDctWhereTaken(j_decompress_ptr cinfo, jpeg_component_info *comp, JCOEFPTR coefficients,
                          JSAMPARRAY output, JDIMENSION column)
{
    const auto *blocks = static_cast<const TakenBlocks *>(cinfo->client_data);
    const int c = comp->component_index;
    const std::size_t block = column / JDIMENSION(std::max(comp->DCT_scaled_size, 1));
    if (block < blocks->blocksInRow[c] && !blocks->taken[c][block])
        return;
    blocks->inverseDct[c](cinfo, comp, coefficients, output, column);
}

} // namespace

// Every taken pixel is the one the full decoding gives: the rest is the
// same arithmetic on the same coefficients. Each colour is made from its
// own pixel alone, but an upsampled component's pixel also from its
// neighbours on either side, which are taken along. Not for the dithering
// quantiser, whose error runs along the row from every pixel into the
// next, nor for anything but 8-bit blocks of DCTSIZE samples.
bool transformOnlyTakenBlocks(jpeg_decompress_struct &cinfo, const std::size_t *columns, int width,
                              std::size_t channels)
{
    if (cinfo.quantize_colors || cinfo.data_precision != 8 || cinfo.min_DCT_scaled_size != DCTSIZE || !cinfo.idct)
        return false;
    const auto common = reinterpret_cast<j_common_ptr>(&cinfo);
    TakenBlocks *state = nullptr;
    for (int c = 0; c < cinfo.num_components; ++c) {
        const jpeg_component_info &comp = cinfo.comp_info[c];
        const int stretch = cinfo.max_h_samp_factor / std::max(comp.h_samp_factor, 1);
        const auto blockWidth = JDIMENSION(std::max(comp.DCT_scaled_size, 1));
        const std::size_t blocks = comp.width_in_blocks;
        auto *taken = static_cast<std::uint8_t *>((*cinfo.mem->alloc_small)(common, JPOOL_IMAGE, blocks));
        std::memset(taken, 0, blocks);
        const JDIMENSION last = std::max<JDIMENSION>(comp.downsampled_width, 1) - 1;
        const int reach = stretch > 1 ? 1 : 0;
        for (int x = 0; x < width; ++x) {
            const auto at = JDIMENSION(columns[x] / channels) / JDIMENSION(stretch);
            const JDIMENSION from = at >= JDIMENSION(reach) ? at - JDIMENSION(reach) : 0;
            const JDIMENSION to = std::min(at + JDIMENSION(reach), last);
            for (JDIMENSION column = from; column <= to; ++column)
                if (column / blockWidth < blocks)
                    taken[column / blockWidth] = 1;
        }
        // Where every block is taken, as at most targets, the library's own
        // method is called directly.
        if (std::find(taken, taken + blocks, 0) == taken + blocks || !cinfo.idct->inverse_DCT[c])
            continue;
        if (!state) {
            state = static_cast<TakenBlocks *>((*cinfo.mem->alloc_small)(common, JPOOL_IMAGE, sizeof(TakenBlocks)));
            *state = TakenBlocks{};
            cinfo.client_data = state;
        }
        state->taken[c] = taken;
        state->blocksInRow[c] = blocks;
        state->inverseDct[c] = cinfo.idct->inverse_DCT[c];
        cinfo.idct->inverse_DCT[c] = inverseDctWhereTaken;
    }
    return state != nullptr;
}

} // namespace pixalune

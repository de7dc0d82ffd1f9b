// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The room's own: what every decoding does before its first row, and the
// colour turn a CMYK row takes after it.

#include "DecodeGuards.h"

namespace pixalune {

// What a smooth decoding asks of the library instead of the full picture:
// the picture reduced in the DCT domain to scaleNum / 8 of its sides, and
// gray in all its 256 levels, since the filter after it averages and
// needs no palette.
struct SmoothOutput {
    unsigned scaleNum = 8;
};

// The output every decoding asks for; after the header. True for a CMYK
// or YCCK source, which comes out in four channels to be turned into RGB.
bool configureOutput(jpeg_decompress_struct &cinfo, const SmoothOutput *smooth = nullptr);

// The header, the output settings, the guards, jpeg_start_decompress.
// Called under its caller's setjmp, so it holds nothing a jump would skip.
// Ok once the library has started decompressing.
CodecStatus startDecoding(jpeg_decompress_struct &cinfo, DecodeWatch &watch, const std::uint8_t *data,
                          std::size_t size, const std::atomic<bool> *abandon, bool sampled,
                          const SmoothOutput *smooth = nullptr);

// Adobe writes inverted CMYK, as nearly every such file is: a stored value
// of 255 means no ink, so red is C·K scaled.
inline std::uint8_t mulDiv255(unsigned a, unsigned b) { return std::uint8_t((a * b + 127) / 255); }
inline void cmykToRgb(const std::uint8_t *in, std::uint8_t *out)
{
    out[0] = mulDiv255(in[0], in[3]);
    out[1] = mulDiv255(in[1], in[3]);
    out[2] = mulDiv255(in[2], in[3]);
}

} // namespace pixalune

// SPDX-License-Identifier: GPL-3.0-or-later
#include "DecodeStart.h"

namespace pixalune {

namespace {

constexpr int kGrayLevels = 236;

} // namespace

bool configureOutput(jpeg_decompress_struct &cinfo, const SmoothOutput *smooth)
{
    cinfo.dct_method = JDCT_FLOAT;
    const bool cmyk = cinfo.jpeg_color_space == JCS_CMYK || cinfo.jpeg_color_space == JCS_YCCK;
    if (cinfo.num_components == 1) {
        cinfo.out_color_space = JCS_GRAYSCALE;
        cinfo.quantize_colors = TRUE;
        cinfo.desired_number_of_colors = kGrayLevels;
        cinfo.dither_mode = JDITHER_FS;
        cinfo.two_pass_quantize = FALSE;
    } else if (cmyk) {
        cinfo.out_color_space = JCS_CMYK;
    } else {
        cinfo.out_color_space = JCS_RGB;
    }
    if (smooth) {
        cinfo.quantize_colors = FALSE;
        cinfo.scale_num = smooth->scaleNum;
        cinfo.scale_denom = 8;
    }
    jpeg_calc_output_dimensions(&cinfo);
    return cmyk;
}

CodecStatus startDecoding(jpeg_decompress_struct &cinfo, DecodeWatch &watch, const std::uint8_t *data,
                          std::size_t size, const std::atomic<bool> *abandon, bool sampled,
                          const SmoothOutput *smooth)
{
    watchDecoding(cinfo, watch, data, size, abandon);
    jpeg_mem_src(&cinfo, data, static_cast<unsigned long>(size));
    jpeg_read_header(&cinfo, TRUE);
    configureOutput(cinfo, smooth);
    const CodecStatus guarded = guardBeforeStart(cinfo, watch, sampled);
    if (!guarded.ok())
        return guarded;
    jpeg_start_decompress(&cinfo);
    return {};
}

} // namespace pixalune

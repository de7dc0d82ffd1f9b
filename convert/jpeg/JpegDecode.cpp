// SPDX-License-Identifier: GPL-3.0-or-later
// The header and the whole picture; the sampled decoding is in
// SampledDecode.cpp.
#include "JpegDecode.h"

#include "DecodeStart.h"
#include "LibjpegError.h"

namespace pixalune {

CodecStatus readJpegHeader(const std::uint8_t *data, std::size_t size, JpegHeader &header)
{
    jpeg_decompress_struct cinfo;
    JumpingErrorManager err;
    cinfo.err = &err.pub;
    installErrorManager(err);
    if (setjmp(err.jump)) {
        jpeg_destroy_decompress(&cinfo);
        return libraryFailure(err);
    }
    jpeg_create_decompress(&cinfo);
    jpeg_mem_src(&cinfo, data, static_cast<unsigned long>(size));
    jpeg_read_header(&cinfo, TRUE);
    header.width = int(cinfo.image_width);
    header.height = int(cinfo.image_height);
    header.components = cinfo.num_components;
    configureOutput(cinfo);
    header.decodeBytes = decodingNeeds(cinfo);
    header.sampleBytes = samplingNeeds(cinfo);
    jpeg_destroy_decompress(&cinfo);
    return {};
}

CodecStatus decodeJpeg(const std::uint8_t *data, std::size_t size, PixelImage &image,
                       const std::atomic<bool> *abandon)
{
    jpeg_decompress_struct cinfo;
    JumpingErrorManager err;
    cinfo.err = &err.pub;
    installErrorManager(err);
    if (setjmp(err.jump)) {
        jpeg_destroy_decompress(&cinfo);
        image.pixels.reset();
        return libraryFailure(err);
    }
    jpeg_create_decompress(&cinfo);
    DecodeWatch watch{};
    const CodecStatus started = startDecoding(cinfo, watch, data, size, abandon, false);
    if (!started.ok()) {
        jpeg_destroy_decompress(&cinfo);
        return started;
    }
    const bool cmyk = cinfo.out_color_space == JCS_CMYK;
    const bool gray = cinfo.num_components == 1;

    image.width = int(cinfo.output_width);
    image.height = int(cinfo.output_height);
    image.format = gray ? PixelFormat::GrayIndexed : PixelFormat::Rgb;
    const int channels = gray ? 1 : 3;
    image.stride = std::size_t(cinfo.output_width) * std::size_t(channels);
    image.pixels = allocatePixels(pixelBytes(cinfo.output_width, cinfo.output_height, std::uint64_t(channels)));
    if (!image.pixels) {
        jpeg_destroy_decompress(&cinfo);
        return {CodecStatus::NoMemory, 0};
    }
    if (gray) {
        image.paletteSize = cinfo.actual_number_of_colors;
        for (int i = 0; i < cinfo.actual_number_of_colors; ++i) {
            const std::uint8_t level = cinfo.colormap[0][i];
            image.palette[std::size_t(i)] = {level, level, level};
        }
    }

    // CMYK rows pass through a library-owned scratch row, freed with the struct.
    JSAMPARRAY cmykRow = cmyk ? (*cinfo.mem->alloc_sarray)(reinterpret_cast<j_common_ptr>(&cinfo), JPOOL_IMAGE,
                                                           cinfo.output_width * 4, 1)
                              : nullptr;
    while (cinfo.output_scanline < cinfo.output_height) {
        std::uint8_t *target = image.pixels.get() + std::size_t(cinfo.output_scanline) * image.stride;
        if (!cmyk) {
            JSAMPROW rows[1] = {target};
            jpeg_read_scanlines(&cinfo, rows, 1);
            continue;
        }
        jpeg_read_scanlines(&cinfo, cmykRow, 1);
        const std::uint8_t *in = cmykRow[0];
        for (JDIMENSION x = 0; x < cinfo.output_width; ++x, in += 4, target += 3)
            cmykToRgb(in, target);
    }
    // No jpeg_finish_decompress: every row is out, and whatever follows the
    // last scan cannot change a pixel, only turn a good picture into an error.
    jpeg_destroy_decompress(&cinfo);
    return {};
}

} // namespace pixalune

// SPDX-License-Identifier: GPL-3.0-or-later
#include "JpegDecode.h"

#include "DecodeStart.h"
#include "JpegEncode.h"
#include "LibjpegError.h"
#include "PointSample.h"
#include "RowSkipRule.h"
#include "TakenBlocks.h"

#include <cstring>

namespace pixalune {

namespace {

// The sampled decoding, with the taken-blocks hook or without it;
// *hooked tells whether the hook was put in.
CodecStatus sampleRows(const std::uint8_t *data, std::size_t size, std::uint8_t *target, int width, int height,
                       std::size_t stride, const std::atomic<bool> *abandon, RowSkipping skipping, bool hook,
                       bool *hooked = nullptr)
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
    DecodeWatch watch{};
    const CodecStatus started = startDecoding(cinfo, watch, data, size, abandon, true);
    if (!started.ok() || width < 1 || height < 1) {
        jpeg_destroy_decompress(&cinfo);
        return started;
    }
    const bool cmyk = cinfo.out_color_space == JCS_CMYK;
    const bool gray = cinfo.num_components == 1;
    const JDIMENSION sourceWidth = cinfo.output_width;
    const JDIMENSION sourceHeight = cinfo.output_height;
    const std::size_t channels = std::size_t(cinfo.output_components);
    // Library-owned, freed with the struct on every way out.
    const auto common = reinterpret_cast<j_common_ptr>(&cinfo);
    auto *columns = static_cast<std::size_t *>(
        (*cinfo.mem->alloc_large)(common, JPOOL_IMAGE, sizeof(std::size_t) * std::size_t(width)));
    for (int x = 0; x < width; ++x)
        columns[x] = std::size_t(pointSampleIndex(x, sourceWidth, width)) * channels;
    JSAMPARRAY row = (*cinfo.mem->alloc_sarray)(common, JPOOL_IMAGE, sourceWidth * JDIMENSION(channels), 1);
    // Where skipping is not exact, every row up to the last one taken is
    // decoded; rows after it never are.
    const bool maySkip = skipping == RowSkipping::WhereExact && skippingIsExact(cinfo);
    const bool inPlace = hook && transformOnlyTakenBlocks(cinfo, columns, width, channels);
    if (hooked)
        *hooked = inPlace;

    for (int y = 0; y < height;) {
        const auto wanted = JDIMENSION(pointSampleIndex(y, sourceHeight, height));
        if (maySkip && cinfo.output_scanline < wanted)
            jpeg_skip_scanlines(&cinfo, wanted - cinfo.output_scanline);
        while (cinfo.output_scanline < wanted)
            jpeg_read_scanlines(&cinfo, row, 1);
        jpeg_read_scanlines(&cinfo, row, 1);
        const std::uint8_t *in = row[0];
        std::uint8_t *out = target + std::size_t(y) * stride;
        if (gray) {
            for (int x = 0; x < width; ++x, out += 3)
                out[0] = out[1] = out[2] = cinfo.colormap[0][in[columns[x]]];
        } else if (cmyk) {
            for (int x = 0; x < width; ++x, out += 3)
                cmykToRgb(in + columns[x], out);
        } else {
            for (int x = 0; x < width; ++x, out += 3) {
                const std::uint8_t *p = in + columns[x];
                out[0] = p[0];
                out[1] = p[1];
                out[2] = p[2];
            }
        }
        // Enlarging takes a source row more than once.
        const std::uint8_t *taken = target + std::size_t(y) * stride;
        for (++y; y < height && JDIMENSION(pointSampleIndex(y, sourceHeight, height)) == wanted; ++y)
            std::memcpy(target + std::size_t(y) * stride, taken, std::size_t(width) * 3);
    }
    // Neither the rows below the last one taken nor what follows them can
    // change a pixel of the target.
    jpeg_destroy_decompress(&cinfo);
    return {};
}

#ifdef PIXALUNE_JPEG_HOOK
// Whether the hook gives here, with the library found at run time, every
// pixel that the same decoding without it gives: a picture of 4:2:0
// colour, sampled onto a target that leaves most of its blocks untaken,
// decoded both ways once, before the first decoding that would use it.
bool hookProvenHere()
{
    static const bool proven = [] {
        constexpr int kWidth = 96, kHeight = 24, kTargetWidth = 3;
        std::uint8_t picture[kWidth * kHeight * 3];
        for (int i = 0; i < kWidth * kHeight * 3; ++i)
            picture[i] = std::uint8_t((i * 37 + (i / (3 * kWidth)) * 91 + (i / 7) * 13) % 251);
        CompressedBytes jpeg;
        if (!compressRgb(picture, kWidth, kHeight, kWidth * 3, 90, jpeg).ok())
            return false;
        std::uint8_t through[kTargetWidth * kHeight * 3] = {};
        std::uint8_t without[kTargetWidth * kHeight * 3] = {};
        // Both decodings read every row, so that only the blocks differ.
        bool hooked = false;
        const auto decode = [&](std::uint8_t *target, bool hook) {
            return sampleRows(jpeg.data.get(), jpeg.size, target, kTargetWidth, kHeight, kTargetWidth * 3, nullptr,
                              RowSkipping::Never, hook, hook ? &hooked : nullptr)
                .ok();
        };
        return decode(through, true) && hooked && decode(without, false) &&
               std::memcmp(through, without, sizeof through) == 0;
    }();
    return proven;
}
#endif

} // namespace

bool sampledDecodingSkipsBlocks()
{
#ifdef PIXALUNE_JPEG_HOOK
    return hookProvenHere();
#else
    return false;
#endif
}

CodecStatus decodeJpegSampled(const std::uint8_t *data, std::size_t size, std::uint8_t *target, int width,
                              int height, std::size_t stride, const std::atomic<bool> *abandon, RowSkipping skipping)
{
    const bool hook = skipping == RowSkipping::WhereExact && sampledDecodingSkipsBlocks();
    return sampleRows(data, size, target, width, height, stride, abandon, skipping, hook);
}

} // namespace pixalune

// SPDX-License-Identifier: GPL-3.0-or-later
#include "JpegDecode.h"

#include "DecodeStart.h"
#include "JpegEncode.h"
#include "ExifOrientation.h"
#include "LibjpegError.h"
#include "OrientedSample.h"
#include "RowSkipRule.h"
#include "TakenBlocks.h"

#include <cstring>

namespace pixalune {

namespace {

// One stored row's taken pixels onto a line of the target, step bytes
// from one to the next: 3 along a target row, a row's stride down a
// target column.
template <std::size_t kStep>
void takeLine(const jpeg_decompress_struct &cinfo, bool gray, bool cmyk, const std::uint8_t *in,
              const std::size_t *columns, int length, std::uint8_t *out, std::size_t step = kStep)
{
    if (gray) {
        for (int j = 0; j < length; ++j, out += step)
            out[0] = out[1] = out[2] = cinfo.colormap[0][in[columns[j]]];
    } else if (cmyk) {
        for (int j = 0; j < length; ++j, out += step)
            cmykToRgb(in + columns[j], out);
    } else {
        for (int j = 0; j < length; ++j, out += step) {
            const std::uint8_t *p = in + columns[j];
            out[0] = p[0];
            out[1] = p[1];
            out[2] = p[2];
        }
    }
}

// The sampled decoding, with the taken-blocks hook or without it;
// *hooked tells whether the hook was put in. The target's lines are its
// rows, or its columns where a quarter turn makes them of stored rows;
// either way they are filled in the order their stored rows are decoded.
CodecStatus sampleRows(const std::uint8_t *data, std::size_t size, std::uint8_t *target, int width, int height,
                       std::size_t stride, const std::atomic<bool> *abandon, RowSkipping skipping, bool hook,
                       int orientation, bool *hooked = nullptr)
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
    const auto sourceWidth = int(cinfo.output_width);
    const auto sourceHeight = int(cinfo.output_height);
    const std::size_t channels = std::size_t(cinfo.output_components);
    const Orientation sides = orientationOf(orientation);
    const int lines = sides.linesAreColumns ? width : height;
    const int length = sides.linesAreColumns ? height : width;
    const std::size_t lineStep = sides.linesAreColumns ? 3 : stride;
    const std::size_t pixelStep = sides.linesAreColumns ? stride : 3;
    // Library-owned, freed with the struct on every way out.
    const auto common = reinterpret_cast<j_common_ptr>(&cinfo);
    auto *columns = static_cast<std::size_t *>(
        (*cinfo.mem->alloc_large)(common, JPOOL_IMAGE, sizeof(std::size_t) * std::size_t(length)));
    for (int j = 0; j < length; ++j)
        columns[j] = std::size_t(orientedIndex(j, sourceWidth, length, sides.columnsReversed)) * channels;
    JSAMPARRAY row = (*cinfo.mem->alloc_sarray)(common, JPOOL_IMAGE, cinfo.output_width * JDIMENSION(channels), 1);
    // Where skipping is not exact, every row up to the last one taken is
    // decoded; rows after it never are.
    const bool maySkip = skipping == RowSkipping::WhereExact && skippingIsExact(cinfo);
    const bool inPlace = hook && transformOnlyTakenBlocks(cinfo, columns, length, channels);
    if (hooked)
        *hooked = inPlace;

    // Reversed rows are met from the target's last line back to its first.
    const int first = sides.rowsReversed ? lines - 1 : 0;
    const int next = sides.rowsReversed ? -1 : 1;
    const auto storedRow = [&](int line) {
        return JDIMENSION(orientedIndex(line, sourceHeight, lines, sides.rowsReversed));
    };
    for (int line = first, done = 0; done < lines;) {
        const JDIMENSION wanted = storedRow(line);
        if (maySkip && cinfo.output_scanline < wanted)
            jpeg_skip_scanlines(&cinfo, wanted - cinfo.output_scanline);
        while (cinfo.output_scanline < wanted)
            jpeg_read_scanlines(&cinfo, row, 1);
        jpeg_read_scanlines(&cinfo, row, 1);
        const std::uint8_t *taken = target + std::size_t(line) * lineStep;
        // Enlarging takes a stored row for more than one line.
        for (; done < lines && storedRow(line) == wanted; ++done, line += next) {
            std::uint8_t *out = target + std::size_t(line) * lineStep;
            if (sides.linesAreColumns)
                takeLine<0>(cinfo, gray, cmyk, row[0], columns, length, out, pixelStep);
            else if (out == taken)
                takeLine<3>(cinfo, gray, cmyk, row[0], columns, length, out);
            else
                std::memcpy(out, taken, std::size_t(width) * 3);
        }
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
                              RowSkipping::Never, hook, kUpright, hook ? &hooked : nullptr)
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
                              int height, std::size_t stride, const std::atomic<bool> *abandon, RowSkipping skipping,
                              int orientation)
{
    const bool hook = skipping == RowSkipping::WhereExact && sampledDecodingSkipsBlocks();
    return sampleRows(data, size, target, width, height, stride, abandon, skipping, hook, orientation);
}

} // namespace pixalune

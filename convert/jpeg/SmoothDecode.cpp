// SPDX-License-Identifier: GPL-3.0-or-later
#include "SmoothDecode.h"

#include "DecodeStart.h"
#include "JpegDecode.h"
#include "LibjpegError.h"
#include "OrientedRows.h"
#include "SmoothFilter.h"

#include <algorithm>
#include <new>

namespace pixalune {

namespace {

int scaledSide(int side, unsigned scaleNum) { return int((std::uint64_t(side) * scaleNum + 7) / 8); }

// What the decoding will give, learnt from the header alone, so that the
// filter can be made before the libjpeg sequence that feeds it, outside
// its setjmp.
struct SmoothGeometry {
    unsigned scaleNum = 8;
    int imageWidth = 0, imageHeight = 0;
    int width = 0, height = 0; // the library's output
    int channels = 3;
};

CodecStatus readGeometry(const std::uint8_t *data, std::size_t size, int targetWidth, int targetHeight,
                         SmoothSteps steps, SmoothGeometry &geometry)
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
    geometry.imageWidth = int(cinfo.image_width);
    geometry.imageHeight = int(cinfo.image_height);
    geometry.scaleNum = smoothDctScale(geometry.imageWidth, geometry.imageHeight, targetWidth, targetHeight, steps);
    const SmoothOutput output{geometry.scaleNum};
    configureOutput(cinfo, &output);
    geometry.width = int(cinfo.output_width);
    geometry.height = int(cinfo.output_height);
    geometry.channels = cinfo.num_components == 1 ? 1 : 3;
    jpeg_destroy_decompress(&cinfo);
    return {};
}

// The libjpeg sequence that feeds the filter; nothing of it has a
// destructor, and what it fills lives in the caller.
CodecStatus filterRows(const std::uint8_t *data, std::size_t size, const SmoothGeometry &geometry,
                       const std::atomic<bool> *abandon, SmoothFilter &filter, OrientedRows &rows)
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
    const SmoothOutput output{geometry.scaleNum};
    const CodecStatus started = startDecoding(cinfo, watch, data, size, abandon, true, &output);
    if (!started.ok() || int(cinfo.output_width) != geometry.width || int(cinfo.output_height) != geometry.height) {
        jpeg_destroy_decompress(&cinfo);
        return started.ok() ? CodecStatus{CodecStatus::NoMemory, 0} : started;
    }
    const bool cmyk = cinfo.out_color_space == JCS_CMYK;
    // CMYK rows pass through a library-owned scratch row, freed with the struct.
    JSAMPARRAY scratch = cmyk ? (*cinfo.mem->alloc_sarray)(reinterpret_cast<j_common_ptr>(&cinfo), JPOOL_IMAGE,
                                                           cinfo.output_width * 4, 1)
                              : nullptr;
    const int channels = geometry.channels;
    const auto put = [&rows, channels](int y, const std::uint8_t *pixels) { rows.put(y, pixels, channels); };
    for (int y = 0; y < filter.sourceRowsNeeded(); ++y) {
        std::uint8_t *slot = filter.slotFor(y);
        if (cmyk) {
            jpeg_read_scanlines(&cinfo, scratch, 1);
            const std::uint8_t *in = scratch[0];
            for (int x = 0; x < geometry.width; ++x, in += 4)
                cmykToRgb(in, slot + std::size_t(x) * 3);
        } else {
            JSAMPROW into[1] = {slot};
            jpeg_read_scanlines(&cinfo, into, 1);
        }
        filter.rowIn(y, put);
    }
    // The rows below the last one the target takes cannot change a pixel.
    jpeg_destroy_decompress(&cinfo);
    return {};
}

} // namespace

unsigned smoothDctScale(int width, int height, int targetWidth, int targetHeight, SmoothSteps steps)
{
    if (steps.reserve <= 0)
        return 8;
    for (const unsigned scaleNum : {1u, 2u, 4u})
        if (scaledSide(width, scaleNum) >= steps.reserve * targetWidth &&
            scaledSide(height, scaleNum) >= steps.reserve * targetHeight)
            return scaleNum;
    return 8;
}

CodecStatus decodeJpegSmooth(const std::uint8_t *data, std::size_t size, std::uint8_t *target, int width, int height,
                             std::size_t stride, const std::atomic<bool> *abandon, int orientation, SmoothSteps steps)
{
    // Nothing to draw: the failures alone, as the sampled decoding finds them.
    if (width < 1 || height < 1)
        return decodeJpegSampled(data, size, target, width, height, stride, abandon, RowSkipping::Never, orientation);
    OrientedRows rows(target, width, height, stride, orientation);
    SmoothGeometry geometry;
    const CodecStatus read = readGeometry(data, size, rows.storedWidth(), rows.storedHeight(), steps, geometry);
    if (!read.ok())
        return read;
    try {
        SmoothFilter filter(geometry.width, geometry.height, geometry.imageWidth * (geometry.scaleNum / 8.0),
                            geometry.imageHeight * (geometry.scaleNum / 8.0), rows.storedWidth(), rows.storedHeight(),
                            geometry.channels);
        return filterRows(data, size, geometry, abandon, filter, rows);
    } catch (const std::bad_alloc &) {
        return {CodecStatus::NoMemory, 0};
    }
}

std::uint64_t smoothDecodingBytes(int width, int height, int components, int targetWidth, int targetHeight)
{
    const int channels = components == 1 ? 1 : 3;
    std::uint64_t most = 0;
    for (const auto &[w, h] : {std::pair{targetWidth, targetHeight}, std::pair{targetHeight, targetWidth}}) {
        if (w < 1 || h < 1)
            continue;
        const unsigned scaleNum = smoothDctScale(width, height, w, h);
        most = std::max(most, SmoothFilter::heldBytes(scaledSide(width, scaleNum), scaledSide(height, scaleNum),
                                                      height * (scaleNum / 8.0), w, h, channels));
    }
    return most;
}

} // namespace pixalune

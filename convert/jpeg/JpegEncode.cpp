// SPDX-License-Identifier: GPL-3.0-or-later
#include "JpegEncode.h"

#include "LibjpegError.h"

#include <algorithm>
#include <cstdlib>

#include <jerror.h>

namespace pixalune {

namespace {

// The output owns a malloc'd buffer that grows by doubling; unlike
// jpeg_mem_dest it never leaves the caller a dangling pointer when the
// library fails half-way.
struct GrowingDestination {
    jpeg_destination_mgr pub;
    CompressedBytes *out;
    std::size_t capacity;
};

void initDestination(j_compress_ptr cinfo)
{
    auto *dest = reinterpret_cast<GrowingDestination *>(cinfo->dest);
    dest->capacity = 64 * 1024;
    dest->out->data.reset(static_cast<std::uint8_t *>(std::malloc(dest->capacity)));
    if (!dest->out->data)
        ERREXIT1(cinfo, JERR_OUT_OF_MEMORY, 0);
    dest->pub.next_output_byte = dest->out->data.get();
    dest->pub.free_in_buffer = dest->capacity;
}

boolean growDestination(j_compress_ptr cinfo)
{
    auto *dest = reinterpret_cast<GrowingDestination *>(cinfo->dest);
    const std::size_t bigger = dest->capacity * 2;
    void *grown = std::realloc(dest->out->data.get(), bigger);
    if (!grown)
        ERREXIT1(cinfo, JERR_OUT_OF_MEMORY, 1);
    (void)dest->out->data.release();
    dest->out->data.reset(static_cast<std::uint8_t *>(grown));
    dest->pub.next_output_byte = dest->out->data.get() + dest->capacity;
    dest->pub.free_in_buffer = bigger - dest->capacity;
    dest->capacity = bigger;
    return TRUE;
}

void termDestination(j_compress_ptr cinfo)
{
    auto *dest = reinterpret_cast<GrowingDestination *>(cinfo->dest);
    dest->out->size = dest->capacity - dest->pub.free_in_buffer;
    // Up to half the doubled buffer is unused; a stream that waits for its
    // turn keeps only its bytes. Shrinking in place cannot fail but may
    // give nothing back.
    if (void *fitted = std::realloc(dest->out->data.get(), std::max<std::size_t>(dest->out->size, 1))) {
        (void)dest->out->data.release();
        dest->out->data.reset(static_cast<std::uint8_t *>(fitted));
    }
}

// Counts what the library writes into one buffer it fills again and again.
struct CountingDestination {
    jpeg_destination_mgr pub;
    std::size_t *size;
    JOCTET buffer[16 * 1024];
};

void initCounting(j_compress_ptr cinfo)
{
    auto *dest = reinterpret_cast<CountingDestination *>(cinfo->dest);
    *dest->size = 0;
    dest->pub.next_output_byte = dest->buffer;
    dest->pub.free_in_buffer = sizeof dest->buffer;
}

boolean countFullBuffer(j_compress_ptr cinfo)
{
    auto *dest = reinterpret_cast<CountingDestination *>(cinfo->dest);
    *dest->size += sizeof dest->buffer;
    dest->pub.next_output_byte = dest->buffer;
    dest->pub.free_in_buffer = sizeof dest->buffer;
    return TRUE;
}

void termCounting(j_compress_ptr cinfo)
{
    auto *dest = reinterpret_cast<CountingDestination *>(cinfo->dest);
    *dest->size += sizeof dest->buffer - dest->pub.free_in_buffer;
}

// One compression into dest, inside the one function that owns the
// library's struct; what dest made is the caller's to drop on a failure.
CodecStatus compressInto(jpeg_destination_mgr &dest, const std::uint8_t *rgb, int width, int height,
                         std::size_t stride, int quality, bool progressive, const std::atomic<bool> *abandon)
{
    jpeg_compress_struct cinfo;
    JumpingErrorManager err;
    cinfo.err = &err.pub;
    installErrorManager(err);
    if (setjmp(err.jump)) {
        jpeg_destroy_compress(&cinfo);
        return libraryFailure(err);
    }
    jpeg_create_compress(&cinfo);
    cinfo.dest = &dest;

    cinfo.image_width = JDIMENSION(width);
    cinfo.image_height = JDIMENSION(height);
    cinfo.input_components = 3;
    cinfo.in_color_space = JCS_RGB;
    jpeg_set_defaults(&cinfo);
    cinfo.dct_method = JDCT_FLOAT;
    jpeg_set_quality(&cinfo, quality, TRUE);
    // As cjpeg -progressive: the script after the tables; the library
    // optimises the Huffman tables of a progressive file itself.
    if (progressive)
        jpeg_simple_progression(&cinfo);
    jpeg_start_compress(&cinfo, TRUE);
    while (cinfo.next_scanline < cinfo.image_height) {
        if (abandon && abandon->load(std::memory_order_relaxed)) {
            jpeg_destroy_compress(&cinfo);
            return {CodecStatus::Abandoned, 0};
        }
        JSAMPROW rows[1] = {const_cast<JSAMPLE *>(rgb + std::size_t(cinfo.next_scanline) * stride)};
        jpeg_write_scanlines(&cinfo, rows, 1);
    }
    jpeg_finish_compress(&cinfo);
    jpeg_destroy_compress(&cinfo);
    return {};
}

} // namespace

CodecStatus checkEncodableSize(int width, int height)
{
    if (width > JPEG_MAX_DIMENSION || height > JPEG_MAX_DIMENSION)
        return {CodecStatus::Library, JERR_IMAGE_TOO_BIG};
    return {};
}

CodecStatus compressRgb(const std::uint8_t *rgb, int width, int height, std::size_t stride, int quality,
                        CompressedBytes &out, const std::atomic<bool> *abandon, bool progressive)
{
    GrowingDestination dest;
    out.data.reset();
    out.size = 0;
    dest.pub.init_destination = initDestination;
    dest.pub.empty_output_buffer = growDestination;
    dest.pub.term_destination = termDestination;
    dest.out = &out;
    dest.capacity = 0;
    const CodecStatus status = compressInto(dest.pub, rgb, width, height, stride, quality, progressive, abandon);
    if (!status.ok()) {
        out.data.reset();
        out.size = 0;
    }
    return status;
}

CodecStatus compressedSize(const std::uint8_t *rgb, int width, int height, std::size_t stride, int quality,
                           bool progressive, std::size_t &size, const std::atomic<bool> *abandon)
{
    CountingDestination dest;
    dest.pub.init_destination = initCounting;
    dest.pub.empty_output_buffer = countFullBuffer;
    dest.pub.term_destination = termCounting;
    dest.size = &size;
    size = 0;
    return compressInto(dest.pub, rgb, width, height, stride, quality, progressive, abandon);
}

} // namespace pixalune

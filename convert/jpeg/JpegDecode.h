// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Decoding a JPEG file: its header, the whole picture, or the picture
// point-sampled onto a target as its rows come.

#include "CodecStatus.h"
#include "Memory.h"

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>

namespace pixalune {

struct JpegHeader {
    int width = 0;
    int height = 0;
    int components = 0;
    // What decoding the picture will hold at once: its pixels and, for a
    // file in several scans, the library's coefficients.
    std::uint64_t decodeBytes = 0;
    // What a sampled decoding holds besides its target: the coefficients of
    // a file in several scans and the library's rows.
    std::uint64_t sampleBytes = 0;
};

// The markers up to the first scan, nothing decoded.
CodecStatus readJpegHeader(const std::uint8_t *data, std::size_t size, JpegHeader &header);

enum class PixelFormat {
    Rgb,         // 3 bytes a pixel
    GrayIndexed, // 1 byte a pixel, an index into palette
    Rgba,        // 4 bytes a pixel, straight alpha
};

struct PixelImage {
    int width = 0;
    int height = 0;
    std::size_t stride = 0;
    PixelFormat format = PixelFormat::Rgb;
    ByteBuffer pixels;
    int paletteSize = 0;
    std::array<std::array<std::uint8_t, 3>, 256> palette{};

    const std::uint8_t *row(int y) const { return pixels.get() + std::size_t(y) * stride; }
};

// Full size, floating-point IDCT. Colour comes out RGB; grayscale through
// the one-pass quantiser to 236 grays with Floyd-Steinberg dithering; CMYK
// and YCCK are converted to RGB. Warnings are silent, so truncated or
// damaged data decodes with the library's own recovery. Before anything
// large is allocated, what the picture needs is held against the memory the
// system can give (NoMemory) and, beyond kTrustedDecodeBytes, against what
// the file's bytes can hold (ClaimExceedsData); a file with more than
// kMaxScans scans is refused (TooManyScans), as are Huffman-coded scans
// (any scans beyond kTrustedDecodeBytes) that ask for more than their
// bytes can carry (ClaimExceedsData). Once *abandon turns true the
// decoder stops at its next row or scan (Abandoned); a decoder on another
// thread is told so.
CodecStatus decodeJpeg(const std::uint8_t *data, std::size_t size, PixelImage &image,
                       const std::atomic<bool> *abandon = nullptr);

// The picture as decodeJpeg() decodes it, point-sampled as it comes onto a
// width x height target of packed RGB rows (stride bytes apart), holding no
// more of it than the rows the library works on: every pixel is the one
// drawing the full decoding would give, and every failure the one it would
// raise. Rows the target does not take are skipped over where that cannot
// change a pixel and the library can skip them (RowSkipRule.cpp), and
// nothing below the last row taken is decoded; where the build and the
// library allow (sampledDecodingSkipsBlocks), of a row's blocks only those
// a taken column comes from are transformed.
// Never decodes every row and block down to the last row taken, as the
// benchmark's floor does.
// With an Exif orientation other than 1 (ExifOrientation.h) the target is
// the picture turned upright first, as turning the full decoding's pixels
// exactly and then sampling would make it; the picture is never turned
// whole, and the stored rows no target pixel comes from are passed over
// just the same, though a quarter turn takes them for the target's
// columns, so width decides how many are read.
enum class RowSkipping { WhereExact, Never };
CodecStatus decodeJpegSampled(const std::uint8_t *data, std::size_t size, std::uint8_t *target, int width,
                              int height, std::size_t stride, const std::atomic<bool> *abandon = nullptr,
                              RowSkipping skipping = RowSkipping::WhereExact, int orientation = 1);

// Whether a sampled decoding passes over the blocks no taken column comes
// from: the hook for it is built here (TakenBlocks.cpp) and has given the
// same pixels as the public path with the library found at run time.
bool sampledDecodingSkipsBlocks();

} // namespace pixalune

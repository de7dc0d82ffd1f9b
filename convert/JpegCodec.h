// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The libjpeg call sequences. Each one keeps its setjmp inside a single
// function that owns the library struct, so a library error unwinds no C++
// frame: the function destroys the struct and reports the code, and only
// its caller turns that into an exception.

#include "Memory.h"

#include <array>
#include <cstddef>
#include <cstdint>

namespace pixalune {

// Far more scans than any real progressive file has (they carry about ten);
// a flood of empty scans is a known way to keep a decoder busy forever.
inline constexpr int kMaxScans = 500;

struct CodecStatus {
    enum Kind { Ok, Library, NoMemory, TooManyScans };
    Kind kind = Ok;
    int code = 0; // libjpeg msg_code when kind == Library

    bool ok() const { return kind == Ok; }
    // Throws the matching failure unless ok().
    void throwIfFailed() const;
};

struct JpegHeader {
    int width = 0;
    int height = 0;
    int components = 0;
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
// system can give (NoMemory), and a file with more than kMaxScans scans is
// refused (TooManyScans).
CodecStatus decodeJpeg(const std::uint8_t *data, std::size_t size, PixelImage &image);

// The encoder's own limit on a side (JPEG_MAX_DIMENSION), as the failure
// jpeg_start_compress raises for it, known before any pixel exists.
CodecStatus checkEncodableSize(int width, int height);

// A complete baseline JFIF stream from packed RGB rows.
struct CompressedBytes {
    ByteBuffer data;
    std::size_t size = 0;
};
CodecStatus compressRgb(const std::uint8_t *rgb, int width, int height, std::size_t stride, int quality,
                        CompressedBytes &out);

} // namespace pixalune

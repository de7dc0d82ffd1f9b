// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The libjpeg call sequences. Each one keeps its setjmp inside a single
// function that owns the library struct, so a library error unwinds no C++
// frame: the function destroys the struct and reports the code, and only
// its caller turns that into an exception.

#include "Memory.h"

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>

namespace pixalune {

// Far more scans than any real progressive file has (they carry about ten);
// a flood of empty scans is a known way to keep a decoder busy forever.
inline constexpr int kMaxScans = 500;

// What a file's bytes can carry. A picture that needs at most
// kTrustedDecodeBytes to decode (pixels and, for a file in several scans,
// the whole-image coefficients) is decoded whatever its bytes hold: a
// photograph cut to its first kilobytes by a broken download, or a flat
// picture in arithmetic coding (211 bytes for 2000 x 1500), comes out as
// libjpeg makes it, and a lie about such a size costs no more than the
// honest file would. Beyond it a claim far beyond its bytes is a header
// bomb, refused (ClaimExceedsData) before jpeg_start_decompress makes its
// buffers. Every 8 x 8 block costs Huffman coding at least one bit for its
// DC value, so, counted from the first scan's data on, as headers carry no
// pixel:
//
//  - the picture: blocks <= kBlocksPerBit * bits. Eight blocks a bit
//    leaves room for a cut file: a flat 12000 x 12000 picture cut at 20 %
//    has 2.5 blocks a bit (optimised tables), 4.8 with one scan a
//    coefficient; a real photograph cut at 20 % has 0.08.
//  - the first scan, Huffman coded: the blocks of its components <=
//    kBlocksPerBit * its own bits, up to the marker that ends it (to the
//    end of the file when it is cut). A progressive file must open each
//    component with its DC scan and any other file codes whole blocks, so
//    an honest first scan holds a bit a block. This is what sees a flood
//    of near-empty scans before the coefficients are allocated, however
//    many bytes the scans after it bring. Arithmetic coding can spend far
//    less than a bit on a block (a flat 12000 x 12000 picture takes 214
//    bytes), so its first scan bounds nothing.
//  - the scans, in a file of several: the rule on their sweeps below,
//    held against all the file's bits, from the scans' headers. What it
//    refuses the watch would refuse at the start of a scan anyway, only
//    after the coefficients were made; arithmetic coding is seen here.
//
// The scans are watched at every row of blocks, at every size: more than
// kMaxScans is a flood (TooManyScans), and so are scans that sweep more
// blocks than the picture's (one pass) + kFreeScanWork (some 30 ms of
// sweeping, for small pictures of many scans) + kScanWorkPerBit * bits read
// so far (ClaimExceedsData). An honest Huffman file pays at least a bit for
// each of its blocks in the DC scan it opens with, and ten scans of a flat
// picture sweep 2.3 blocks a bit beyond the first pass, one scan a
// coefficient 60; 128 keeps twice that, and 5 KB of empty scans buys at
// most some 10 million blocks swept, well under a second. A file cut short
// sweeps no scan after the cut. Arithmetic coding pays nothing like a bit
// a block, and a scan of zero coefficients codes to no byte at all, so an
// arithmetic-coded picture within kTrustedDecodeBytes is bounded by
// kMaxScans alone: 500 sweeps of a picture that size.
inline constexpr std::uint64_t kTrustedDecodeBytes = std::uint64_t(256) << 20;
inline constexpr std::uint64_t kBlocksPerBit = 8;
inline constexpr std::uint64_t kFreeScanWork = 1u << 22;
inline constexpr std::uint64_t kScanWorkPerBit = 128;

struct CodecStatus {
    // Abandoned: the caller asked the decoder to give up, and nothing was made.
    enum Kind { Ok, Library, NoMemory, TooManyScans, ClaimExceedsData, Abandoned };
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
// change a pixel (not through the dithering quantiser, whose error runs
// from row to row, nor where the library's plain upsampler repeats rows),
// and nothing below the last row taken is decoded; of a row's blocks, only
// those a taken column comes from are transformed (not for the dithering
// quantiser either, whose error runs along the row as well).
// Never decodes every row and block down to the last row taken, as the
// benchmark's floor does.
enum class RowSkipping { WhereExact, Never };
CodecStatus decodeJpegSampled(const std::uint8_t *data, std::size_t size, std::uint8_t *target, int width,
                              int height, std::size_t stride, const std::atomic<bool> *abandon = nullptr,
                              RowSkipping skipping = RowSkipping::WhereExact);

// The encoder's own limit on a side (JPEG_MAX_DIMENSION), as the failure
// jpeg_start_compress raises for it, known before any pixel exists.
CodecStatus checkEncodableSize(int width, int height);

// A complete baseline JFIF stream from packed RGB rows. Once *abandon
// turns true the encoder stops before its next row (Abandoned), keeping
// nothing.
struct CompressedBytes {
    ByteBuffer data;
    std::size_t size = 0;
};
CodecStatus compressRgb(const std::uint8_t *rgb, int width, int height, std::size_t stride, int quality,
                        CompressedBytes &out, const std::atomic<bool> *abandon = nullptr);

} // namespace pixalune

// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// How much work a file's bytes may ask of a decoder: the bounds the guards
// against hostile files keep (DecodeGuards.cpp), and the preview's decoder
// with them.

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

} // namespace pixalune

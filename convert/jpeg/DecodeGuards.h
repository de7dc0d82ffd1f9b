// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The room's own: the guards against files that claim more than they
// hold, and what a decoding will need of memory. A guard that refuses
// jumps out of the library through the error manager (LibjpegError.h);
// the bounds and why they are what they are: JpegLimits.h.

#include "CodecStatus.h"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstdio> // jpeglib.h needs FILE

#include <jpeglib.h>

namespace pixalune {

// What one decoding's progress monitor keeps; libjpeg hands back &pub.
struct DecodeWatch {
    jpeg_progress_mgr pub;
    const std::uint8_t *data;
    std::size_t size;
    std::size_t scanDataStart; // where the first scan's entropy-coded data begins
    std::uint64_t pictureBlocks;
    bool sweepsPaidInBits;            // whether the scans' sweeps are held against their bits
    int scan;                         // the scan whose blocks scanBlocks counts
    std::uint64_t scanBlocks;
    std::uint64_t earlierScansBlocks; // swept by the scans before it
    const std::atomic<bool> *abandon; // a read-ahead that no longer wants the picture
};

// Before jpeg_read_header: the watch over every row of blocks and every
// scan (abandon, TooManyScans, sweeps beyond the bits read).
void watchDecoding(jpeg_decompress_struct &cinfo, DecodeWatch &watch, const std::uint8_t *data, std::size_t size,
                   const std::atomic<bool> *abandon);

// After jpeg_read_header and the output settings, before
// jpeg_start_decompress, which makes the whole-image buffers of a
// progressive file and reads all its scans: what the picture needs held
// against the memory the system can give (NoMemory) and, beyond
// kTrustedDecodeBytes, against what its bytes can hold (ClaimExceedsData).
// A sampled decoding is judged by its own needs for memory, by the whole
// picture's for trust.
CodecStatus guardBeforeStart(jpeg_decompress_struct &cinfo, DecodeWatch &watch, bool sampled);

// What decoding the whole picture holds at once: its pixels as the
// program keeps them, at full size, and, for a file in several scans, the
// library's coefficients. After the output settings.
std::uint64_t decodingNeeds(const jpeg_decompress_struct &cinfo);
// What a sampled decoding holds besides its target.
std::uint64_t samplingNeeds(const jpeg_decompress_struct &cinfo);

} // namespace pixalune

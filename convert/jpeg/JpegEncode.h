// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Encoding packed RGB rows as a JFIF stream, baseline or progressive.

#include "CodecStatus.h"
#include "Memory.h"

#include <atomic>
#include <cstddef>
#include <cstdint>

namespace pixalune {

// The encoder's own limit on a side (JPEG_MAX_DIMENSION), as the failure
// jpeg_start_compress raises for it, known before any pixel exists.
CodecStatus checkEncodableSize(int width, int height);

// A complete JFIF stream from packed RGB rows: baseline, or with
// progressive libjpeg's simple progression. Once *abandon turns true the
// encoder stops before its next row (Abandoned), keeping nothing.
struct CompressedBytes {
    ByteBuffer data;
    std::size_t size = 0;
};
CodecStatus compressRgb(const std::uint8_t *rgb, int width, int height, std::size_t stride, int quality,
                        CompressedBytes &out, const std::atomic<bool> *abandon = nullptr, bool progressive = false);

// The size of the stream compressRgb() makes, counted as the library
// writes it into one small buffer over and over, nothing kept.
CodecStatus compressedSize(const std::uint8_t *rgb, int width, int height, std::size_t stride, int quality,
                           bool progressive, std::size_t &size, const std::atomic<bool> *abandon = nullptr);

} // namespace pixalune

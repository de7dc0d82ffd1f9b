// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Encoding packed RGB rows as a baseline JFIF stream.

#include "CodecStatus.h"
#include "Memory.h"

#include <atomic>
#include <cstddef>
#include <cstdint>

namespace pixalune {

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

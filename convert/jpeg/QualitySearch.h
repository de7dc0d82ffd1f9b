// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Compressing with a JpegEncoding: progressive or not, and under a limit on
// the file's size, the stream of the highest quality that keeps within it.

#include "JpegEncode.h"
#include "JpegEncoding.h"

namespace pixalune {

// compressRgb() at quality with the encoding's scans. With a limit, the
// stream is compressRgb()'s at the highest quality from quality down to 1
// whose stream has at most maxBytes bytes, and *chosen (when given) is
// that quality; a picture that no quality brings within the limit fails
// (OverByteLimit) and out stays empty. The qualities are tried by their
// sizes alone, written nowhere: a baseline file's counted from one
// transform of the pixels (BaselineSizes.h), a progressive one's by the
// library compressing it. The range is narrowed on the assumption that a
// lower quality never makes a larger file. Only the quality chosen is
// compressed into out, by the library as compressRgb() compresses it.
CodecStatus compressEncoded(const std::uint8_t *rgb, int width, int height, std::size_t stride, int quality,
                            JpegEncoding encoding, CompressedBytes &out, const std::atomic<bool> *abandon = nullptr,
                            int *chosen = nullptr);

} // namespace pixalune

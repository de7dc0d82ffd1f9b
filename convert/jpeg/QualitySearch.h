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
// (OverByteLimit) and out stays empty. The range of qualities is narrowed
// on sizes falling with the quality, and the few above the one found whose
// sizes come near the limit are weighed as well, since a file can be a few
// bytes smaller than the one of the quality below. Each quality is weighed
// by the size the library counts as it compresses into nothing; only the
// one chosen is compressed into out, the library's own stream.
CodecStatus compressEncoded(const std::uint8_t *rgb, int width, int height, std::size_t stride, int quality,
                            JpegEncoding encoding, CompressedBytes &out, const std::atomic<bool> *abandon = nullptr,
                            int *chosen = nullptr);

} // namespace pixalune

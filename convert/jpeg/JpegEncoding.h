// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// How a conversion's pixels are encoded beyond the quality: progressive
// scans, and a limit on the file's size. The window's encoding has neither.

#include <cstdint>

namespace pixalune {

struct JpegEncoding {
    // libjpeg's simple progression (jpeg_simple_progression), whose
    // Huffman tables the library optimises for each scan, as cjpeg
    // -progressive makes it.
    bool progressive = false;
    // When above 0: the highest quality from the asked one down to 1 whose
    // whole file has at most this many bytes (QualitySearch.h).
    std::uint64_t maxBytes = 0;

    bool operator==(const JpegEncoding &) const = default;
};

// What encoding a width x height picture holds at once beyond its pixels
// and its stream: a progressive encoder keeps every block's coefficients,
// and a search under a size limit the picture's transform besides.
std::uint64_t encodingWorkBytes(int width, int height, JpegEncoding encoding);

} // namespace pixalune

// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// What a JPEG file carries besides its picture, as a reader finds it
// before the first scan: the Exif segment, the ICC profile, XMP, IPTC and
// comments. The JFIF header and the rest (Adobe's colour transform, MPF's
// offsets to pictures that do not come along) describe this file's own
// coding and are never kept.

#include "CodecStatus.h"

#include <cstddef>
#include <cstdint>
#include <vector>

namespace pixalune {

using SegmentBytes = std::vector<std::uint8_t>;

struct KeptSegment {
    int marker = 0;       // JPEG_APP0 + n or JPEG_COM
    SegmentBytes payload; // the bytes after its length field
};

struct SourceSegments {
    int components = 0;
    bool cmyk = false; // four components, CMYK or YCCK
    // The payload of the first Exif APP1 segment; empty when none.
    SegmentBytes exif;
    // Whether the file has ICC_PROFILE segments at all, and the profile
    // they make, each chunk in its place, when their numbering holds (no
    // chunk missing or given twice, one count throughout); a numbering
    // that does not hold leaves profile empty.
    bool profileMarked = false;
    SegmentBytes profile;
    // XMP (standard and extended), IPTC and comments, in the file's order.
    std::vector<KeptSegment> others;
};

// Reads the markers again with libjpeg, nothing decoded. A header that
// libjpeg rejects gives its failure (loading has reported it already).
CodecStatus readSourceSegments(const std::uint8_t *data, std::size_t size, SourceSegments &segments);

// The four bytes an ICC header names its colour space by ("RGB ",
// "GRAY", "CMYK", ...), or 0 for a profile too short to have a header.
std::uint32_t profileColourSpace(const SegmentBytes &profile);

} // namespace pixalune

// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Segments added to an encoded stream: what the encoder wrote stays byte
// for byte, so the pixels a reader decodes are those of the stream alone.

#include "JpegEncode.h"
#include "SourceSegments.h"

namespace pixalune {

// The largest profile the APP2 chunks can carry: 255 of them, each with
// its "ICC_PROFILE\0", number and count.
inline constexpr std::size_t kIccChunkBytes = 65535 - 2 - 14;
inline constexpr std::size_t kLargestProfile = kIccChunkBytes * 255;

// Marker, length and payload, one after another; a payload too long for
// one segment is left out, as is a profile beyond kLargestProfile.
class SegmentList {
public:
    void add(int marker, const std::uint8_t *payload, std::size_t size);
    void add(const KeptSegment &segment) { add(segment.marker, segment.payload.data(), segment.payload.size()); }
    // As many APP2 segments as the profile needs, numbered from 1 with
    // their count, as jpeg_write_icc_profile writes them.
    void addProfile(const SegmentBytes &profile);

    bool empty() const { return bytes_.empty(); }
    const SegmentBytes &bytes() const { return bytes_; }

private:
    SegmentBytes bytes_;
};

// The stream with the segments right after its JFIF APP0 segment, where
// readers look for Exif first; a stream that does not begin with SOI and
// APP0 is left as it is (false). Throws std::bad_alloc.
bool insertAfterJfif(CompressedBytes &stream, const SegmentList &segments);

} // namespace pixalune

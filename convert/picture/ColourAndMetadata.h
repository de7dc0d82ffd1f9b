// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// What a conversion may take along from its source besides the picture:
// its metadata segments, and its colours made sRGB by its ICC profile.
// Neither is done unless asked for; without them an output holds the
// encoder's bytes alone.

#include "Picture.h"
#include "SourceSegments.h"
#include "SrgbTransform.h"
#include "OutputSegments.h"
#include "Surface.h"

#include <memory>

namespace pixalune {

struct ColourAndMetadata {
    bool keepMetadata = false;
    bool toSrgb = false;

    bool any() const { return keepMetadata || toSrgb; }
    bool operator==(const ColourAndMetadata &) const = default;
};

// Read from a JPEG picture before it is decoded, so that a profile that
// fails the file fails it first; applied to its pixels at the target size
// (a point-sampled pixel is one source pixel, so converting after sampling
// gives what converting first would) and to the encoded stream.
//
// With keepMetadata the output carries, after its JFIF segment: the Exif
// segment mended (ExifMend.h, upright when the conversion turned the
// picture), the ICC profile, then XMP, IPTC and comments in the source's
// order. The profile is the source's own bytes when they describe RGB
// pixels, as the output's are; one of another colour space is left out,
// and so is one whose chunks do not make a profile. With toSrgb as well,
// a picture whose profile was taken to sRGB (or found sRGB) carries
// srgbProfile() instead, and one whose profile does not describe its
// pixels none.
//
// With toSrgb, pixels are converted as SrgbTransform says; a picture
// without a profile, or with sRGB's, keeps the pixels of a run without it.
class SourceExtras {
public:
    SourceExtras() = default;
    // Throws ColourProfileError (toSrgb, a profile that cannot be used),
    // JpegError for a header libjpeg rejects, std::bad_alloc.
    SourceExtras(const Picture &source, ColourAndMetadata asked, bool turnedUpright);

    void convertColours(Surface &surface) const;
    void convertColours(std::uint8_t *rows, int width, int height, std::size_t stride) const;
    // Throws std::bad_alloc.
    void addSegments(CompressedBytes &stream) const;
    // What addSegments() adds to a stream.
    std::uint64_t addedBytes() const { return segments_.bytes().size(); }

private:
    std::shared_ptr<const SrgbTransform> transform_;
    SegmentList segments_;
};

} // namespace pixalune

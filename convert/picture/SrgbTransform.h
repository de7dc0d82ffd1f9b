// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// A picture's colours taken from its embedded ICC profile to sRGB, through
// Little CMS. Perceptual intent: it is what photographs' profiles are made
// for and what ImageMagick's -profile uses unless told otherwise; for the
// matrix profiles cameras and editors embed (Adobe RGB, Display P3,
// ProPhoto) Little CMS maps it as relative colorimetric, and a profile with
// perceptual tables gets its own rendering of colours outside sRGB.

#include "Failure.h"
#include "SourceSegments.h"

#include <cstddef>
#include <cstdint>
#include <memory>

namespace pixalune {

// A profile the conversion cannot use: Little CMS cannot read it, or can
// make no transform from it to sRGB.
class ColourProfileError : public Failure {
public:
    ColourProfileError();
};

class SrgbTransform {
public:
    enum class Verdict {
        None,     // no profile, or one that cannot describe these pixels: nothing to do
        Srgb,     // the profile is sRGB, within a rounding: nothing to do
        Convert,  // apply() takes the pixels to sRGB
    };

    // From the profile of a picture decoded to RGB rows. An RGB profile is
    // used on any picture; a gray one only on a gray picture (its pixels are
    // gray); one of another colour space (CMYK on a colour file, Lab, ...)
    // cannot describe the pixels, as a reader finds too, and gives None. So
    // does a CMYK or YCCK file's profile: the decoder's own conversion to
    // RGB stands. Throws ColourProfileError for a profile Little CMS cannot
    // read or make a transform from.
    SrgbTransform(const SourceSegments &source);
    ~SrgbTransform();
    SrgbTransform(const SrgbTransform &) = delete;
    SrgbTransform &operator=(const SrgbTransform &) = delete;

    Verdict verdict() const { return verdict_; }

    // The packed RGB rows converted in place.
    void apply(std::uint8_t *rows, int width, int height, std::size_t stride) const;

    // What Little CMS made of a profile, shared by the photos that carry it.
    struct Handles;

private:
    std::shared_ptr<const Handles> handles_;
    Verdict verdict_ = Verdict::None;
};

// The sRGB profile an output converted to sRGB carries, made by Little CMS
// once, as an ICC version 2 profile, which every reader knows.
const SegmentBytes &srgbProfile();

} // namespace pixalune

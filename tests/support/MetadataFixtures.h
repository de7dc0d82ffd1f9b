// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Photos with what cameras and editors put beside the picture, made in the
// test: ICC profiles made by Little CMS from their primaries, an Exif
// segment with sub-IFDs and a thumbnail, XMP, IPTC and comments.

#include "ColourAndMetadata.h"
#include "JpegFixtures.h"
#include "Shaping.h"

#include <QImage>

#include <string>
#include <vector>

namespace fixtures {

enum class Space { Srgb, AdobeRgb, ProPhoto, LinearGray };

// The profile as an editor embeds it; with padTo, a private tag fills it
// out to at least that many bytes.
Bytes iccProfile(Space space, std::size_t padTo = 0);

// IFD0 (Make, Orientation, resolutions, links to the Exif and GPS IFDs),
// the Exif IFD (DateTimeOriginal), the GPS IFD (latitude), and IFD1 with
// a thumbnail after them all.
Bytes cameraExifWithThumbnail(int orientation, bool bigEndian = false);

struct PhotoRecipe {
    QImage srgb;                 // the picture as it should look, RGB888
    Space space = Space::Srgb;   // the stored pixels are srgb taken to this space
    bool gray = false;           // one component: the red channel of srgb
    Bytes profile;               // written with jpeg_write_icc_profile
    std::vector<Bytes> app2;     // APP2 payloads written as they are
    Bytes exif;
    Bytes xmp;                   // the packet, after its namespace header
    Bytes iptc;                  // after "Photoshop 3.0\0"
    std::string comment;
    bool exifLast = false;       // the comment and profile before the Exif
};

// Quality 100, no chroma subsampling, so the stored colours are near the
// pixels given.
Bytes makePhoto(const PhotoRecipe &recipe);

// A picture of many colours, all inside sRGB.
QImage colourfulPicture(int width, int height);
QImage turnedHalf(const QImage &image);

// The mean CIE76 difference of two sRGB pictures of one size.
double meanCie76(const QImage &a, const QImage &b);

// The conversion at quality 100 as the run makes it on its own thread, and
// as a decoder makes it ahead; throws std::runtime_error unless the two
// give the same bytes, and the conversion's failure.
Bytes converted(const Bytes &jpeg, pixalune::ColourAndMetadata extras, pixalune::Shaping shaping, int width,
                int height);
// The message of the failure a conversion ends with; empty for none.
QByteArray conversionFailure(const Bytes &jpeg, pixalune::ColourAndMetadata extras);

// The profile the file's APP2 chunks make, through libjpeg; empty when
// there is none or its chunks do not hold.
Bytes embeddedProfile(const Bytes &jpeg);

} // namespace fixtures

// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The smooth filter over a picture whose pixels are at hand (a BMP or an
// icon); a JPEG picture is reduced from its bytes instead
// (Picture::decodeSmooth), with libjpeg's DCT-domain step first.

#include "JpegCodec.h"
#include "Surface.h"

namespace pixalune {

// Covers the whole surface with the picture, filtered on both axes and
// turned upright first for an Exif orientation other than 1. A pixel with
// alpha is laid over white before it is filtered, so that what is
// transparent averages to white, not to the colour it happens to hide.
// May throw OutOfResources.
void drawSmooth(const PixelImage &image, Surface &surface, int orientation = 1);

} // namespace pixalune

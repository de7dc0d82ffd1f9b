// SPDX-License-Identifier: GPL-3.0-or-later
#include "ScaleToJpeg.h"

#include "Stretch.h"

namespace pixalune {

void scaleToJpeg(const Picture &source, Surface &surface, int width, int height, int quality, JpegImage &jpeg)
{
    // A side the encoder cannot write fails there in any case; found out
    // only after the surface, it would first cost a surface of that size.
    // Sides below 1 are the surface's to refuse, as they always were.
    if (width > 0 && height > 0)
        checkEncodableSize(width, height).throwIfFailed();
    surface.ensureSize(width, height);
    if (!source.isNull())
        drawStretched(source.pixels(), surface);
    jpeg.assign(surface);
    jpeg.setQuality(quality);
    jpeg.compress();
}

} // namespace pixalune

// SPDX-License-Identifier: GPL-3.0-or-later
#include "ScaleToJpeg.h"

#include "Stretch.h"

namespace pixalune {

void scaleToJpeg(const Picture &source, Surface &surface, int width, int height, int quality, JpegImage &jpeg)
{
    surface.ensureSize(width, height);
    if (!source.isNull())
        drawStretched(source.pixels(), surface);
    jpeg.assign(surface);
    jpeg.setQuality(quality);
    jpeg.compress();
}

} // namespace pixalune

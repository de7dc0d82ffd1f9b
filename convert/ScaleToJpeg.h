// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// One conversion: the source picture stretched onto the drawing surface at
// the target size, and the surface compressed into the JPEG image object.

#include "JpegImage.h"
#include "Picture.h"
#include "Surface.h"

namespace pixalune {

// The steps in their order, each failure leaving what the earlier ones did:
// a side above what the encoder can write fails first (JpegError, nothing
// touched), the surface is made or resized (OutOfResources), the picture
// is decoded if it was not (JpegError; nothing drawn, the object
// untouched), drawn, copied into the object, and compressed at the
// quality (JpegError).
void scaleToJpeg(const Picture &source, Surface &surface, int width, int height, int quality, JpegImage &jpeg);

} // namespace pixalune

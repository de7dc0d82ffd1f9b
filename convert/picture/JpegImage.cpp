// SPDX-License-Identifier: GPL-3.0-or-later
#include "JpegImage.h"

namespace pixalune {

void JpegImage::assign(const Surface &surface)
{
    stream_ = {};
    pixels_.copyFrom(surface);
}

void JpegImage::compress()
{
    stream_ = {};
    if (pixels_.isNull())
        return;
    compressEncoded(pixels_.bits(), pixels_.width(), pixels_.height(), pixels_.stride(), quality_, encoding_, stream_)
        .throwIfFailed();
}

} // namespace pixalune

// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// What a call fails with, for tests that pin the user's exact text.

#include "Failure.h"
#include "JpegFixtures.h"
#include "Picture.h"

#include <algorithm>

namespace fixtures {

// The message of the failure the call throws, or "" when it does not throw.
template <typename F>
QString failureOf(F &&call)
{
    try {
        call();
    } catch (const pixalune::Failure &f) {
        return f.message();
    }
    return {};
}

// libjpeg's msg_code of the JpegError the call throws, or -1.
template <typename F>
int jpegCodeOf(F &&call)
{
    try {
        call();
    } catch (const pixalune::JpegError &e) {
        return e.code();
    }
    return -1;
}

// A JPEG picture straight from bytes, as loading a file would make it.
inline pixalune::Picture pictureOf(const Bytes &jpeg)
{
    pixalune::ByteBuffer bytes = pixalune::allocatePixels(jpeg.size());
    std::copy(jpeg.begin(), jpeg.end(), bytes.get());
    return pixalune::Picture::fromJpegFile(std::move(bytes), jpeg.size());
}

} // namespace fixtures

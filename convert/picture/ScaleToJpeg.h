// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// One conversion: the source picture stretched onto the drawing surface at
// the target size, and the surface compressed into the JPEG image object.

#include "ColourAndMetadata.h"
#include "JpegImage.h"
#include "Picture.h"
#include "Shaping.h"
#include "Surface.h"

#include <atomic>
#include <exception>

namespace pixalune {

// What converting one picture gives, made off the run's thread for a run's
// target size, quality and shaping, which stay fixed while it lasts.
struct Conversion {
    int width = 0; // the run's target; scaled may be fitted within it
    int height = 0;
    int quality = 0;
    Shaping shaping;
    ColourAndMetadata extras;
    // What reading the source's profile and segments threw, before decoding.
    std::exception_ptr extrasFailure;
    CodecStatus drawn;   // the decoding; scaled holds the picture when ok
    Surface scaled;      // the picture at the target size
    CodecStatus encoded; // compressing scaled; stream holds it when ok
    CompressedBytes stream;

    // What it holds now: the target's pixels and the stream.
    std::uint64_t heldBytes() const;
};

// Decodes, samples and compresses as scaleToJpeg() would, failures
// included, but onto a surface of its own. False when it could make
// nothing for reasons that are not the file's (memory, *abandon): the
// run's thread then converts the picture itself.
bool convertAhead(const Picture &source, int width, int height, int quality, Conversion &conversion,
                  const std::atomic<bool> *abandon = nullptr, Shaping shaping = {}, ColourAndMetadata extras = {});

// The steps in their order, each failure leaving what the earlier ones did:
// a side above what the encoder can write fails first (JpegError, nothing
// touched), the surface is made or resized (OutOfResources), the picture
// is decoded if it was not (JpegError; nothing drawn, the object
// untouched), drawn, copied into the object, and compressed at the
// quality (JpegError). A picture not decoded yet is decoded and sampled
// row by row, and keeps no pixels. With a conversion made ahead for this
// size and quality, its outcome stands for the decoding, the drawing and
// the compression, which are not done again; it is used up. With shaping
// the target is what shapedTarget() makes of width x height, for the
// surface as for the encoder. With extras (ColourAndMetadata.h) the
// source's segments are read after the surface is made and before the
// decoding (ColourProfileError), its pixels at the target size are made
// sRGB before they are copied into the object, and its segments go into
// the stream once it is compressed. With shaping.smooth the pixels are
// taken by the smooth filter, and a JPEG picture is then reduced from its
// bytes as they are decoded even where it was decoded whole before.
void scaleToJpeg(const Picture &source, Surface &surface, int width, int height, int quality, JpegImage &jpeg,
                 Conversion *ahead = nullptr, Shaping shaping = {}, ColourAndMetadata extras = {});

} // namespace pixalune

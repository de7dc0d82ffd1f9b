// SPDX-License-Identifier: GPL-3.0-or-later
#include "ScaleToJpeg.h"

#include "ExifOrientation.h"
#include "Failure.h"
#include "SmoothDraw.h"
#include "Stretch.h"

#include <jpeglib.h>
#include <jerror.h>

namespace pixalune {

namespace {

bool forTheRun(const Conversion *ahead, int width, int height, int quality, Shaping shaping,
               ColourAndMetadata extras, const ShapedTarget &target)
{
    return ahead && ahead->width == width && ahead->height == height && ahead->quality == quality &&
           ahead->shaping == shaping && ahead->extras == extras && ahead->scaled.width() == target.width &&
           ahead->scaled.height() == target.height;
}

// The segments kept go into the file as well, so a limit on its size
// leaves them their room; where they alone fill it, no quality fits.
JpegEncoding withRoomFor(JpegEncoding encoding, const SourceExtras &taken)
{
    if (encoding.maxBytes == 0)
        return encoding;
    const std::uint64_t added = taken.addedBytes();
    encoding.maxBytes = encoding.maxBytes > added ? encoding.maxBytes - added : 1;
    return encoding;
}

// A JPEG picture onto a target as its rows are decoded: point-sampled, or
// smoothly reduced. A smooth one is always decoded from the file's bytes,
// decoded whole already or not, so that it comes out the same whichever
// thread converts it and whatever the window drew before.
CodecStatus decodeOnto(const Picture &source, Surface &target, int orientation, Shaping shaping,
                       const std::atomic<bool> *abandon)
{
    if (shaping.smooth)
        return source.decodeSmooth(target.row(0), target.width(), target.height(), target.stride(), abandon,
                                   orientation);
    return source.decodeSampled(target.row(0), target.width(), target.height(), target.stride(), abandon,
                                RowSkipping::WhereExact, orientation);
}

bool decodedFromBytes(const Picture &source, Shaping shaping)
{
    return source.kind() == Picture::Kind::Jpeg && (shaping.smooth || !source.hasPixels());
}

} // namespace

std::uint64_t Conversion::heldBytes() const
{
    return pixelBytes(std::uint64_t(scaled.width()), std::uint64_t(scaled.height()), 3) + stream.size;
}

bool convertAhead(const Picture &source, int width, int height, int quality, Conversion &conversion,
                  const std::atomic<bool> *abandon, Shaping shaping, ColourAndMetadata extras)
{
    conversion.width = width;
    conversion.height = height;
    conversion.quality = quality;
    conversion.shaping = shaping;
    conversion.extras = extras;
    // A batch run reads JPEG files only; anything else its thread draws.
    if (!decodedFromBytes(source, shaping))
        return false;
    const ShapedTarget target = shapedTarget(source, width, height, shaping);
    try {
        conversion.scaled.allocate(target.width, target.height);
    } catch (const OutOfResources &) {
        return false;
    }
    SourceExtras taken;
    try {
        taken = SourceExtras(source, extras, target.orientation != kUpright);
    } catch (const std::bad_alloc &) {
        return false;
    } catch (const OutOfResources &) {
        return false;
    } catch (const Failure &) {
        // The file's own: its profile, at its turn.
        conversion.extrasFailure = std::current_exception();
        return true;
    }
    conversion.drawn = decodeOnto(source, conversion.scaled, target.orientation, shaping, abandon);
    if (conversion.drawn.kind == CodecStatus::Abandoned || conversion.drawn.kind == CodecStatus::NoMemory)
        return false;
    if (!conversion.drawn.ok())
        return true;
    taken.convertColours(conversion.scaled);
    conversion.encoded = compressEncoded(conversion.scaled.bits(), target.width, target.height,
                                         conversion.scaled.stride(), quality, withRoomFor(shaping.encoding, taken),
                                         conversion.stream, abandon);
    if (conversion.encoded.kind == CodecStatus::Abandoned ||
        (conversion.encoded.kind == CodecStatus::Library && conversion.encoded.code == JERR_OUT_OF_MEMORY))
        return false;
    if (conversion.encoded.ok()) {
        try {
            taken.addSegments(conversion.stream);
        } catch (const std::bad_alloc &) {
            return false;
        }
    }
    return true;
}

void scaleToJpeg(const Picture &source, Surface &surface, int width, int height, int quality, JpegImage &jpeg,
                 Conversion *ahead, Shaping shaping, ColourAndMetadata extras)
{
    const ShapedTarget target = shapedTarget(source, width, height, shaping);
    // A side the encoder cannot write fails there in any case; found out
    // only after the surface, it would first cost a surface of that size.
    // Sides below 1 are the surface's to refuse, as they always were.
    if (target.width > 0 && target.height > 0)
        checkEncodableSize(target.width, target.height).throwIfFailed();
    surface.ensureSize(target.width, target.height);
    if (forTheRun(ahead, width, height, quality, shaping, extras, target)) {
        if (ahead->extrasFailure)
            std::rethrow_exception(ahead->extrasFailure);
        ahead->drawn.throwIfFailed();
        surface.swapPixels(ahead->scaled);
        jpeg.assign(surface);
        jpeg.setQuality(quality);
        jpeg.setEncoding(shaping.encoding);
        ahead->encoded.throwIfFailed();
        jpeg.adoptStream(std::move(ahead->stream));
        return;
    }
    const SourceExtras taken(source, extras, target.orientation != kUpright);
    if (decodedFromBytes(source, shaping)) {
        // Drawn apart, so that a failed decoding leaves the surface as it was.
        Surface fresh;
        fresh.allocate(target.width, target.height);
        decodeOnto(source, fresh, target.orientation, shaping, nullptr).throwIfFailed();
        surface.swapPixels(fresh);
    } else if (!source.isNull() && shaping.smooth) {
        drawSmooth(source.pixels(), surface, target.orientation);
    } else if (!source.isNull()) {
        drawStretched(source.pixels(), surface, target.orientation);
    }
    taken.convertColours(surface);
    jpeg.assign(surface);
    jpeg.setQuality(quality);
    jpeg.setEncoding(withRoomFor(shaping.encoding, taken));
    jpeg.compress();
    if (extras.keepMetadata) {
        CompressedBytes stream = jpeg.takeStream();
        taken.addSegments(stream);
        jpeg.adoptStream(std::move(stream));
    }
}

} // namespace pixalune

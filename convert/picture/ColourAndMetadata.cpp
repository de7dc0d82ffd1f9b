// SPDX-License-Identifier: GPL-3.0-or-later
#include "ColourAndMetadata.h"

#include "ExifMend.h"

#include <lcms2.h>

namespace pixalune {

namespace {

constexpr int kApp1 = 0xE1;

} // namespace

SourceExtras::SourceExtras(const Picture &source, ColourAndMetadata asked, bool turnedUpright)
{
    if (!asked.any() || source.kind() != Picture::Kind::Jpeg || source.fileBytes() == 0)
        return;
    SourceSegments read;
    readSourceSegments(source.fileData(), source.fileBytes(), read).throwIfFailed();
    SrgbTransform::Verdict verdict = SrgbTransform::Verdict::None;
    if (asked.toSrgb) {
        auto transform = std::make_shared<SrgbTransform>(read);
        verdict = transform->verdict();
        if (verdict == SrgbTransform::Verdict::Convert)
            transform_ = std::move(transform);
    }
    if (!asked.keepMetadata)
        return;
    if (!read.exif.empty()) {
        const SegmentBytes exif = mendedExif(read.exif.data(), read.exif.size(), turnedUpright);
        segments_.add(kApp1, exif.data(), exif.size());
    }
    if (asked.toSrgb) {
        if (verdict != SrgbTransform::Verdict::None)
            segments_.addProfile(srgbProfile());
    } else if (!read.cmyk && profileColourSpace(read.profile) == cmsSigRgbData) {
        segments_.addProfile(read.profile);
    }
    for (const KeptSegment &segment : read.others)
        segments_.add(segment);
}

void SourceExtras::convertColours(std::uint8_t *rows, int width, int height, std::size_t stride) const
{
    if (transform_)
        transform_->apply(rows, width, height, stride);
}

void SourceExtras::convertColours(Surface &surface) const
{
    if (transform_ && !surface.isNull())
        transform_->apply(surface.row(0), surface.width(), surface.height(), surface.stride());
}

void SourceExtras::addSegments(CompressedBytes &stream) const { insertAfterJfif(stream, segments_); }

} // namespace pixalune

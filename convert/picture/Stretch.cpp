// SPDX-License-Identifier: GPL-3.0-or-later
#include "Stretch.h"

#include "OrientedSample.h"
#include "PointSample.h"

#include <cstring>

namespace pixalune {

// The result has dst entries, none when dst is 0 or below, and with no source every entry is 0.
// Three source pixels onto two give floor(3/4) = 0 and floor(9/4) = 2.
std::vector<int> pointSampleIndices(int src, int dst)
{
    std::vector<int> indices(std::size_t(dst > 0 ? dst : 0));
    if (src <= 0)
        return indices;
    for (int i = 0; i < dst; ++i)
        indices[std::size_t(i)] = pointSampleIndex(i, src, dst);
    return indices;
}

namespace {

std::uint8_t blend(std::uint8_t over, std::uint8_t under, unsigned alpha)
{
    // A rounded weighted mean: 255 over 0 at alpha 128 gives (32640 + 127) / 255 = 128.
    return std::uint8_t((over * alpha + under * (255 - alpha) + 127) / 255);
}

// One pixel of the image onto the surface; the format is fixed for the
// whole drawing, so it is chosen once, not at every pixel.
template <PixelFormat kFormat>
void put(const PixelImage &image, const std::uint8_t *p, std::uint8_t *out)
{
    if constexpr (kFormat == PixelFormat::Rgb) {
        out[0] = p[0];
        out[1] = p[1];
        out[2] = p[2];
    } else if constexpr (kFormat == PixelFormat::GrayIndexed) {
        const auto &colour = image.palette[p[0]];
        out[0] = colour[0];
        out[1] = colour[1];
        out[2] = colour[2];
    } else {
        // Blended with what out already holds, so the result depends on what the surface held
        // before drawing.
        const unsigned alpha = p[3];
        out[0] = blend(p[0], out[0], alpha);
        out[1] = blend(p[1], out[1], alpha);
        out[2] = blend(p[2], out[2], alpha);
    }
}

template <PixelFormat kFormat>
void draw(const PixelImage &image, Surface &surface, const OrientedSampling &map,
          const std::vector<std::size_t> &offsets)
{
    const int width = surface.width();
    // Here a target pixel's stored row comes from its x and its stored column from its y, so
    // offsets is indexed by y and no row is reused.
    if (map.linesAreColumns) {
        // Each target column from one stored row, each target row from one
        // stored column.
        for (int y = 0; y < surface.height(); ++y) {
            std::uint8_t *out = surface.row(y);
            const std::size_t offset = offsets[std::size_t(y)];
            for (int x = 0; x < width; ++x, out += 3)
                put<kFormat>(image, image.row(map.storedRows[std::size_t(x)]) + offset, out);
        }
        return;
    }
    // Starts at -1 so that the first row is never a copy.
    int previousSourceRow = -1;
    for (int y = 0; y < surface.height(); ++y) {
        std::uint8_t *out = surface.row(y);
        const int sourceRow = map.storedRows[std::size_t(y)];
        // Enlarging repeats source rows; opaque rows are then a plain copy.
        if (sourceRow == previousSourceRow && kFormat != PixelFormat::Rgba) {
            // The whole stride is copied, padding included; the row above already holds this
            // source row's pixels.
            std::memcpy(out, surface.row(y - 1), surface.stride());
            continue;
        }
        previousSourceRow = sourceRow;
        const std::uint8_t *in = image.row(sourceRow);
        for (int x = 0; x < width; ++x, out += 3)
            put<kFormat>(image, in + offsets[std::size_t(x)], out);
    }
}

} // namespace

void drawStretched(const PixelImage &image, Surface &surface, int orientation)
{
    if (surface.isNull() || image.width <= 0 || image.height <= 0 || !image.pixels)
        return;
    const OrientedSampling map =
        orientedSampling(image.width, image.height, orientation, surface.width(), surface.height());
    // The bytes a stored pixel takes: 3 for Rgb, 4 for Rgba and 1 for a GrayIndexed palette index.
    const std::size_t bytesPerPixel = image.format == PixelFormat::Rgb ? 3 : image.format == PixelFormat::Rgba ? 4 : 1;
    // Byte offsets into a stored row, worked out once rather than at every pixel.
    std::vector<std::size_t> offsets(map.storedColumns.size());
    for (std::size_t j = 0; j < offsets.size(); ++j)
        offsets[j] = std::size_t(map.storedColumns[j]) * bytesPerPixel;

    // The format is chosen once here, so the loops in draw carry no per-pixel switch.
    switch (image.format) {
    case PixelFormat::Rgb:
        draw<PixelFormat::Rgb>(image, surface, map, offsets);
        break;
    case PixelFormat::GrayIndexed:
        draw<PixelFormat::GrayIndexed>(image, surface, map, offsets);
        break;
    case PixelFormat::Rgba:
        draw<PixelFormat::Rgba>(image, surface, map, offsets);
        break;
    }
}

} // namespace pixalune

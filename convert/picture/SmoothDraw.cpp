// SPDX-License-Identifier: GPL-3.0-or-later
#include "SmoothDraw.h"

#include "Failure.h"
#include "OrientedRows.h"
#include "SmoothFilter.h"

#include <new>

namespace pixalune {

void drawSmooth(const PixelImage &image, Surface &surface, int orientation)
{
    // An empty surface or picture leaves the surface as it was.
    if (surface.isNull() || image.width <= 0 || image.height <= 0 || !image.pixels)
        return;
    OrientedRows rows(surface.row(0), surface.width(), surface.height(), surface.stride(), orientation);
    try {
        // The filter goes from the picture's whole size to the stored size of rows, at three bytes
        // a pixel, which is what each slot below is filled with.
        SmoothFilter filter(image.width, image.height, image.width, image.height, rows.storedWidth(),
                            rows.storedHeight(), 3);
        // Each source row the filter asks for is first turned into packed RGB in the slot it
        // gives, then handed over by rowIn. The rowIn callback passes each finished line to rows
        // for the surface.
        for (int y = 0; y < filter.sourceRowsNeeded(); ++y) {
            std::uint8_t *out = filter.slotFor(y);
            const std::uint8_t *in = image.row(y);
            for (int x = 0; x < image.width; ++x, out += 3) {
                switch (image.format) {
                case PixelFormat::Rgb:
                    out[0] = in[0];
                    out[1] = in[1];
                    out[2] = in[2];
                    in += 3;
                    break;
                case PixelFormat::GrayIndexed: {
                    const auto &colour = image.palette[*in++];
                    out[0] = colour[0];
                    out[1] = colour[1];
                    out[2] = colour[2];
                    break;
                }
                case PixelFormat::Rgba: {
                    // Laid over white: a black channel at alpha 128 gives (0 + 255·127 + 127) /
                    // 255 = 127.
                    const unsigned alpha = in[3];
                    for (int c = 0; c < 3; ++c)
                        out[c] = std::uint8_t((in[c] * alpha + 255 * (255 - alpha) + 127) / 255);
                    in += 4;
                    break;
                }
                }
            }
            filter.rowIn(y, [&rows](int line, const std::uint8_t *pixels) { rows.put(line, pixels, 3); });
        }
    } catch (const std::bad_alloc &) {
        throw OutOfResources();
    }
}

} // namespace pixalune

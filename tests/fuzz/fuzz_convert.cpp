// SPDX-License-Identifier: GPL-3.0-or-later
// The whole per-file path from bytes: load by kind, draw at a small target
// size, compress; once more turned upright by the Exif orientation and
// fitted within the target, and with its profile and metadata segments
// kept and its colours made sRGB. The first byte picks the kind, so one corpus covers the
// JPEG decoder and the two raster readers.
#include "Failure.h"
#include "Memory.h"
#include "PictureFile.h"
#include "ScaleToJpeg.h"

#include <cstring>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    // A small budget keeps one input from decoding for seconds: huge headers
    // are then refused early, the path worth covering.
    static const bool pinned = [] {
        pixalune::setAvailableMemoryForTesting(16u << 20);
        return true;
    }();
    (void)pinned;
    if (size < 1)
        return 0;
    const auto formats = pixalune::pictureFormats();
    // Rows 3 to 6: icon, bitmap, jpeg, jpg; JPEG gets most of the inputs.
    const std::size_t row = data[0] % 8 == 0 ? 2 : data[0] % 8 == 1 ? 3 : 5;
    pixalune::FileBytes file;
    file.size = size - 1;
    if (file.size > 0) {
        file.data = pixalune::allocatePixels(file.size);
        if (!file.data)
            return 0;
        std::memcpy(file.data.get(), data + 1, file.size);
    }
    try {
        const pixalune::Picture picture = pixalune::pictureFromBytes(formats[row].extension, std::move(file));
        pixalune::Surface surface;
        pixalune::JpegImage jpeg;
        pixalune::scaleToJpeg(picture, surface, 23, 17, 75, jpeg);
        // Again, from the kept pixels, at another size.
        pixalune::scaleToJpeg(picture, surface, 5, 40, 30, jpeg);
        // Turned upright by whatever Exif segment the bytes hold, and fitted.
        pixalune::scaleToJpeg(picture, surface, 31, 9, 50, jpeg, nullptr,
                              {.autoOrient = true, .fit = true, .rules = {}, .encoding = {}});
        // Its profile and metadata segments kept, mended and converted.
        pixalune::scaleToJpeg(picture, surface, 13, 11, 60, jpeg, nullptr,
                              {.autoOrient = true, .fit = false, .rules = {}, .encoding = {}},
                              {.keepMetadata = true, .toSrgb = true});
        pixalune::scaleToJpeg(picture, surface, 7, 6, 60, jpeg, nullptr, {}, {.keepMetadata = true});
    } catch (const pixalune::Failure &) {
    }
    return 0;
}

// SPDX-License-Identifier: GPL-3.0-or-later
// The floor under the program: the same core over the same files on one
// thread with no window, no dispatch and no view: list, load, decode every
// row while sampling it, encode, save. --skip passes over the rows the
// target does not take and the blocks its columns do not come from, as the
// program does; --auto-orient turns each picture upright by its Exif
// orientation first, as the program's option does (bench/orient).
//
//   pixalune-floor --source DIR --dest DIR --width W --height H --quality Q [--skip] [--auto-orient]
#include "FileCollector.h"
#include "Failure.h"
#include "Paths.h"
#include "PictureFile.h"
#include "SaveJpeg.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

int main(int argc, char **argv)
{
    std::string source, dest;
    int width = 200, height = 240, quality = 100;
    auto skipping = pixalune::RowSkipping::Never;
    bool autoOrient = false;
    for (int i = 1; i < argc; ++i) {
        const std::string key = argv[i];
        if (key == "--skip") {
            skipping = pixalune::RowSkipping::WhereExact;
            continue;
        }
        if (key == "--auto-orient") {
            autoOrient = true;
            continue;
        }
        if (i + 1 >= argc)
            return 2;
        const char *value = argv[++i];
        if (key == "--source")
            source = value;
        else if (key == "--dest")
            dest = value;
        else if (key == "--width")
            width = std::atoi(value);
        else if (key == "--height")
            height = std::atoi(value);
        else if (key == "--quality")
            quality = std::atoi(value);
        else
            return 2;
    }
    if (source.empty() || dest.empty())
        return 2;
    if (dest.back() != '/')
        dest += '/';
    try {
        pixalune::Surface surface;
        pixalune::JpegImage jpeg;
        int count = 0;
        for (const std::string &path : pixalune::GetFileList(source, ".jpg")) {
            const pixalune::Picture picture = pixalune::loadPicture(path);
            surface.ensureSize(width, height);
            const int orientation = autoOrient ? picture.orientation() : 1;
            picture.decodeSampled(surface.row(0), width, height, surface.stride(), nullptr, skipping, orientation)
                .throwIfFailed();
            jpeg.assign(surface);
            jpeg.setQuality(quality);
            jpeg.compress();
            pixalune::SaveJpeg(jpeg, dest + pixalune::fileNameOf(path));
            ++count;
        }
        std::printf("%d\n", count);
    } catch (const pixalune::Failure &failure) {
        std::fprintf(stderr, "%s\n", failure.what());
        return 1;
    }
    return 0;
}

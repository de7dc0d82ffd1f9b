// SPDX-License-Identifier: GPL-3.0-or-later
// The floor under the program: the same core over the same files with no
// window, no dispatch and no view: list, load, decode, stretch, encode, save.
//
//   pixalune-floor --source DIR --dest DIR --width W --height H --quality Q
#include "FileCollector.h"
#include "Failure.h"
#include "Paths.h"
#include "PictureFile.h"
#include "SaveJpeg.h"
#include "ScaleToJpeg.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

int main(int argc, char **argv)
{
    std::string source, dest;
    int width = 200, height = 240, quality = 100;
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string key = argv[i];
        if (key == "--source")
            source = argv[i + 1];
        else if (key == "--dest")
            dest = argv[i + 1];
        else if (key == "--width")
            width = std::atoi(argv[i + 1]);
        else if (key == "--height")
            height = std::atoi(argv[i + 1]);
        else if (key == "--quality")
            quality = std::atoi(argv[i + 1]);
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
            pixalune::scaleToJpeg(picture, surface, width, height, quality, jpeg);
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

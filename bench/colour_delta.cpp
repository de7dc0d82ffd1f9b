// SPDX-License-Identifier: GPL-3.0-or-later
// The mean CIE76 difference between two JPEG files of one size, each
// decoded by libjpeg and read as sRGB, for bench/colour.
//   pixalune-colour-delta A.jpg B.jpg
#include "MetadataFixtures.h"

#include <cstdio>

int main(int argc, char **argv)
{
    if (argc != 3) {
        std::fprintf(stderr, "usage: %s A.jpg B.jpg\n", argv[0]);
        return 2;
    }
    const QImage a = fixtures::decodeWithLibrary(fixtures::readFile(QString::fromLocal8Bit(argv[1])));
    const QImage b = fixtures::decodeWithLibrary(fixtures::readFile(QString::fromLocal8Bit(argv[2])));
    if (a.isNull() || b.isNull() || a.size() != b.size()) {
        std::fprintf(stderr, "%s and %s: not two pictures of one size\n", argv[1], argv[2]);
        return 1;
    }
    std::printf("%.2f\n", fixtures::meanCie76(a, b));
    return 0;
}

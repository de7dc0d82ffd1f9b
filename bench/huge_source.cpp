// SPDX-License-Identifier: GPL-3.0-or-later
// Converts one 8000 x 6000 JPEG to 200 x 240 and reports the peak resident
// memory next to the size of the decoded pixels: the conversion should need
// the decoded buffer and little else.
//
//   build/pixalune-bench-huge [WIDTH HEIGHT]
#include "PictureFile.h"
#include "SaveJpeg.h"
#include "ScaleToJpeg.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <jpeglib.h>
#include <sys/resource.h>
#include <unistd.h>

namespace {

long peakKiB()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

// Streams the source out row by row, so making it costs no full-size buffer.
void writeSource(const std::string &path, int width, int height)
{
    FILE *file = std::fopen(path.c_str(), "wb");
    jpeg_compress_struct cinfo;
    jpeg_error_mgr err;
    cinfo.err = jpeg_std_error(&err);
    jpeg_create_compress(&cinfo);
    jpeg_stdio_dest(&cinfo, file);
    cinfo.image_width = JDIMENSION(width);
    cinfo.image_height = JDIMENSION(height);
    cinfo.input_components = 3;
    cinfo.in_color_space = JCS_RGB;
    jpeg_set_defaults(&cinfo);
    jpeg_set_quality(&cinfo, 85, TRUE);
    jpeg_start_compress(&cinfo, TRUE);
    std::vector<JSAMPLE> row(std::size_t(width) * 3);
    while (cinfo.next_scanline < cinfo.image_height) {
        const int y = int(cinfo.next_scanline);
        for (int x = 0; x < width; ++x) {
            row[std::size_t(x) * 3] = JSAMPLE(x / 32);
            row[std::size_t(x) * 3 + 1] = JSAMPLE(y / 24);
            row[std::size_t(x) * 3 + 2] = JSAMPLE((x ^ y) & 0xFF);
        }
        JSAMPROW rows[1] = {row.data()};
        jpeg_write_scanlines(&cinfo, rows, 1);
    }
    jpeg_finish_compress(&cinfo);
    jpeg_destroy_compress(&cinfo);
    std::fclose(file);
}

} // namespace

int main(int argc, char **argv)
{
    const int width = argc > 2 ? std::atoi(argv[1]) : 8000;
    const int height = argc > 2 ? std::atoi(argv[2]) : 6000;
    char folder[] = "/tmp/pixalune-huge-XXXXXX";
    if (!mkdtemp(folder))
        return 1;
    const std::string source = std::string(folder) + "/huge.jpg";
    const std::string output = std::string(folder) + "/out.jpg";
    writeSource(source, width, height);
    const long baseline = peakKiB();

    using clock = std::chrono::steady_clock;
    const auto start = clock::now();
    pixalune::Picture picture = pixalune::loadPicture(source);
    pixalune::Surface surface;
    pixalune::JpegImage jpeg;
    pixalune::scaleToJpeg(picture, surface, 200, 240, 100, jpeg);
    pixalune::SaveJpeg(jpeg, output);
    const double seconds = std::chrono::duration<double>(clock::now() - start).count();

    const double decodedMiB = double(width) * height * 3 / (1024.0 * 1024.0);
    const double fileMiB = double(jpeg.streamSize()) / (1024.0 * 1024.0);
    const double grownMiB = double(peakKiB() - baseline) / 1024.0;
    std::printf("source %d x %d, decoded pixels %.1f MiB, decodes %d\n", width, height, decodedMiB,
                picture.decodeCount());
    std::printf("conversion %.2f s, peak grew by %.1f MiB (%.2f x the decoded pixels), output %.3f MiB\n", seconds,
                grownMiB, grownMiB / decodedMiB, fileMiB);
    std::remove(source.c_str());
    std::remove(output.c_str());
    rmdir(folder);
    return 0;
}

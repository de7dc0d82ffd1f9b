// SPDX-License-Identifier: GPL-3.0-or-later
// The pictures and the figures of bench/smooth, and the cost of each step
// of the smooth reduction on one thread:
//
//   pixalune-bench-smooth make DIR
//       DIR/zoneplate.jpg: 2400 x 1800, rings cos(pi r^2 / 2400) whose
//       frequency reaches half the sampling rate at the left and right
//       edges; DIR/stripes.jpg: 1200 x 300, one-pixel black and white columns.
//   pixalune-bench-smooth figures zoneplate|stripes FILE
//       For an output of the zone plate: the grey's std dev where the rings
//       are finer than the output's Nyquist rate (beyond 1.3 x the radius
//       where they reach it, in the output's finer direction) and the
//       contrast kept where they are coarse (within half that radius, in
//       its coarser direction: std dev against the rings' own at the
//       output's pixel centres). For the stripes, the grey's std dev.
//   pixalune-bench-smooth convert IN OUT W H RESERVE
//       The smooth reduction with libjpeg's DCT step to RESERVE x the
//       target (0: none; the program's is 1.85), encoded at quality 95.
//   pixalune-bench-smooth time W H ROUNDS FILE...
//       Milliseconds a picture, median of the rounds, for each step alone
//       and together: point sampling as a plain run does it, libjpeg's
//       decoding at each scale the DCT step may choose, and the smooth
//       reduction with each reserve.
#include "JpegDecode.h"
#include "JpegEncode.h"
#include "PictureFile.h"
#include "SmoothDecode.h"

#include <cstdio> // jpeglib.h needs FILE
#include <jpeglib.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

using namespace pixalune;

namespace {

constexpr int kPlateWidth = 2400, kPlateHeight = 1800;

std::vector<std::uint8_t> readAll(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

bool writeJpeg(const std::string &path, const std::vector<std::uint8_t> &rgb, int width, int height, int quality)
{
    CompressedBytes out;
    if (!compressRgb(rgb.data(), width, height, std::size_t(width) * 3, quality, out).ok())
        return false;
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char *>(out.data.get()), std::streamsize(out.size));
    return true;
}

double plateLevel(double x, double y)
{
    const double dx = x - kPlateWidth / 2.0, dy = y - kPlateHeight / 2.0;
    return 127.5 + 127 * std::cos(M_PI * (dx * dx + dy * dy) / kPlateWidth);
}

struct Moments {
    double sum = 0, squares = 0;
    int count = 0;
    void add(double v) { sum += v, squares += v * v, ++count; }
    double deviation() const
    {
        const double mean = sum / count;
        return std::sqrt(std::max(0.0, squares / count - mean * mean));
    }
};

// The grey of an output, as libjpeg gives it in one channel, undithered,
// whatever the file's components.
struct Greys {
    int width = 0, height = 0;
    std::vector<std::uint8_t> levels;
};
bool readGreys(const std::vector<std::uint8_t> &bytes, Greys &out)
{
    jpeg_decompress_struct cinfo;
    jpeg_error_mgr err;
    cinfo.err = jpeg_std_error(&err);
    jpeg_create_decompress(&cinfo);
    jpeg_mem_src(&cinfo, bytes.data(), static_cast<unsigned long>(bytes.size()));
    if (jpeg_read_header(&cinfo, TRUE) != JPEG_HEADER_OK) {
        jpeg_destroy_decompress(&cinfo);
        return false;
    }
    cinfo.dct_method = JDCT_FLOAT;
    cinfo.out_color_space = JCS_GRAYSCALE;
    jpeg_start_decompress(&cinfo);
    out.width = int(cinfo.output_width);
    out.height = int(cinfo.output_height);
    out.levels.resize(std::size_t(out.width) * std::size_t(out.height));
    while (cinfo.output_scanline < cinfo.output_height) {
        JSAMPROW row = out.levels.data() + std::size_t(cinfo.output_scanline) * std::size_t(out.width);
        jpeg_read_scanlines(&cinfo, &row, 1);
    }
    jpeg_destroy_decompress(&cinfo);
    return true;
}

int figures(const std::string &kind, const std::string &path)
{
    Greys image;
    const std::vector<std::uint8_t> bytes = readAll(path);
    if (bytes.empty() || !readGreys(bytes, image)) {
        std::fprintf(stderr, "cannot read %s\n", path.c_str());
        return 1;
    }
    const auto grey = [&](int x, int y) {
        return double(image.levels[std::size_t(y) * std::size_t(image.width) + std::size_t(x)]);
    };
    if (kind == "stripes") {
        Moments all;
        for (int y = 0; y < image.height; ++y)
            for (int x = 0; x < image.width; ++x)
                all.add(grey(x, y));
        std::printf("%.2f\n", all.deviation());
        return 0;
    }
    const double sx = double(kPlateWidth) / image.width, sy = double(kPlateHeight) / image.height;
    const double farFrom = 1.3 * kPlateWidth / (2 * std::min(sx, sy));
    const double nearTo = 0.5 * kPlateWidth / (2 * std::max(sx, sy));
    Moments fine, near, ideal;
    for (int y = 0; y < image.height; ++y)
        for (int x = 0; x < image.width; ++x) {
            const double px = (x + 0.5) * sx, py = (y + 0.5) * sy;
            const double r = std::hypot(px - kPlateWidth / 2.0, py - kPlateHeight / 2.0);
            if (r > farFrom)
                fine.add(grey(x, y));
            if (r < nearTo) {
                near.add(grey(x, y));
                ideal.add(plateLevel(px, py));
            }
        }
    std::printf("%.2f %.3f\n", fine.deviation(), near.deviation() / ideal.deviation());
    return 0;
}

int make(const std::string &dir)
{
    std::vector<std::uint8_t> plate(std::size_t(kPlateWidth) * kPlateHeight * 3);
    for (int y = 0; y < kPlateHeight; ++y)
        for (int x = 0; x < kPlateWidth; ++x)
            std::fill_n(plate.begin() + (std::ptrdiff_t(y) * kPlateWidth + x) * 3, 3,
                        std::uint8_t(std::lround(plateLevel(x + 0.5, y + 0.5))));
    std::vector<std::uint8_t> stripes(std::size_t(1200) * 300 * 3);
    for (int y = 0; y < 300; ++y)
        for (int x = 0; x < 1200; ++x)
            std::fill_n(stripes.begin() + (std::ptrdiff_t(y) * 1200 + x) * 3, 3, std::uint8_t(x & 1 ? 255 : 0));
    return writeJpeg(dir + "/zoneplate.jpg", plate, kPlateWidth, kPlateHeight, 95) &&
                   writeJpeg(dir + "/stripes.jpg", stripes, 1200, 300, 95)
               ? 0
               : 1;
}

// libjpeg alone at scaleNum / 8, every row, as the smooth decoding sets it up.
bool decodeAt(const std::vector<std::uint8_t> &bytes, unsigned scaleNum)
{
    jpeg_decompress_struct cinfo;
    jpeg_error_mgr err;
    cinfo.err = jpeg_std_error(&err);
    jpeg_create_decompress(&cinfo);
    jpeg_mem_src(&cinfo, bytes.data(), static_cast<unsigned long>(bytes.size()));
    jpeg_read_header(&cinfo, TRUE);
    cinfo.dct_method = JDCT_FLOAT;
    cinfo.out_color_space = cinfo.num_components == 1 ? JCS_GRAYSCALE : JCS_RGB;
    cinfo.scale_num = scaleNum;
    cinfo.scale_denom = 8;
    jpeg_start_decompress(&cinfo);
    std::vector<std::uint8_t> row(std::size_t(cinfo.output_width) * std::size_t(cinfo.output_components));
    JSAMPROW rows[1] = {row.data()};
    while (cinfo.output_scanline < cinfo.output_height)
        jpeg_read_scanlines(&cinfo, rows, 1);
    jpeg_destroy_decompress(&cinfo);
    return true;
}

template <class Step> double medianMs(int rounds, const std::vector<std::vector<std::uint8_t>> &files, Step step)
{
    std::vector<double> each;
    for (int r = 0; r < rounds; ++r) {
        const auto start = std::chrono::steady_clock::now();
        for (const auto &file : files)
            step(file);
        each.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count() /
                       double(files.size()));
    }
    std::sort(each.begin(), each.end());
    return each[each.size() / 2];
}

int timeSteps(int width, int height, int rounds, const std::vector<std::string> &paths)
{
    std::vector<std::vector<std::uint8_t>> files;
    for (const std::string &path : paths)
        files.push_back(readAll(path));
    std::vector<std::uint8_t> target(std::size_t(width) * std::size_t(height) * 3);
    const auto point = [&](const std::vector<std::uint8_t> &f) {
        decodeJpegSampled(f.data(), f.size(), target.data(), width, height, std::size_t(width) * 3);
    };
    const auto smooth = [&](double reserve) {
        return [&, reserve](const std::vector<std::uint8_t> &f) {
            decodeJpegSmooth(f.data(), f.size(), target.data(), width, height, std::size_t(width) * 3, nullptr, 1,
                             {.reserve = reserve});
        };
    };
    JpegHeader header;
    readJpegHeader(files[0].data(), files[0].size(), header);
    std::printf("%dx%d, %zu files (the first %dx%d), ms a picture, median of %d rounds\n", width, height, files.size(),
                header.width, header.height, rounds);
    std::printf("  point sampling (a plain run)        %7.1f\n", medianMs(rounds, files, point));
    for (const unsigned scale : {8u, 6u, 5u, 4u, 2u, 1u})
        std::printf("  libjpeg alone at %u/8               %7.1f\n", scale,
                    medianMs(rounds, files, [scale](const auto &f) { decodeAt(f, scale); }));
    for (const double reserve : {0.0, 1.0, 1.5, 1.85, 2.0})
        std::printf("  smooth, DCT step to %.2fx the target %7.1f  (scale %u/8)\n", reserve,
                    medianMs(rounds, files, smooth(reserve)),
                    smoothDctScale(header.width, header.height, width, height, {.reserve = reserve}));
    return 0;
}

} // namespace

int main(int argc, char **argv)
{
    const std::vector<std::string> args(argv + 1, argv + argc);
    if (args.size() == 2 && args[0] == "make")
        return make(args[1]);
    if (args.size() == 3 && args[0] == "figures")
        return figures(args[1], args[2]);
    if (args.size() == 6 && args[0] == "convert") {
        const std::vector<std::uint8_t> in = readAll(args[1]);
        const int w = std::atoi(args[3].c_str()), h = std::atoi(args[4].c_str());
        std::vector<std::uint8_t> rgb(std::size_t(w) * std::size_t(h) * 3);
        if (!decodeJpegSmooth(in.data(), in.size(), rgb.data(), w, h, std::size_t(w) * 3, nullptr, 1,
                              {.reserve = std::atof(args[5].c_str())})
                 .ok())
            return 1;
        return writeJpeg(args[2], rgb, w, h, 95) ? 0 : 1;
    }
    if (args.size() >= 5 && args[0] == "time")
        return timeSteps(std::atoi(args[1].c_str()), std::atoi(args[2].c_str()), std::atoi(args[3].c_str()),
                         {args.begin() + 4, args.end()});
    std::fputs("usage: see the top of bench/smooth_figures.cpp\n", stderr);
    return 2;
}

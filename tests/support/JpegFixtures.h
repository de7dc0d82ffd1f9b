// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Small JPEG files made in the test with libjpeg itself, and readers for
// what a written file holds.

#include "Paths.h"

#include <QByteArray>
#include <QImage>
#include <QString>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace fixtures {

using Bytes = std::vector<std::uint8_t>;

struct JpegRecipe {
    int width = 16;
    int height = 16;
    int components = 3;     // 1 gray, 3 RGB, 4 CMYK (written with an Adobe marker)
    int quality = 95;
    bool progressive = false;
    bool arithmetic = false;
    int restartRows = 0;
    int hSampling = 0;      // luminance sampling factors, 0 keeps the defaults
    int vSampling = 0;
    bool withComment = false;   // a COM and an EXIF-like APP1
    int densityUnit = 0;        // JFIF density fields of the source
    int xDensity = 1;
    int yDensity = 1;
    // Sample (x, y, component) -> value; the default is a smooth gradient.
    std::function<std::uint8_t(int, int, int)> sample;
};

Bytes makeJpeg(const JpegRecipe &recipe);

// Distinct colour for each pixel, so a sampled pixel tells where it came from.
std::uint8_t uniqueSample(int x, int y, int component);
// One colour all over: what costs a coder the fewest bits.
std::uint8_t flatSample(int x, int y, int component);
// Shading, a fine weave and grain: about as many bits as a photograph.
std::uint8_t textureSample(int x, int y, int component);

void writeFile(const QString &path, const Bytes &bytes);
Bytes readFile(const QString &path);
using pixalune::nativePath;

struct Segment {
    std::uint8_t marker = 0; // the byte after 0xFF
    Bytes payload;           // without the length field
};
// Markers up to and including EOI; the entropy-coded data after SOS is skipped.
std::vector<Segment> segments(const Bytes &jpeg);
QString segmentNames(const std::vector<Segment> &list);

// Quantisation tables by table number, in natural (row-major) order.
std::vector<std::vector<int>> quantTables(const Bytes &jpeg);
extern const int kAnnexKLuminance[64];
extern const int kAnnexKChrominance[64];

// Decodes with libjpeg directly (floating-point IDCT, as the program) to RGB888.
QImage decodeWithLibrary(const Bytes &jpeg);

// What libjpeg itself makes of a file through its 8-bit interface, as
// djpeg reads it with the program's settings (floating-point IDCT, grays
// through the one-pass quantiser to 236 dithered levels): the header, then
// every row. Code 0 when it gives every row, else the code of the error it
// stops with; atHeader when that came from jpeg_read_header. Which files
// a library reads differs by release (libjpeg-turbo 3.x reads lossless
// files, 2.1 refuses them; 3.x quantises no lossless gray), so tests ask
// it rather than assume one.
struct LibraryAnswer {
    int code = 0;
    bool atHeader = false;
};
LibraryAnswer libraryAnswer(const Bytes &jpeg);

// Crafted files. Offset of the first marker 0xFF `marker` at or after
// `from`, npos when there is none.
std::size_t markerAt(const Bytes &jpeg, std::uint8_t marker, std::size_t from = 0);
// Where the entropy-coded data of the first scan begins.
std::size_t entropyStart(const Bytes &jpeg);
// The same file, its frame header claiming another size.
Bytes withSize(Bytes jpeg, int width, int height);
// Cut in the entropy data, keeping that share of what follows the first
// scan header.
Bytes cut(const Bytes &jpeg, double keep);
// The file, Huffman or arithmetic coded, with `count` scans added before
// EOI that carry no data at all: each one an AC scan of the first
// component, as a progressive file has them.
Bytes withEmptyScans(const Bytes &jpeg, int count);
// The same coefficients coded again, losslessly, in scans of one of these
// kinds, Huffman or arithmetic coded.
enum class Scans {
    Sequential,
    Progressive,    // libjpeg's usual script
    EachCoefficient // the DC scan, then one scan for each AC coefficient of each component
};
Bytes recoded(const Bytes &jpeg, Scans scans, bool arithmetic = false);

// A picture in another format (PNG, BMP, ICO) as file bytes.
Bytes encodeImage(const QImage &image, const char *format);

// A PPM/PGM file read into RGB888, for comparing with djpeg.
QImage readPnm(const QByteArray &data);

} // namespace fixtures

// SPDX-License-Identifier: GPL-3.0-or-later
// Writes the fuzzer's seed corpus: small files of every kind the decoder
// meets, each behind the kind byte the fuzz target reads first.
//   pixalune-fuzz-seeds DIR
#include "JpegFixtures.h"
#include "MetadataFixtures.h"

#include <QDir>
#include <QGuiApplication>
#include <QImage>

#include <cstdio>

namespace {

void write(const QString &dir, const QString &name, char kind, const fixtures::Bytes &bytes)
{
    fixtures::Bytes withKind(bytes.size() + 1);
    withKind[0] = std::uint8_t(kind);
    std::copy(bytes.begin(), bytes.end(), withKind.begin() + 1);
    fixtures::writeFile(dir + "/" + name, withKind);
}


} // namespace

int main(int argc, char **argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s DIR\n", argv[0]);
        return 2;
    }
    QGuiApplication app(argc, argv);
    const QString dir = QString::fromLocal8Bit(argv[1]);
    QDir().mkpath(dir);
    const char jpeg = 2;
    struct Seed {
        const char *name;
        fixtures::JpegRecipe recipe;
    };
    const Seed seeds[] = {
        {"colour", {.width = 24, .height = 16}},
        {"gray", {.width = 20, .height = 12, .components = 1}},
        {"progressive", {.width = 24, .height = 24, .progressive = true}},
        {"gray-progressive", {.width = 17, .height = 9, .components = 1, .progressive = true}},
        {"arithmetic", {.width = 16, .height = 16, .arithmetic = true}},
        {"arithmetic-progressive", {.width = 16, .height = 8, .progressive = true, .arithmetic = true}},
        {"cmyk", {.width = 16, .height = 16, .components = 4}},
        {"restart", {.width = 32, .height = 32, .restartRows = 1}},
        {"sampling-2x1", {.width = 21, .height = 13, .hSampling = 2, .vSampling = 1}},
        {"sampling-1x2", {.width = 13, .height = 21, .hSampling = 1, .vSampling = 2}},
        {"sampling-1x1", {.width = 9, .height = 9, .hSampling = 1, .vSampling = 1}},
        {"sampling-4x1", {.width = 40, .height = 8, .hSampling = 4, .vSampling = 1}},
        {"comment", {.width = 8, .height = 8, .withComment = true}},
    };
    for (const Seed &seed : seeds) {
        const fixtures::Bytes bytes = fixtures::makeJpeg(seed.recipe);
        write(dir, QString::fromLatin1(seed.name) + ".jpg", jpeg, bytes);
        // Cut in the entropy data and inside the header.
        write(dir, QString::fromLatin1(seed.name) + "-cut-half.jpg", jpeg,
              fixtures::Bytes(bytes.begin(), bytes.begin() + std::ptrdiff_t(bytes.size() / 2)));
        write(dir, QString::fromLatin1(seed.name) + "-cut-header.jpg", jpeg,
              fixtures::Bytes(bytes.begin(), bytes.begin() + std::ptrdiff_t(std::min<std::size_t>(bytes.size(), 100))));
    }
    // Photos carrying profiles and metadata segments, whole and broken,
    // for the conversion that keeps them or converts to sRGB.
    const QImage small = fixtures::colourfulPicture(12, 8);
    QImage gray(12, 8, QImage::Format_RGB888);
    gray.fill(QColor(90, 90, 90));
    const fixtures::Bytes adobe = fixtures::iccProfile(fixtures::Space::AdobeRgb);
    const fixtures::PhotoRecipe photos[] = {
        {.srgb = small, .space = fixtures::Space::AdobeRgb, .profile = adobe,
         .exif = fixtures::cameraExifWithThumbnail(6), .xmp = {'<', 'x', '/', '>'},
         .iptc = {'8', 'B', 'I', 'M', 4, 4, 0, 0, 0, 0, 0, 0}, .comment = "seed"},
        {.srgb = small, .space = fixtures::Space::ProPhoto, .profile = fixtures::iccProfile(fixtures::Space::ProPhoto),
         .exif = fixtures::cameraExifWithThumbnail(3, true)},
        {.srgb = gray, .gray = true, .profile = fixtures::iccProfile(fixtures::Space::LinearGray)},
        {.srgb = small, .profile = fixtures::iccProfile(fixtures::Space::Srgb, 70000)},
        {.srgb = small, .profile = fixtures::Bytes(adobe.begin(), adobe.begin() + 300)},
        {.srgb = small, .app2 = {[&] {
             fixtures::Bytes chunk{'I', 'C', 'C', '_', 'P', 'R', 'O', 'F', 'I', 'L', 'E', 0, 2, 3};
             chunk.insert(chunk.end(), adobe.begin(), adobe.end());
             return chunk;
         }()}},
    };
    int number = 0;
    for (const fixtures::PhotoRecipe &photo : photos)
        write(dir, QStringLiteral("profile-%1.jpg").arg(++number), jpeg, fixtures::makePhoto(photo));
    QImage image(7, 5, QImage::Format_ARGB32);
    image.fill(QColor(10, 200, 30, 128));
    write(dir, "picture.bmp", 1, fixtures::encodeImage(image.convertToFormat(QImage::Format_RGB32), "BMP"));
    write(dir, "icon.ico", 0, fixtures::encodeImage(image, "ICO"));
    std::printf("seeds written to %s\n", argv[1]);
    return 0;
}

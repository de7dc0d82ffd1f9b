// SPDX-License-Identifier: GPL-3.0-or-later
// The point-sampled stretch: one source pixel per output pixel, unchanged.
#include "Stretch.h"

#include <QSet>
#include <QTest>

#include <cstring>

using namespace pixalune;

namespace {

// Builds a packed RGB image, stride three bytes a pixel, whose pixel at (x, y) holds colour(x, y)
// as 0xRRGGBB split high byte first, so that at() reads the same number back from a surface.
PixelImage rgbImage(int width, int height, std::uint32_t (*colour)(int, int))
{
    PixelImage image;
    image.width = width;
    image.height = height;
    image.stride = std::size_t(width) * 3;
    image.pixels = allocatePixels(pixelBytes(std::uint64_t(width), std::uint64_t(height), 3));
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            const std::uint32_t c = colour(x, y);
            std::uint8_t *p = image.pixels.get() + std::size_t(y) * image.stride + std::size_t(x) * 3;
            // Only the low 24 bits survive, so any colour passed in must fit in them.
            p[0] = std::uint8_t(c >> 16);
            p[1] = std::uint8_t(c >> 8);
            p[2] = std::uint8_t(c);
        }
    return image;
}

std::uint32_t at(const Surface &s, int x, int y)
{
    const std::uint8_t *p = s.row(y) + 3 * x;
    return std::uint32_t(p[0]) << 16 | std::uint32_t(p[1]) << 8 | p[2];
}

// Packs a pixel's own position into its colour, x above bit 12 and y below it, so each output
// pixel tells which source pixel it came from; e.g. (3, 1) gives 0x3001. Both sides must stay
// under 4096 for x and y to fit in the 24 bits.
std::uint32_t coordinates(int x, int y) { return std::uint32_t(x) << 12 | std::uint32_t(y); }

} // namespace

class TestStretch : public QObject {
    Q_OBJECT

private slots:
    void indices_data();
    void indices();
    void enlargeRepeatsPixels();
    void reduceTakesPixelsUnchanged();
    void everyOutputPixelIsOneSourcePixel_data();
    void everyOutputPixelIsOneSourcePixel();
    void grayPaletteAndAlpha();
};

void TestStretch::indices_data()
{
    QTest::addColumn<int>("src");
    QTest::addColumn<int>("dst");
    QTest::addColumn<QList<int>>("expected");
    QTest::newRow("identity") << 3 << 3 << QList<int>{0, 1, 2};
    QTest::newRow("double") << 2 << 4 << QList<int>{0, 0, 1, 1};
    // Each output index is (2i + 1) * src / (2 * dst), rounded down: for 4 to 2 that is 4 / 4 = 1
    // and 12 / 4 = 3, the centres of each pair.
    QTest::newRow("halve takes the centres") << 4 << 2 << QList<int>{1, 3};
    QTest::newRow("one output") << 5 << 1 << QList<int>{2};
    QTest::newRow("one source") << 1 << 3 << QList<int>{0, 0, 0};
    QTest::newRow("uneven") << 5 << 3 << QList<int>{0, 2, 4};
    // 225 to 4 traces as 225 / 8 = 28, 675 / 8 = 84, 1125 / 8 = 140, 1575 / 8 = 196.
    QTest::newRow("sample picture width") << 225 << 4 << QList<int>{28, 84, 140, 196};
}

void TestStretch::indices()
{
    QFETCH(int, src);
    QFETCH(int, dst);
    QFETCH(QList<int>, expected);
    const std::vector<int> got = pointSampleIndices(src, dst);
    QCOMPARE(QList<int>(got.begin(), got.end()), expected);
}

void TestStretch::enlargeRepeatsPixels()
{
    const PixelImage source = rgbImage(2, 2, coordinates);
    Surface surface;
    surface.ensureSize(4, 4);
    // Each output x maps to (2x + 1) * 2 / 8, which is 0, 0, 1, 1, so every source pixel fills a 2
    // x 2 block.
    drawStretched(source, surface);
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 4; ++x)
            QCOMPARE(at(surface, x, y), coordinates(x / 2, y / 2));
}

void TestStretch::reduceTakesPixelsUnchanged()
{
    const PixelImage source = rgbImage(4, 4, coordinates);
    Surface surface;
    surface.ensureSize(2, 2);
    drawStretched(source, surface);
    QCOMPARE(at(surface, 0, 0), coordinates(1, 1));
    QCOMPARE(at(surface, 1, 0), coordinates(3, 1));
    QCOMPARE(at(surface, 0, 1), coordinates(1, 3));
    QCOMPARE(at(surface, 1, 1), coordinates(3, 3));
}

void TestStretch::everyOutputPixelIsOneSourcePixel_data()
{
    QTest::addColumn<QSize>("source");
    QTest::addColumn<QSize>("target");
    QTest::newRow("1000x500 to 200x240") << QSize(1000, 500) << QSize(200, 240);
    QTest::newRow("prime sizes") << QSize(97, 61) << QSize(131, 17);
    QTest::newRow("to one pixel") << QSize(50, 50) << QSize(1, 1);
}

void TestStretch::everyOutputPixelIsOneSourcePixel()
{
    QFETCH(QSize, source);
    QFETCH(QSize, target);
    const PixelImage image = rgbImage(source.width(), source.height(), coordinates);
    Surface surface;
    surface.ensureSize(target.width(), target.height());
    drawStretched(image, surface);
    int lastX = -1;
    for (int x = 0; x < target.width(); ++x) {
        int lastY = -1;
        for (int y = 0; y < target.height(); ++y) {
            const std::uint32_t c = at(surface, x, y);
            // Unpacks the coordinates() colour: the source column from the bits above 12, the row
            // from the low 12.
            const int sx = int(c >> 12), sy = int(c & 0xFFF);
            QVERIFY(sx < source.width() && sy < source.height());
            // Columns are checked against the exact index formula, rows only for keeping the
            // source's order going down.
            QCOMPARE(sx, (2 * x + 1) * source.width() / (2 * target.width()));
            QVERIFY(sy >= lastY); // rows in the source's order
            lastY = sy;
        }
        // Columns must also keep the source's order going across, judged on the top row.
        QVERIFY(int(at(surface, x, 0) >> 12) >= lastX);
        lastX = int(at(surface, x, 0) >> 12);
    }
}

void TestStretch::grayPaletteAndAlpha()
{
    PixelImage gray;
    gray.width = 2;
    gray.height = 1;
    // Indexed gray takes one byte a pixel, an index into the palette, so the first pixel (index 1)
    // comes out as 200, 0xC8 in each channel.
    gray.stride = 2;
    gray.format = PixelFormat::GrayIndexed;
    gray.paletteSize = 2;
    gray.palette[0] = {0, 0, 0};
    gray.palette[1] = {200, 200, 200};
    gray.pixels = allocatePixels(2);
    gray.pixels[0] = 1;
    gray.pixels[1] = 0;
    Surface surface;
    surface.ensureSize(2, 1);
    drawStretched(gray, surface);
    QCOMPARE(at(surface, 0, 0), 0xC8C8C8u);
    QCOMPARE(at(surface, 1, 0), 0u);

    // A transparent icon pixel leaves the surface; an opaque one covers it.
    PixelImage icon;
    icon.width = 2;
    icon.height = 1;
    // Four bytes a pixel, the last being alpha: the first pixel is red with alpha 0, the second
    // blue with alpha 255.
    icon.stride = 8;
    icon.format = PixelFormat::Rgba;
    icon.pixels = allocatePixels(8);
    const std::uint8_t rgba[8] = {255, 0, 0, 0, 0, 0, 255, 255};
    std::memcpy(icon.pixels.get(), rgba, 8);
    // Drawn onto the surface the gray picture left, so the transparent pixel shows that earlier
    // 0xC8C8C8.
    drawStretched(icon, surface);
    QCOMPARE(at(surface, 0, 0), 0xC8C8C8u);
    QCOMPARE(at(surface, 1, 0), 0x0000FFu);
}

QTEST_GUILESS_MAIN(TestStretch)
#include "tst_stretch.moc"

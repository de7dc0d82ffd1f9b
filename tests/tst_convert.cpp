// SPDX-License-Identifier: GPL-3.0-or-later
// One conversion: surface, drawing, the JPEG image object and the stream
// it compresses.
#include "Failure.h"
#include "Failures.h"
#include "JpegFixtures.h"
#include "PictureFile.h"
#include "ScaleToJpeg.h"
#include "Stretch.h"

#include <QScopeGuard>
#include <QSet>
#include <cstring>
#include <QTemporaryDir>
#include <QTest>

#include <jpeglib.h>
#include <jerror.h>

using namespace pixalune;
using fixtures::failureOf;
using fixtures::pictureOf;

namespace {

fixtures::Bytes streamOf(const JpegImage &jpeg)
{
    return fixtures::Bytes(jpeg.streamData(), jpeg.streamData() + jpeg.streamSize());
}

fixtures::Bytes convert(const fixtures::Bytes &source, int width, int height, int quality)
{
    Surface surface;
    JpegImage jpeg;
    scaleToJpeg(pictureOf(source), surface, width, height, quality, jpeg);
    return streamOf(jpeg);
}

} // namespace

class TestConvert : public QObject {
    Q_OBJECT

private slots:
    void segmentsOfAnOutput_data();
    void segmentsOfAnOutput();
    void quantisationTables_data();
    void quantisationTables();
    void outputPixelsComeFromTheSource();
    void grayscaleSourceGivesColourOutput();
    void objectStartsAtNinetyAndCopiesTheSurface();
    void surfaceFailures_data();
    void surfaceFailures();
    void decodeFailureDrawsNothing();
    void targetAboveLibraryLimit_data();
    void targetAboveLibraryLimit();
    void newSizeCoversTheWholeSurface();
    void hugeSourceIsNeverHeldWhole();
};

void TestConvert::segmentsOfAnOutput_data()
{
    QTest::addColumn<bool>("progressive");
    QTest::addColumn<bool>("withComment");
    QTest::addColumn<int>("densityUnit");
    QTest::newRow("plain source") << false << false << 0;
    QTest::newRow("progressive source") << true << false << 0;
    QTest::newRow("comment, EXIF and 300 dpi") << false << true << 1;
}

void TestConvert::segmentsOfAnOutput()
{
    QFETCH(bool, progressive);
    QFETCH(bool, withComment);
    QFETCH(int, densityUnit);
    const fixtures::Bytes source = fixtures::makeJpeg({.width = 40,
                                                       .height = 30,
                                                       .progressive = progressive,
                                                       .withComment = withComment,
                                                       .densityUnit = densityUnit,
                                                       .xDensity = densityUnit ? 300 : 1,
                                                       .yDensity = densityUnit ? 300 : 1});
    const auto segs = fixtures::segments(convert(source, 200, 240, 100));
    QCOMPARE(fixtures::segmentNames(segs), QStringLiteral("SOI APP0 DQT DQT SOF0 DHT DHT DHT DHT SOS EOI"));

    const fixtures::Bytes jfif{'J', 'F', 'I', 'F', 0, 1, 1, 0, 0, 1, 0, 1, 0, 0};
    QCOMPARE(segs[1].payload, jfif);
    QCOMPARE(int(segs[2].payload[0]), 0x00); // 8-bit table 0
    QCOMPARE(int(segs[3].payload[0]), 0x01); // 8-bit table 1
    // precision 8, height 240, width 200, Y 2x2 table 0, Cb and Cr 1x1 table 1
    const fixtures::Bytes sof{8, 0, 240, 0, 200, 3, 1, 0x22, 0, 2, 0x11, 1, 3, 0x11, 1};
    QCOMPARE(segs[4].payload, sof);
    const int dhtClasses[4] = {0x00, 0x10, 0x01, 0x11};
    for (int i = 0; i < 4; ++i)
        QCOMPARE(int(segs[std::size_t(5 + i)].payload[0]), dhtClasses[i]);
    const fixtures::Bytes sos{3, 1, 0x00, 2, 0x11, 3, 0x11, 0, 63, 0};
    QCOMPARE(segs[9].payload, sos);
}

void TestConvert::quantisationTables_data()
{
    QTest::addColumn<int>("quality");
    QTest::newRow("100: all ones") << 100;
    QTest::newRow("50: Annex K") << 50;
    QTest::newRow("1: all 255") << 1;
    QTest::newRow("25: doubled") << 25;
    QTest::newRow("85") << 85;
}

void TestConvert::quantisationTables()
{
    QFETCH(int, quality);
    const auto tables = fixtures::quantTables(convert(fixtures::makeJpeg({}), 16, 16, quality));
    const int scale = quality < 50 ? 5000 / quality : 200 - 2 * quality;
    for (int i = 0; i < 64; ++i) {
        const int luma = std::clamp((fixtures::kAnnexKLuminance[i] * scale + 50) / 100, 1, 255);
        const int chroma = std::clamp((fixtures::kAnnexKChrominance[i] * scale + 50) / 100, 1, 255);
        QCOMPARE(tables[0][std::size_t(i)], luma);
        QCOMPARE(tables[1][std::size_t(i)], chroma);
    }
    if (quality == 100)
        QCOMPARE(tables[0], std::vector<int>(64, 1));
    if (quality == 1)
        QCOMPARE(tables[1], std::vector<int>(64, 255));
    if (quality == 50)
        QCOMPARE(tables[0], std::vector<int>(fixtures::kAnnexKLuminance, fixtures::kAnnexKLuminance + 64));
}

void TestConvert::outputPixelsComeFromTheSource()
{
    const fixtures::Bytes source = fixtures::makeJpeg({.width = 1000, .height = 500, .quality = 100});
    const Picture picture = pictureOf(source);
    Surface surface;
    JpegImage jpeg;
    scaleToJpeg(picture, surface, 200, 240, 100, jpeg);
    QCOMPARE(surface.width(), 200);
    QCOMPARE(surface.height(), 240);
    const PixelImage &px = picture.pixels();
    const std::vector<int> columns = pointSampleIndices(1000, 200);
    const std::vector<int> rows = pointSampleIndices(500, 240);
    for (int y = 0; y < 240; ++y)
        for (int x = 0; x < 200; ++x)
            QVERIFY(std::memcmp(surface.row(y) + 3 * x, px.row(rows[std::size_t(y)]) + 3 * columns[std::size_t(x)], 3) ==
                    0);
    // The object's copy is what was compressed; the file decodes to its size.
    QCOMPARE(fixtures::decodeWithLibrary(streamOf(jpeg)).size(), QSize(200, 240));
}

void TestConvert::grayscaleSourceGivesColourOutput()
{
    const fixtures::Bytes source = fixtures::makeJpeg({.width = 300, .height = 200, .components = 1});
    Surface surface;
    JpegImage jpeg;
    scaleToJpeg(pictureOf(source), surface, 120, 80, 90, jpeg);
    QSet<int> grays;
    for (int y = 0; y < surface.height(); ++y)
        for (int x = 0; x < surface.width(); ++x) {
            const std::uint8_t *p = surface.row(y) + 3 * x;
            QVERIFY(p[0] == p[1] && p[1] == p[2]);
            grays.insert(p[0]);
        }
    QVERIFY(grays.size() <= 236);
    const auto segs = fixtures::segments(streamOf(jpeg));
    QCOMPARE(int(segs[4].marker), 0xC0);
    QCOMPARE(int(segs[4].payload[5]), 3);
}

void TestConvert::objectStartsAtNinetyAndCopiesTheSurface()
{
    JpegImage jpeg;
    QCOMPARE(jpeg.quality(), 90);
    QVERIFY(!jpeg.hasStream());
    Surface surface;
    surface.ensureSize(8, 8);
    QCOMPARE(int(surface.row(3)[5]), 255); // made white
    jpeg.assign(surface);
    surface.row(0)[0] = 0;
    QCOMPARE(int(jpeg.pixels().row(0)[0]), 255);
    // A drawing over the whole surface leaves the copy as it was given, and
    // the copy in turn keeps nothing of the surface's later pixels.
    jpeg.assign(surface);
    PixelImage black;
    black.width = black.height = 1;
    black.stride = 3;
    black.pixels = allocatePixels(3);
    std::memset(black.pixels.get(), 0, 3);
    drawStretched(black, surface);
    QCOMPARE(int(surface.row(7)[7 * 3]), 0);
    QCOMPARE(int(jpeg.pixels().row(0)[0]), 0);
    QCOMPARE(int(jpeg.pixels().row(7)[7 * 3]), 255);
    jpeg.compress();
    QVERIFY(jpeg.hasStream());
    jpeg.assign(surface); // new pixels drop the old stream
    QVERIFY(!jpeg.hasStream());
}

void TestConvert::surfaceFailures_data()
{
    QTest::addColumn<int>("width");
    QTest::addColumn<int>("height");
    QTest::newRow("zero width") << 0 << 240;
    QTest::newRow("negative height") << 200 << -5;
    QTest::newRow("beyond memory") << 65500 << 65500;
}

void TestConvert::surfaceFailures()
{
    QFETCH(int, width);
    QFETCH(int, height);
    Surface surface;
    JpegImage jpeg;
    const Picture picture = pictureOf(fixtures::makeJpeg({}));
    scaleToJpeg(picture, surface, 20, 10, 100, jpeg);
    const fixtures::Bytes before = streamOf(jpeg);
    // 12.9 GB: more than the budget, whatever this machine has.
    setAvailableMemoryForTesting(256 << 20);
    const auto unpin = qScopeGuard([] { setAvailableMemoryForTesting(0); });
    QCOMPARE(failureOf([&] { scaleToJpeg(picture, surface, width, height, 100, jpeg); }),
             QStringLiteral("系统资源不足"));
    QCOMPARE(surface.width(), 20); // the previous surface stays
    QCOMPARE(surface.height(), 10);
    QCOMPARE(streamOf(jpeg), before);
}

void TestConvert::decodeFailureDrawsNothing()
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("empty.jpg"));
    fixtures::writeFile(path, {});
    const Picture empty = loadPicture(fixtures::nativePath(path));
    Surface surface;
    JpegImage jpeg;
    scaleToJpeg(pictureOf(fixtures::makeJpeg({})), surface, 16, 16, 100, jpeg);
    const fixtures::Bytes before = streamOf(jpeg);
    std::vector<std::uint8_t> pixelsBefore(surface.bits(), surface.bits() + 16 * 16 * 3);
    try {
        scaleToJpeg(empty, surface, 16, 16, 50, jpeg);
        QFAIL("an empty file must fail at drawing");
    } catch (const JpegError &e) {
        QCOMPARE(e.code(), int(JERR_INPUT_EMPTY));
    }
    QVERIFY(std::equal(pixelsBefore.begin(), pixelsBefore.end(), surface.bits()));
    QCOMPARE(streamOf(jpeg), before);
    QCOMPARE(jpeg.quality(), 100);
}

void TestConvert::targetAboveLibraryLimit_data()
{
    QTest::addColumn<int>("width");
    QTest::addColumn<int>("height");
    QTest::newRow("65501 wide") << 65501 << 1;
    QTest::newRow("65501 high") << 1 << 65501;
    QTest::newRow("the widest int") << 2147483647 << 1;
}

void TestConvert::targetAboveLibraryLimit()
{
    QFETCH(int, width);
    QFETCH(int, height);
    Surface surface;
    JpegImage jpeg;
    const Picture picture = pictureOf(fixtures::makeJpeg({}));
    scaleToJpeg(picture, surface, 20, 10, 100, jpeg);
    const fixtures::Bytes before = streamOf(jpeg);
    // Too little memory for any of these surfaces: had one been tried first,
    // the failure would be OutOfResources.
    setAvailableMemoryForTesting(64 * 1024);
    const auto unpin = qScopeGuard([] { setAvailableMemoryForTesting(0); });
    QCOMPARE(failureOf([&] { scaleToJpeg(picture, surface, width, height, 100, jpeg); }),
             JpegError(JERR_IMAGE_TOO_BIG).message());
    QCOMPARE(surface.width(), 20);
    QCOMPARE(surface.height(), 10);
    QCOMPARE(streamOf(jpeg), before);
}

void TestConvert::newSizeCoversTheWholeSurface()
{
    Surface surface;
    JpegImage jpeg;
    scaleToJpeg(pictureOf(fixtures::makeJpeg({})), surface, 200, 240, 100, jpeg);
    // A black source at a new size: nothing of the old picture or of white stays.
    const fixtures::Bytes black = fixtures::makeJpeg({.sample = [](int, int, int) { return std::uint8_t(0); }});
    scaleToJpeg(pictureOf(black), surface, 640, 480, 100, jpeg);
    QCOMPARE(surface.width(), 640);
    QCOMPARE(surface.height(), 480);
    for (std::size_t i = 0; i < 640u * 480u * 3u; ++i)
        QVERIFY(surface.bits()[i] <= 2);
    QCOMPARE(fixtures::decodeWithLibrary(streamOf(jpeg)).size(), QSize(640, 480));
}

// A conversion samples the rows as they are decoded and keeps no pixels,
// so a large picture is never held whole; a picture its view has decoded
// already is drawn from those pixels, to the same bytes.
void TestConvert::hugeSourceIsNeverHeldWhole()
{
    const Picture picture = pictureOf(fixtures::makeJpeg({.width = 8000, .height = 6000, .quality = 50}));
    Surface surface;
    JpegImage jpeg;
    scaleToJpeg(picture, surface, 200, 240, 100, jpeg);
    QCOMPARE(picture.decodeCount(), 0);
    QVERIFY(!picture.hasPixels());
    const fixtures::Bytes sampled = streamOf(jpeg);
    const PixelImage *decoded = &picture.pixels();
    scaleToJpeg(picture, surface, 200, 240, 100, jpeg);
    QCOMPARE(picture.decodeCount(), 1);
    QCOMPARE(&picture.pixels(), decoded);
    QCOMPARE(streamOf(jpeg), sampled);
}

QTEST_GUILESS_MAIN(TestConvert)
#include "tst_convert.moc"

// SPDX-License-Identifier: GPL-3.0-or-later
// Turning a picture upright by its Exif orientation: the tag as it is
// read, hostile segments included, and every orientation converted byte
// for byte as djpeg's picture turned exactly, sampled and put through
// cjpeg.
#include "ExifFixtures.h"
#include "ExifOrientation.h"
#include "Failures.h"
#include "IjgReference.h"
#include "JpegFixtures.h"
#include "OrientedSample.h"
#include "ScaleToJpeg.h"

#include <QFile>
#include <QImageReader>
#include <QTemporaryDir>
#include <QTest>

using namespace pixalune;
using fixtures::Bytes;
using fixtures::ExifRecipe;
using fixtures::IfdEntry;

namespace {

QByteArray bytesOf(const Bytes &bytes)
{
    return QByteArray(reinterpret_cast<const char *>(bytes.data()), qsizetype(bytes.size()));
}

QByteArray streamOf(const JpegImage &jpeg)
{
    return QByteArray(reinterpret_cast<const char *>(jpeg.streamData()), qsizetype(jpeg.streamSize()));
}

const Shaping kTurnUpright{.autoOrient = true};

QByteArray converted(const Picture &picture, QSize target, Shaping shaping = kTurnUpright)
{
    Surface surface;
    JpegImage jpeg;
    scaleToJpeg(picture, surface, target.width(), target.height(), 85, jpeg, nullptr, shaping);
    return streamOf(jpeg);
}

IfdEntry orientationEntry(std::uint32_t value) { return {0x0112, 3, 1, value}; }

} // namespace

class TestOrientation : public QObject {
    Q_OBJECT

private slots:
    void tagOfSegment_data();
    void tagOfSegment();
    void segmentCutAtEveryByte_data();
    void segmentCutAtEveryByte();
    void tagOfFile_data();
    void tagOfFile();
    void tableMeansWhatQtReads_data();
    void tableMeansWhatQtReads();
    void everyOrientationAsIjg_data();
    void everyOrientationAsIjg();
    void ignoredUnlessAsked();

private:
    QTemporaryDir dir_;
};

void TestOrientation::tagOfSegment_data()
{
    QTest::addColumn<QByteArray>("payload");
    QTest::addColumn<int>("expected");
    for (int value = 1; value <= 8; ++value) {
        QTest::addRow("%d, Intel order", value) << bytesOf(fixtures::cameraExif(value, false)) << value;
        QTest::addRow("%d, Motorola order", value) << bytesOf(fixtures::cameraExif(value, true)) << value;
    }
    const auto payload = [](const ExifRecipe &recipe) { return bytesOf(fixtures::exifPayload(recipe)); };
    const auto six = orientationEntry(6);
    QTest::newRow("no payload") << QByteArray() << 1;
    QTest::newRow("XMP, not Exif") << QByteArray("http://ns.adobe.com/xap/1.0/\0<x:xmpmeta/>", 42) << 1;
    QTest::newRow("Exif header alone") << QByteArray("Exif\0\0", 6) << 1;
    QTest::newRow("byte order II then MM") << QByteArray("Exif\0\0IM*\0\x08\0\0\0", 14) << 1;
    QTest::newRow("magic 43, not 42") << QByteArray("Exif\0\0II+\0\x08\0\0\0\0\0", 16) << 1;
    QTest::newRow("IFD offset beyond the segment") << payload({.claimedIfdOffset = 5000, .entries = {six}}) << 1;
    QTest::newRow("IFD offset at 4 GiB") << payload({.claimedIfdOffset = 0xFFFFFFFF, .entries = {six}}) << 1;
    QTest::newRow("IFD offset into the TIFF header") << payload({.claimedIfdOffset = 0, .entries = {six}}) << 1;
    QTest::newRow("65535 entries claimed, one there") << payload({.entries = {six}, .claimedEntries = 65535}) << 1;
    QTest::newRow("no entries") << payload({.entries = {}}) << 1;
    // Only the first IFD is read, so no link can lead round in a loop.
    QTest::newRow("next IFD links back to itself") << payload({.entries = {orientationEntry(3)}, .nextIfd = 8}) << 3;
    QTest::newRow("orientation only in the next IFD")
        << payload({.entries = {{0x011A, 5, 1, 40}}, .nextIfd = 26}).append("\1\0\x12\1\3\0\1\0\0\0\6\0\0\0\0\0\0\0", 18)
        << 1;
    QTest::newRow("type LONG") << payload({.entries = {{0x0112, 4, 1, 6}}}) << 1;
    QTest::newRow("count 2") << payload({.entries = {{0x0112, 3, 2, 6}}}) << 1;
    QTest::newRow("value 0") << payload({.entries = {orientationEntry(0)}}) << 1;
    QTest::newRow("value 9") << payload({.entries = {orientationEntry(9)}}) << 1;
    QTest::newRow("value 65535") << payload({.entries = {orientationEntry(65535)}}) << 1;
    QTest::newRow("two tags, the first counts") << payload({.entries = {orientationEntry(8), orientationEntry(6)}})
                                                 << 8;
    QTest::newRow("IFD after padding") << payload({.ifdOffset = 40, .entries = {orientationEntry(7)}}) << 7;
}

void TestOrientation::tagOfSegment()
{
    QFETCH(QByteArray, payload);
    QFETCH(int, expected);
    QCOMPARE(exifOrientation(reinterpret_cast<const std::uint8_t *>(payload.constData()), std::size_t(payload.size())),
             expected);
}

// Cut anywhere before its last entry ends, a segment claims more entries
// than it holds and reads as upright; the link after them is not needed.
void TestOrientation::segmentCutAtEveryByte_data()
{
    QTest::addColumn<bool>("bigEndian");
    QTest::newRow("Intel order") << false;
    QTest::newRow("Motorola order") << true;
}

void TestOrientation::segmentCutAtEveryByte()
{
    QFETCH(bool, bigEndian);
    const Bytes whole = fixtures::cameraExif(6, bigEndian);
    const std::size_t entriesEnd = 6 + 8 + 2 + 4 * 12;
    for (std::size_t size = 0; size <= whole.size(); ++size) {
        const Bytes cut(whole.begin(), whole.begin() + std::ptrdiff_t(size));
        QCOMPARE(exifOrientation(cut.data(), cut.size()), size >= entriesEnd ? 6 : 1);
    }
}

void TestOrientation::tagOfFile_data()
{
    QTest::addColumn<QByteArray>("file");
    QTest::addColumn<int>("expected");
    const Bytes plain = fixtures::makeJpeg({.width = 24, .height = 16});
    const Bytes xmp{'h', 't', 't', 'p', ':', '/', '/', 'n', 's', 0};
    QTest::newRow("no APP1") << bytesOf(plain) << 1;
    QTest::newRow("Exif before JFIF") << bytesOf(fixtures::withApp1(plain, fixtures::cameraExif(6))) << 6;
    QTest::newRow("XMP, then Exif")
        << bytesOf(fixtures::withApp1(fixtures::withApp1(plain, fixtures::cameraExif(8)), xmp)) << 8;
    QTest::newRow("two Exif segments, the first counts")
        << bytesOf(fixtures::withApp1(fixtures::withApp1(plain, fixtures::cameraExif(3)), fixtures::cameraExif(5)))
        << 5;
    QTest::newRow("a hostile Exif segment before a good one")
        << bytesOf(fixtures::withApp1(fixtures::withApp1(plain, fixtures::cameraExif(3)),
                                      fixtures::exifPayload({.claimedIfdOffset = 0xFFFF0000})))
        << 1;
    Bytes longer = fixtures::withApp1(plain, fixtures::cameraExif(6));
    longer[4] = 0xFF; // the segment claims more bytes than the file has
    QTest::newRow("APP1 longer than the file") << bytesOf(longer) << 1;
    QTest::newRow("not a JPEG") << QByteArray("GIF89a\0\0", 8) << 1;
    QTest::newRow("empty") << QByteArray() << 1;
}

void TestOrientation::tagOfFile()
{
    QFETCH(QByteArray, file);
    QFETCH(int, expected);
    QCOMPARE(readJpegOrientation(reinterpret_cast<const std::uint8_t *>(file.constData()), std::size_t(file.size())),
             expected);
}

// The reference's table of turns (IjgPipeline.cpp) is Qt's reading of
// the same tags: Qt decoding a fixture with its own auto-transform gives
// exactly its plain decoding turned by the table.
void TestOrientation::tableMeansWhatQtReads_data()
{
    QTest::addColumn<int>("orientation");
    for (int value = 1; value <= 8; ++value)
        QTest::addRow("%d", value) << value;
}

void TestOrientation::tableMeansWhatQtReads()
{
    QFETCH(int, orientation);
    const QString path = dir_.filePath(QStringLiteral("qt.jpg"));
    fixtures::writeFile(path, fixtures::withApp1(fixtures::makeJpeg({.width = 40, .height = 24,
                                                                    .sample = fixtures::uniqueSample}),
                                                 fixtures::cameraExif(orientation, orientation % 2 == 0)));
    QImageReader plain(path);
    plain.setAutoTransform(false);
    QImageReader turned(path);
    turned.setAutoTransform(true);
    const QImage stored = plain.read().convertToFormat(QImage::Format_RGB888);
    QVERIFY(!stored.isNull());
    QCOMPARE(turned.read().convertToFormat(QImage::Format_RGB888), fixtures::turnedUpright(stored, orientation));
}

// Reducing with half the upright size puts every target pixel's centre
// on the border of two upright pixels, where taking the wrong one of a
// reversed side shows at once; the odd size and the enlargement do not
// divide the sides at all.
void TestOrientation::everyOrientationAsIjg_data()
{
    QTest::addColumn<QByteArray>("file");
    QTest::addColumn<bool>("gray");
    QTest::addColumn<int>("orientation");
    struct Kind {
        const char *name;
        Bytes jpeg;
        bool gray;
    };
    QFile sample(QStringLiteral(PIXALUNE_SAMPLE_JPG));
    QVERIFY(sample.open(QIODevice::ReadOnly));
    const QByteArray photo = sample.readAll();
    const std::vector<Kind> kinds = {
        {"colour 4:2:0", fixtures::makeJpeg({.width = 64, .height = 40, .quality = 80,
                                             .sample = fixtures::textureSample}), false},
        {"gray", fixtures::makeJpeg({.width = 64, .height = 40, .components = 1, .sample = fixtures::textureSample}),
         true},
        {"progressive 4:2:2", fixtures::makeJpeg({.width = 48, .height = 70, .progressive = true, .hSampling = 2,
                                                  .vSampling = 1, .sample = fixtures::textureSample}), false},
        {"the sample photo", Bytes(photo.begin(), photo.end()), false},
    };
    for (const Kind &kind : kinds)
        for (int value = 1; value <= 8; ++value)
            QTest::addRow("%s, %d", kind.name, value)
                << bytesOf(fixtures::withApp1(kind.jpeg, fixtures::cameraExif(value, value > 4))) << kind.gray
                << value;
}

void TestOrientation::everyOrientationAsIjg()
{
    QFETCH(QByteArray, file);
    QFETCH(bool, gray);
    QFETCH(int, orientation);
    const QString path = dir_.filePath(QStringLiteral("turned.jpg"));
    fixtures::writeFile(path, Bytes(file.begin(), file.end()));
    const Picture picture = fixtures::pictureOf(Bytes(file.begin(), file.end()));
    QCOMPARE(picture.orientation(), orientation);
    const QSize upright(uprightWidth(picture.width(), picture.height(), orientation),
                        uprightHeight(picture.width(), picture.height(), orientation));
    const auto turn = [orientation](const QImage &stored) { return fixtures::turnedUpright(stored, orientation); };
    for (const QSize target : {upright / 2, QSize(23, 17), QSize(97, 131)}) {
        const QByteArray reference = fixtures::ijgConversion(path, target, 85, gray, turn);
        QVERIFY(!reference.isEmpty());
        const QString at = QStringLiteral("at %1 x %2").arg(target.width()).arg(target.height());
        QVERIFY2(converted(picture, target) == reference, qPrintable(at));
        // Made ahead on a decoder's thread, the same.
        Conversion ahead;
        QVERIFY(convertAhead(picture, target.width(), target.height(), 85, ahead, nullptr, kTurnUpright));
        QVERIFY2(ahead.drawn.ok() && ahead.encoded.ok(), qPrintable(at));
        QVERIFY2(QByteArray(reinterpret_cast<const char *>(ahead.stream.data.get()), qsizetype(ahead.stream.size)) ==
                     reference,
                 qPrintable(at + QStringLiteral(", ahead")));
    }
    // A picture decoded whole already, as the window's view decodes it, is
    // turned from its pixels alike.
    const Picture decoded = fixtures::pictureOf(Bytes(file.begin(), file.end()));
    (void)decoded.pixels();
    QCOMPARE(converted(decoded, QSize(23, 17)),
             fixtures::ijgConversion(path, QSize(23, 17), 85, gray, turn));
}

// Without the option a tag changes nothing: the file converts as the same
// file without its Exif segment.
void TestOrientation::ignoredUnlessAsked()
{
    const Bytes plain = fixtures::makeJpeg({.width = 64, .height = 40, .sample = fixtures::textureSample});
    const Picture turned = fixtures::pictureOf(fixtures::withApp1(plain, fixtures::cameraExif(6)));
    QCOMPARE(converted(turned, QSize(30, 20), Shaping{}), converted(fixtures::pictureOf(plain), QSize(30, 20), Shaping{}));
}

QTEST_MAIN(TestOrientation)
#include "tst_orientation.moc"

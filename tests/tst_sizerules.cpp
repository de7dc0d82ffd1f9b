// SPDX-License-Identifier: GPL-3.0-or-later
// Sizing a picture by a percentage of its own size, by one side of the
// target, or never larger than it is, and encoding it progressive or
// within a limit on the file's size: the size each rule gives, and every
// file byte for byte what djpeg's picture sampled at that size and put
// through cjpeg makes.
#include "ExifFixtures.h"
#include "Failures.h"
#include "IjgReference.h"
#include "JpegFixtures.h"
#include "ScaleToJpeg.h"

#include <QFile>
#include <QTemporaryDir>
#include <QTest>

using namespace pixalune;
using fixtures::Bytes;

namespace {

QByteArray streamOf(const JpegImage &jpeg)
{
    return QByteArray(reinterpret_cast<const char *>(jpeg.streamData()), qsizetype(jpeg.streamSize()));
}

QByteArray streamOf(const CompressedBytes &stream)
{
    return QByteArray(reinterpret_cast<const char *>(stream.data.get()), qsizetype(stream.size));
}

// "300x200", or with an Exif orientation "64x40/6".
Bytes pictureFile(const QString &kind)
{
    const QStringList parts = kind.split('/');
    const QStringList sides = parts[0].split('x');
    const Bytes plain = fixtures::makeJpeg(
        {.width = sides[0].toInt(), .height = sides[1].toInt(), .sample = fixtures::textureSample});
    return parts.size() > 1 ? fixtures::withApp1(plain, fixtures::cameraExif(parts[1].toInt())) : plain;
}

// "fit", "fit width", "fit height", "scale 50", each perhaps with
// "shrink", "orient", "progressive" and "max N".
Shaping shapingOf(const QString &words)
{
    Shaping shaping;
    const QStringList list = words.split(' ', Qt::SkipEmptyParts);
    for (qsizetype i = 0; i < list.size(); ++i) {
        const QString &word = list[i];
        if (word == "fit")
            shaping.fit = true;
        else if (word == "width")
            shaping.rules.sides = FitSides::WidthOnly;
        else if (word == "height")
            shaping.rules.sides = FitSides::HeightOnly;
        else if (word == "scale")
            shaping.rules.scalePercent = list[++i].toInt();
        else if (word == "shrink")
            shaping.rules.shrinkOnly = true;
        else if (word == "orient")
            shaping.autoOrient = true;
        else if (word == "progressive")
            shaping.encoding.progressive = true;
        else if (word == "max")
            shaping.encoding.maxBytes = list[++i].toULongLong();
    }
    return shaping;
}

} // namespace

class TestSizeRules : public QObject {
    Q_OBJECT

private slots:
    void targetSize_data();
    void targetSize();
    void encodedAsIjg_data();
    void encodedAsIjg();
    void sameAsCjpegAtEveryQuality_data();
    void sameAsCjpegAtEveryQuality();

private:
    // One folder for the whole test object; each row writes over the same file names.
    QTemporaryDir dir_;
};

void TestSizeRules::targetSize_data()
{
    QTest::addColumn<QString>("picture");
    QTest::addColumn<QSize>("box");
    QTest::addColumn<QString>("shaping");
    QTest::addColumn<QSize>("expected");
    QTest::newRow("half") << "300x200" << QSize(10, 10) << "scale 50" << QSize(150, 100);
    // Round to nearest: 225 times 0.33 is 74.25 giving 74, 235 times 0.33 is 77.55 giving 78.
    QTest::newRow("a third: 74.25 down, 77.55 up") << "225x235" << QSize(10, 10) << "scale 33" << QSize(74, 78);
    // Halves round up: 25 at 50 percent is 12.5, giving 13.
    QTest::newRow("12.5 rounds up") << "25x25" << QSize(10, 10) << "scale 50" << QSize(13, 13);
    QTest::newRow("1 percent, never below 1") << "64x40" << QSize(10, 10) << "scale 1" << QSize(1, 1);
    QTest::newRow("the largest percentage") << "64x40" << QSize(10, 10) << "scale 400" << QSize(256, 160);
    // Orientation 6 turns the stored 64x40 upright to 40x64, so 50 percent gives 20x32; without
    // orient the stored 32x20.
    QTest::newRow("of the upright picture") << "64x40/6" << QSize(10, 10) << "scale 50 orient" << QSize(20, 32);
    QTest::newRow("of the stored picture") << "64x40/6" << QSize(10, 10) << "scale 50" << QSize(32, 20);
    // 200 times 100/300 is 66.67, giving 67; the box's height of 1 plays no part.
    QTest::newRow("width alone: 66.67 up") << "300x200" << QSize(100, 1) << "fit width" << QSize(100, 67);
    QTest::newRow("height alone") << "300x200" << QSize(1, 50) << "fit height" << QSize(75, 50);
    QTest::newRow("width alone enlarges") << "64x40" << QSize(128, 1) << "fit width" << QSize(128, 80);
    // With the width alone the height may pass the box: 64 times 100/40 gives 160, despite a box
    // height of 10.
    QTest::newRow("width alone, past the other side") << "40x64" << QSize(100, 10) << "fit width"
                                                       << QSize(100, 160);
    QTest::newRow("width alone, upright") << "64x40/8" << QSize(20, 1) << "fit width orient" << QSize(20, 32);
    // With shrink a picture that fits the box is kept at its own size; otherwise it fits the box,
    // e.g. 300x200 in 400x100 is bound by the height, giving 150x100.
    QTest::newRow("shrink: fits the box, kept") << "300x200" << QSize(640, 480) << "fit shrink" << QSize(300, 200);
    QTest::newRow("shrink: larger, reduced") << "300x200" << QSize(100, 100) << "fit shrink" << QSize(100, 67);
    QTest::newRow("shrink: one side over, reduced") << "300x200" << QSize(400, 100) << "fit shrink"
                                                    << QSize(150, 100);
    QTest::newRow("shrink: the box's own size") << "300x200" << QSize(300, 200) << "fit shrink" << QSize(300, 200);
    QTest::newRow("shrink: width alone, kept") << "300x200" << QSize(500, 1) << "fit width shrink" << QSize(300, 200);
    QTest::newRow("shrink: width alone, reduced") << "300x200" << QSize(100, 1) << "fit width shrink"
                                                  << QSize(100, 67);
    QTest::newRow("shrink: height alone, kept") << "300x200" << QSize(1, 250) << "fit height shrink"
                                                << QSize(300, 200);
    // 150 percent with shrink would enlarge, so the picture keeps 300x200.
    QTest::newRow("shrink: 150 percent, kept") << "300x200" << QSize(10, 10) << "scale 150 shrink" << QSize(300, 200);
    QTest::newRow("shrink: 50 percent, reduced") << "300x200" << QSize(10, 10) << "scale 50 shrink" << QSize(150, 100);
    QTest::newRow("shrink: upright fits, kept upright") << "64x40/6" << QSize(50, 70) << "fit shrink orient"
                                                        << QSize(40, 64);
    // Stored 64x40 is wider than 50, so it scales to 50 by 40 times 50/64, 31.25, giving 31;
    // upright 40x64 fits 50x70 and is kept.
    QTest::newRow("shrink: stored does not fit, reduced") << "64x40/6" << QSize(50, 70) << "fit shrink"
                                                          << QSize(50, 31);
}

void TestSizeRules::targetSize()
{
    QFETCH(QString, picture);
    QFETCH(QSize, box);
    QFETCH(QString, shaping);
    QFETCH(QSize, expected);
    const ShapedTarget target = shapedTarget(fixtures::pictureOf(pictureFile(picture)), box.width(), box.height(),
                                             shapingOf(shaping));
    QCOMPARE(QSize(target.width, target.height), expected);
}

void TestSizeRules::encodedAsIjg_data()
{
    QTest::addColumn<QString>("picture"); // "sample" for the window's photo
    QTest::addColumn<QSize>("box");
    QTest::addColumn<QString>("shaping");
    QTest::addColumn<QSize>("expected");
    // The window's photo is 225x235: 30 percent is 67.5 and 70.5, which round up to 68x71.
    QTest::newRow("scaled") << "sample" << QSize(10, 10) << "scale 30" << QSize(68, 71);
    QTest::newRow("scaled, upright") << "64x40/6" << QSize(10, 10) << "scale 75 orient" << QSize(30, 48);
    QTest::newRow("width alone") << "sample" << QSize(90, 1) << "fit width" << QSize(90, 94);
    QTest::newRow("kept at its size, sampled 1:1") << "sample" << QSize(400, 400) << "fit shrink" << QSize(225, 235);
    QTest::newRow("scale past 100, kept") << "61x45" << QSize(10, 10) << "scale 200 shrink" << QSize(61, 45);
    QTest::newRow("progressive") << "sample" << QSize(80, 200) << "fit progressive" << QSize(80, 84);
    QTest::newRow("progressive, odd sides") << "61x45" << QSize(10, 10) << "scale 100 progressive" << QSize(61, 45);
    // Fit into 120x120 is bound by the height: 225 times 120/235 is 114.9, giving 115.
    QTest::newRow("within 3000 bytes") << "sample" << QSize(120, 120) << "fit max 3000" << QSize(115, 120);
    QTest::newRow("within 2K, progressive") << "sample" << QSize(120, 120) << "fit max 2048 progressive"
                                            << QSize(115, 120);
    QTest::newRow("the quality asked fits") << "61x45" << QSize(10, 10) << "scale 100 max 1000000" << QSize(61, 45);
    // At 400 bytes no quality fits, so this row expects a refusal.
    QTest::newRow("no quality fits") << "sample" << QSize(200, 200) << "fit max 400" << QSize(191, 200);
    QTest::newRow("everything at once") << "64x40/6" << QSize(30, 1) << "fit width shrink orient progressive max 900"
                                        << QSize(30, 48);
}

void TestSizeRules::encodedAsIjg()
{
    QFETCH(QString, picture);
    QFETCH(QSize, box);
    QFETCH(QString, shaping);
    QFETCH(QSize, expected);
    // The quality asked for, the top of any search under a limit.
    const int quality = 85;
    const QString path = dir_.filePath(QStringLiteral("picture.jpg"));
    if (picture == "sample") {
        // QFile::copy does not overwrite, so the previous row's file is removed first.
        QFile::remove(path);
        QVERIFY(QFile::copy(QStringLiteral(PIXALUNE_SAMPLE_JPG), path));
    } else {
        fixtures::writeFile(path, pictureFile(picture));
    }
    const Shaping sizing = shapingOf(shaping);
    const Picture source = fixtures::pictureOf(fixtures::readFile(path));
    // The reference is turned upright only when the row asks for orient, matching what scaleToJpeg
    // is asked to do.
    const int orientation = sizing.autoOrient ? source.orientation() : 1;
    const auto upright = [orientation](const QImage &stored) { return fixtures::turnedUpright(stored, orientation); };
    QByteArray reference;
    // Under a limit the reference comes from ijgWithin on djpeg's sampled picture and is empty
    // when no quality fits; otherwise cjpeg converts at quality 85, with -progressive when asked.
    if (sizing.encoding.maxBytes > 0)
        reference = fixtures::ijgWithin(fixtures::ijgSampled(path, expected, false, upright), quality,
                                        qint64(sizing.encoding.maxBytes), sizing.encoding.progressive);
    else
        reference = fixtures::ijgConversion(path, expected, quality, false, upright,
                                            sizing.encoding.progressive ? QStringList{"-progressive"} : QStringList{});

    Surface surface;
    JpegImage jpeg;
    // scaleToJpeg throws OverByteLimitError when no quality keeps within the limit, leaving jpeg
    // without a stream.
    try {
        scaleToJpeg(source, surface, box.width(), box.height(), quality, jpeg, nullptr, sizing);
        QVERIFY2(!reference.isEmpty(), "written, though no quality keeps within the limit");
    } catch (const OverByteLimitError &) {
        QVERIFY2(reference.isEmpty(), "refused, though cjpeg keeps within the limit");
        QVERIFY(!jpeg.hasStream());
    }
    // The surface has the target size even when the encode was refused.
    QCOMPARE(QSize(surface.width(), surface.height()), expected);
    QVERIFY(streamOf(jpeg) == reference);

    // Made ahead on a decoder's thread, the same, failure included.
    Conversion ahead;
    // convertAhead returns true even for a refusal, which it reports as OverByteLimit in the
    // status instead of throwing.
    QVERIFY(convertAhead(source, box.width(), box.height(), quality, ahead, nullptr, sizing));
    QCOMPARE(ahead.encoded.kind, reference.isEmpty() ? CodecStatus::OverByteLimit : CodecStatus::Ok);
    QVERIFY(streamOf(ahead.stream) == reference);
}

void TestSizeRules::sameAsCjpegAtEveryQuality_data()
{
    QTest::addColumn<QString>("picture");
    QTest::addColumn<QSize>("target");
    QTest::addColumn<bool>("progressive");
    // Each picture and size, once baseline and once progressive.
    for (const bool progressive : {false, true}) {
        const QString scans = progressive ? " progressive" : " baseline";
        QTest::newRow(qPrintable("the sample at 64 x 48" + scans)) << "sample" << QSize(64, 48) << progressive;
        QTest::newRow(qPrintable("a texture at 37 x 29" + scans)) << "61x45" << QSize(37, 29) << progressive;
    }
}

// Every quality's file byte for byte cjpeg's, and under each limit the
// one a search that runs cjpeg at every quality from the top finds.
void TestSizeRules::sameAsCjpegAtEveryQuality()
{
    QFETCH(QString, picture);
    QFETCH(QSize, target);
    QFETCH(bool, progressive);
    const QString path = dir_.filePath(QStringLiteral("every.jpg"));
    if (picture == "sample") {
        QFile::remove(path);
        QVERIFY(QFile::copy(QStringLiteral(PIXALUNE_SAMPLE_JPG), path));
    } else {
        fixtures::writeFile(path, pictureFile(picture));
    }
    // djpeg's picture sampled at the target, read back as RGB so both encoders get identical
    // pixels.
    const QByteArray ppm = fixtures::ijgSampled(path, target, false);
    const QImage pixels = fixtures::readPnm(ppm).convertToFormat(QImage::Format_RGB888);
    // cjpeg is run with the float DCT and -baseline, plus -progressive for progressive rows.
    QStringList encoding{"-dct", "float", "-baseline"};
    if (progressive)
        encoding << "-progressive";
    // Indexed by quality directly; slot 0 stays empty.
    std::vector<QByteArray> cjpeg(101);
    for (int q = 1; q <= 100; ++q) {
        cjpeg[std::size_t(q)] =
            fixtures::runTool(QStringLiteral(CJPEG_EXECUTABLE), encoding + QStringList{"-quality", QString::number(q)}, ppm);
        CompressedBytes ours;
        QVERIFY(compressRgb(pixels.constBits(), pixels.width(), pixels.height(), std::size_t(pixels.bytesPerLine()), q,
                            ours, nullptr, progressive)
                    .ok());
        QVERIFY2(streamOf(ours) == cjpeg[std::size_t(q)], qPrintable(QStringLiteral("quality %1").arg(q)));
        // compressedSize counts the bytes without keeping them, and must agree with cjpeg's
        // length.
        std::size_t counted = 0;
        QVERIFY(compressedSize(pixels.constBits(), pixels.width(), pixels.height(), std::size_t(pixels.bytesPerLine()),
                               q, progressive, counted)
                    .ok());
        QCOMPARE(qsizetype(counted), cjpeg[std::size_t(q)].size());
    }
    // Limits on each side of every size from quality 1 to 100, asking for
    // the top quality and a lower one.
    for (const int top : {100, 70}) {
        for (int q = 1; q <= 100; ++q) {
            // Each size itself and one byte under: if quality 50 gives 1200 bytes, limits 1200 and
            // 1199 are tried.
            for (const qint64 limit : {qint64(cjpeg[std::size_t(q)].size()), qint64(cjpeg[std::size_t(q)].size()) - 1}) {
                QByteArray expected;
                int expectedQuality = 0;
                // The expected answer is the first quality, counting down from top, whose cjpeg
                // file fits the limit; empty when none fits.
                for (int down = top; down >= 1 && expected.isEmpty(); --down)
                    if (cjpeg[std::size_t(down)].size() <= limit)
                        expected = cjpeg[std::size_t(down)], expectedQuality = down;
                CompressedBytes ours;
                int chosen = 0;
                const CodecStatus status =
                    compressEncoded(pixels.constBits(), pixels.width(), pixels.height(),
                                    std::size_t(pixels.bytesPerLine()), top,
                                    {.progressive = progressive, .maxBytes = std::uint64_t(limit)}, ours, nullptr, &chosen);
                // Sizes near the chosen and expected qualities, for the failure message only.
                QStringList around;
                for (int near = std::max(1, chosen - 2); near <= std::min(100, std::max(chosen, expectedQuality) + 2); ++near)
                    around << QStringLiteral("%1:%2").arg(near).arg(cjpeg[std::size_t(near)].size());
                const QString what = QStringLiteral("from %1 within %2: chose %3, expected %4; %5")
                                         .arg(top).arg(limit).arg(chosen).arg(expectedQuality).arg(around.join(' '));
                // A limit nothing fits under is OverByteLimit; otherwise the stream and chosen
                // quality must match the search.
                QCOMPARE(status.kind, expected.isEmpty() ? CodecStatus::OverByteLimit : CodecStatus::Ok);
                QVERIFY2(streamOf(ours) == expected, qPrintable(what));
                if (!expected.isEmpty())
                    QCOMPARE(chosen, expectedQuality);
            }
        }
    }
}

QTEST_MAIN(TestSizeRules)
#include "tst_sizerules.moc"

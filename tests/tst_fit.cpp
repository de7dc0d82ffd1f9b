// SPDX-License-Identifier: GPL-3.0-or-later
// Fitting a picture within the target: the size it gets, and the file,
// byte for byte what djpeg's picture sampled at that size and put
// through cjpeg makes.
#include "ExifFixtures.h"
#include "Failures.h"
#include "IjgReference.h"
#include "JpegFixtures.h"
#include "ScaleToJpeg.h"

#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <climits>

using namespace pixalune;
using fixtures::Bytes;

namespace {

// Copies fixture bytes into a QByteArray so that generated JPEGs can go into the same data column
// as the sample photo read from disk.
QByteArray bytesOf(const Bytes &bytes)
{
    return QByteArray(reinterpret_cast<const char *>(bytes.data()), qsizetype(bytes.size()));
}

} // namespace

// Two data-driven checks: the size arithmetic of fitWithin alone, then a whole conversion whose
// size and bytes are compared with the IJG tools' output for the same size.
class TestFit : public QObject {
    Q_OBJECT

private slots:
    void sizeWithinTheBox_data();
    void sizeWithinTheBox();
    void fittedAsIjg_data();
    void fittedAsIjg();

private:
    // One folder for the whole test object; each row of fittedAsIjg writes over the same
    // fitted.jpg.
    QTemporaryDir dir_;
};

// The side whose ratio is smaller limits, and the other side is scaled and rounded half up. For
// example, 300 x 200 into 100 x 100 gives 200 * 100 / 300 = 66.67, so 67; 40 x 64 gives 40 * 100 /
// 64 = 62.5, so 63.
void TestFit::sizeWithinTheBox_data()
{
    QTest::addColumn<QSize>("picture");
    QTest::addColumn<QSize>("box");
    QTest::addColumn<QSize>("expected");
    QTest::newRow("square into a wide box") << QSize(100, 100) << QSize(200, 100) << QSize(100, 100);
    QTest::newRow("wide into a square box") << QSize(400, 200) << QSize(100, 100) << QSize(100, 50);
    QTest::newRow("tall into a square box") << QSize(200, 400) << QSize(100, 100) << QSize(50, 100);
    QTest::newRow("the box's shape, smaller") << QSize(640, 480) << QSize(320, 240) << QSize(320, 240);
    QTest::newRow("the box's shape, larger") << QSize(64, 48) << QSize(640, 480) << QSize(640, 480);
    QTest::newRow("66.67 rounds up") << QSize(300, 200) << QSize(100, 100) << QSize(100, 67);
    QTest::newRow("66.33 rounds down") << QSize(300, 199) << QSize(100, 100) << QSize(100, 66);
    QTest::newRow("1.5 rounds up") << QSize(8, 3) << QSize(4, 4) << QSize(4, 2);
    QTest::newRow("62.5 rounds up, height limits") << QSize(40, 64) << QSize(100, 100) << QSize(63, 100);
    QTest::newRow("never below 1 high") << QSize(10000, 1) << QSize(100, 100) << QSize(100, 1);
    QTest::newRow("never below 1 wide") << QSize(1, 10000) << QSize(100, 100) << QSize(1, 100);
    // Width limits here (200 / 225 is below 240 / 235), so the height is 235 * 200 / 225 = 208.9,
    // which rounds to 209.
    QTest::newRow("the sample in the window's 200 x 240") << QSize(225, 235) << QSize(200, 240) << QSize(200, 209);
    QTest::newRow("the largest box") << QSize(65500, 1) << QSize(INT_MAX, INT_MAX) << QSize(INT_MAX, 32786);
    QTest::newRow("a box side of 0 stays") << QSize(100, 100) << QSize(0, 50) << QSize(0, 50);
    QTest::newRow("a box side below 0 stays") << QSize(100, 100) << QSize(50, -3) << QSize(50, -3);
    QTest::newRow("no picture: the box") << QSize(0, 0) << QSize(200, 240) << QSize(200, 240);
}

void TestFit::sizeWithinTheBox()
{
    QFETCH(QSize, picture);
    QFETCH(QSize, box);
    QFETCH(QSize, expected);
    // The picture's sides come first and the box's second; the result's fields are compared as a
    // QSize so that a failure prints both sides.
    const TargetSize fitted = fitWithin(picture.width(), picture.height(), box.width(), box.height());
    QCOMPARE(QSize(fitted.width, fitted.height), expected);
}

// Each row gives the file's bytes, whether it is gray, whether its Exif orientation is applied,
// the box and the size expected. Orientations 6 and 8 swap the sides. The sample becomes 235 x
// 225, giving 225 * 200 / 235 = 191.5, which is 191. The 64 x 40 picture turned is 40 x 64, giving
// 63 x 100.
void TestFit::fittedAsIjg_data()
{
    QTest::addColumn<QByteArray>("file");
    QTest::addColumn<bool>("gray");
    QTest::addColumn<bool>("autoOrient");
    QTest::addColumn<QSize>("box");
    QTest::addColumn<QSize>("expected");
    // A failed QVERIFY in a data function ends it, so no rows run without the sample.
    QFile sample(QStringLiteral(PIXALUNE_SAMPLE_JPG));
    QVERIFY(sample.open(QIODevice::ReadOnly));
    const QByteArray photo = sample.readAll(); // 225 x 235
    const Bytes photoBytes(photo.begin(), photo.end());
    const Bytes wide = fixtures::makeJpeg({.width = 64, .height = 40, .sample = fixtures::textureSample});
    const Bytes turned = fixtures::withApp1(wide, fixtures::cameraExif(8));
    const Bytes gray = fixtures::makeJpeg({.width = 64, .height = 40, .components = 1, .sample = fixtures::textureSample});
    const Bytes thin = fixtures::makeJpeg({.width = 600, .height = 4, .sample = fixtures::textureSample});
    QTest::newRow("the sample photo in 200 x 240") << photo << false << false << QSize(200, 240) << QSize(200, 209);
    // Enlarging is allowed: height limits, and 225 * 480 / 235 = 459.6 rounds to 460.
    QTest::newRow("the sample photo enlarged into 640 x 480")
        << photo << false << false << QSize(640, 480) << QSize(460, 480);
    QTest::newRow("the sample photo a quarter turned, upright, in 200 x 240")
        << bytesOf(fixtures::withApp1(photoBytes, fixtures::cameraExif(6))) << false << true << QSize(200, 240)
        << QSize(200, 191);
    QTest::newRow("64 x 40 to be turned, upright, in 100 x 100") << bytesOf(turned) << false << true
                                                                 << QSize(100, 100) << QSize(63, 100);
    QTest::newRow("64 x 40 to be turned, as stored, in 100 x 100") << bytesOf(turned) << false << false
                                                                   << QSize(100, 100) << QSize(100, 63);
    QTest::newRow("gray 64 x 40 in 30 x 30") << bytesOf(gray) << true << false << QSize(30, 30) << QSize(30, 19);
    QTest::newRow("600 x 4 in 50 x 50, never below 1") << bytesOf(thin) << false << false << QSize(50, 50)
                                                       << QSize(50, 1);
    // What is written is within what the encoder can write, though the box is not.
    QTest::newRow("64 x 40 in a box wider than a JPEG can be") << bytesOf(wide) << false << false
                                                               << QSize(70000, 80) << QSize(128, 80);
}

void TestFit::fittedAsIjg()
{
    QFETCH(QByteArray, file);
    QFETCH(bool, gray);
    QFETCH(bool, autoOrient);
    QFETCH(QSize, box);
    QFETCH(QSize, expected);
    const Bytes bytes(file.begin(), file.end());
    const QString path = dir_.filePath(QStringLiteral("fitted.jpg"));
    // The reference conversion reads the picture from this path, so the bytes must be on disk
    // before ijgConversion runs.
    fixtures::writeFile(path, bytes);
    const Shaping shaping{.autoOrient = autoOrient, .fit = true};
    const Picture picture = fixtures::pictureOf(bytes);

    Surface surface;
    JpegImage jpeg;
    // Quality 85 and no conversion made ahead: the picture is fitted, encoded and turned here, on
    // this thread.
    scaleToJpeg(picture, surface, box.width(), box.height(), 85, jpeg, nullptr, shaping);
    QCOMPARE(QSize(surface.width(), surface.height()), expected);
    // With autoOrient off, orientation 1 keeps the reference as stored, matching a conversion that
    // ignored the Exif tag.
    const int orientation = autoOrient ? picture.orientation() : 1;
    // The callback turns the decoded picture before it is sampled and encoded, so the reference is
    // upright in the same way scaleToJpeg makes it.
    const QByteArray reference = fixtures::ijgConversion(
        path, expected, 85, gray, [orientation](const QImage &stored) { return fixtures::turnedUpright(stored, orientation); });
    QVERIFY(!reference.isEmpty());
    QVERIFY(QByteArray(reinterpret_cast<const char *>(jpeg.streamData()), qsizetype(jpeg.streamSize())) == reference);

    // Made ahead on a decoder's thread, the same; and taken by the run's
    // thread as its own.
    auto ahead = std::make_unique<Conversion>();
    // A conversion made ahead must give the same size; later, scaleToJpeg takes its stream in
    // place of encoding again, and the bytes must still match the reference.
    QVERIFY(convertAhead(picture, box.width(), box.height(), 85, *ahead, nullptr, shaping));
    QCOMPARE(QSize(ahead->scaled.width(), ahead->scaled.height()), expected);
    Surface runSurface;
    JpegImage runJpeg;
    scaleToJpeg(picture, runSurface, box.width(), box.height(), 85, runJpeg, ahead.get(), shaping);
    QVERIFY(!ahead->stream.data); // used up, not made again
    QVERIFY(QByteArray(reinterpret_cast<const char *>(runJpeg.streamData()), qsizetype(runJpeg.streamSize())) ==
            reference);
}

QTEST_MAIN(TestFit)
#include "tst_fit.moc"

// SPDX-License-Identifier: GPL-3.0-or-later
// The batch options that size and encode each picture, through the program
// itself on real photos: every output against the IJG tools, and a picture
// that keeps above the size limit at every quality.
#include "ExifFixtures.h"
#include "IjgReference.h"
#include "JpegFixtures.h"
#include "ProgramRun.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

using fixtures::filesUnder;
using fixtures::ProcessResult;
using fixtures::runProgram;

namespace {

// Both the program and the IJG reference encode at this same quality, so their bytes can match
// exactly.
constexpr int kQuality = 85;

// The window's photo tagged a quarter turned (225 x 235 stored), and a gray
// picture of 300 x 200.
void putPhotos(const QString &folder)
{
    QVERIFY(QDir().mkpath(folder));
    const QFile sample(QStringLiteral(PIXALUNE_SAMPLE_JPEG));
    // The sample gets an Exif orientation of 6, a quarter turn, so the row sizes below swap width
    // and height only when --auto-orient is given.
    fixtures::writeFile(folder + "/photo.jpg",
                        fixtures::withApp1(fixtures::readFile(sample.fileName()), fixtures::cameraExif(6)));
    fixtures::writeFile(folder + "/gray.jpg", fixtures::makeJpeg({.width = 300, .height = 200, .components = 1,
                                                                  .quality = 90, .sample = fixtures::textureSample}));
}

} // namespace

class TestBatchSizing : public QObject {
    Q_OBJECT

private slots:
    void asIjg_data();
    void asIjg();
    void noQualityFits_data();
    void noQualityFits();

private:
    // Each row makes its own sandbox under this folder, so no row sees files left by another.
    QTemporaryDir dir_;
};

void TestBatchSizing::asIjg_data()
{
    QTest::addColumn<QStringList>("options");
    QTest::addColumn<QSize>("photo"); // the outputs' sizes
    QTest::addColumn<QSize>("gray");
    // Halves round up: 225 x 235 becomes 112.5 x 117.5, then 113 x 118; the gray 300 x 200 becomes
    // 150 x 100.
    QTest::newRow("half") << QStringList{"--scale", "50"} << QSize(113, 118) << QSize(150, 100);
    // Turned upright first, the photo is 235 x 225, so half of it is 118 x 113.
    QTest::newRow("half, upright") << QStringList{"--scale", "50", "--auto-orient"} << QSize(118, 113)
                                   << QSize(150, 100);
    // The height keeps the aspect: 235 * 100 / 225 = 104.4 gives 104; the gray's 200 * 100 / 300 =
    // 66.7 gives 67.
    QTest::newRow("width alone") << QStringList{"--fit", "--width", "100"} << QSize(100, 104) << QSize(100, 67);
    // Upright the photo is 235 wide and 225 tall, so height 90 gives 235 * 90 / 225 = 94; the gray
    // gives 300 * 90 / 200 = 135.
    QTest::newRow("height alone, upright") << QStringList{"--fit", "--height", "90", "--auto-orient"}
                                           << QSize(94, 90) << QSize(135, 90);
    // The photo already fits in 250 x 250 and stays as stored; the gray shrinks to 250 wide and
    // 200 * 250 / 300 = 166.7, so 167 high.
    QTest::newRow("shrink only") << QStringList{"--fit", "--width", "250", "--height", "250", "--shrink-only"}
                                 << QSize(225, 235) << QSize(250, 167);
    // A scale above 100 would enlarge, so with --shrink-only both keep their stored sizes.
    QTest::newRow("shrink only, scale past 100") << QStringList{"--scale", "150", "--shrink-only"} << QSize(225, 235)
                                                 << QSize(300, 200);
    // Without --fit both sides are taken as given, so each picture is stretched to 64 x 48.
    QTest::newRow("progressive") << QStringList{"--width", "64", "--height", "48", "--progressive"} << QSize(64, 48)
                                 << QSize(64, 48);
    QTest::newRow("within 3K") << QStringList{"--scale", "40", "--max-bytes", "3K"} << QSize(90, 94)
                               << QSize(120, 80);
    // Upright 235 x 225 fitted to width 90 is 225 * 90 / 235 = 86.2, so 86 high.
    QTest::newRow("within 2500 bytes, progressive, every option")
        << QStringList{"--fit", "--width", "90", "--shrink-only", "--auto-orient", "--max-bytes", "2500",
                       "--progressive", "--keep-going"}
        << QSize(90, 86) << QSize(90, 60);
}

void TestBatchSizing::asIjg()
{
    QFETCH(QStringList, options);
    QFETCH(QSize, photo);
    QFETCH(QSize, gray);
    // The pattern makes a fresh, uniquely named folder for each row.
    QTemporaryDir sandbox(dir_.filePath("XXXXXX"));
    const QString source = sandbox.filePath("src"), destination = sandbox.filePath("out");
    putPhotos(source);
    QVERIFY(QDir().mkpath(destination));
    const ProcessResult run = runProgram(QStringList{"--batch", "--source", source, "--dest", destination,
                                                     "--quality", QString::number(kQuality)} +
                                         options);
    QCOMPARE(run.err, QString());
    QCOMPARE(run.exitCode, 0);
    // The summary counts both pictures as scaled; any text after it is not checked.
    QVERIFY2(run.out.startsWith(QStringLiteral("成功缩放 2个图像！\n")), qPrintable(run.out));

    const bool upright = options.contains("--auto-orient");
    const bool progressive = options.contains("--progressive");
    // indexOf gives -1 without a limit; otherwise the limit's value is the next option.
    const qsizetype limit = options.indexOf("--max-bytes");
    for (const auto &[name, size] : {std::pair{"photo.jpg", photo}, std::pair{"gray.jpg", gray}}) {
        const QString path = source + "/" + name;
        // Only the photo carries a turn; without --auto-orient its stored pixels are used, as
        // orientation 1.
        const int orientation = upright && QLatin1String(name) == "photo.jpg" ? 6 : 1;
        const auto turn = [orientation](const QImage &stored) { return fixtures::turnedUpright(stored, orientation); };
        const bool isGray = QLatin1String(name) == "gray.jpg";
        // With no byte limit the IJG tools convert at the fixed quality; with one, ijgWithin gets
        // the resampled pixels and the limit, where "3K" is taken as 3072 bytes.
        const QByteArray reference =
            limit < 0 ? fixtures::ijgConversion(path, size, kQuality, isGray, turn,
                                                progressive ? QStringList{"-progressive"} : QStringList{})
                      : fixtures::ijgWithin(fixtures::ijgSampled(path, size, isGray, turn), kQuality,
                                            options[limit + 1] == "3K" ? 3072 : options[limit + 1].toLongLong(),
                                            progressive);
        QVERIFY2(!reference.isEmpty(), name);
        QFile output(destination + "/" + name);
        QVERIFY(output.open(QIODevice::ReadOnly));
        // The program's file must equal the reference byte for byte.
        QVERIFY2(output.readAll() == reference, name);
    }
}

void TestBatchSizing::noQualityFits_data()
{
    QTest::addColumn<bool>("keepGoing");
    QTest::addColumn<QString>("language");
    QTest::addColumn<QString>("out");
    QTest::addColumn<int>("failures");
    // Without --keep-going the first failure ends the run: nothing on standard output and one
    // error.
    QTest::newRow("the run ends there") << false << "C.UTF-8" << "" << 1;
    QTest::newRow("the run goes on") << true << "C.UTF-8" << "成功缩放 0个图像！\n未能缩放 2个图像！\n" << 2;
    // The summary and error text are the same under both locales.
    QTest::newRow("the same in Chinese") << true << "zh_CN.UTF-8" << "成功缩放 0个图像！\n未能缩放 2个图像！\n" << 2;
}

// Even the smallest file's tables pass 300 bytes: nothing is written, and
// each picture is named with its own message.
void TestBatchSizing::noQualityFits()
{
    QFETCH(bool, keepGoing);
    QFETCH(QString, language);
    QFETCH(QString, out);
    QFETCH(int, failures);
    QTemporaryDir sandbox(dir_.filePath("XXXXXX"));
    const QString source = sandbox.filePath("src"), destination = sandbox.filePath("out");
    putPhotos(source);
    QVERIFY(QDir().mkpath(destination));
    // At 10% the photo is 23 x 24 and the gray 30 x 20, yet neither fits in 300 bytes.
    QStringList arguments{"--batch", "--source", source, "--dest", destination, "--max-bytes", "300", "--scale", "10"};
    if (keepGoing)
        arguments << "--keep-going";
    const ProcessResult run = runProgram(arguments, language);
    QCOMPARE(run.exitCode, 1);
    QCOMPARE(run.out, out);
    // SkipEmptyParts drops the empty piece after the final newline, so only real messages are
    // counted.
    const QStringList errors = run.err.split('\n', Qt::SkipEmptyParts);
    QCOMPARE(errors.size(), failures);
    for (const QString &error : errors) {
        QVERIFY2(error.startsWith(source + "/"), qPrintable(error));
        QVERIFY2(error.endsWith(QStringLiteral(".jpg: 即使质量降到 1，JPEG 文件仍大于 --max-bytes 所限的大小，未写出.")),
                 qPrintable(error));
    }
    // A failed picture must leave no file behind, not even a partial one.
    QVERIFY(filesUnder(destination).isEmpty());
}

QTEST_MAIN(TestBatchSizing)
#include "tst_batchsizing.moc"

// SPDX-License-Identifier: GPL-3.0-or-later
// The options of a batch run beyond the window's settings, each through the
// program itself on real photos, every output against the IJG tools.
#include "ExifFixtures.h"
#include "IjgReference.h"
#include "JpegFixtures.h"
#include "JpegEncode.h"
#include "MetadataFixtures.h"
#include "ProgramRun.h"
#include "SmoothDecode.h"
#include "SrgbTransform.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using fixtures::filesUnder;
using fixtures::ProcessResult;
using fixtures::runProgram;

namespace {

constexpr int kWidth = 64, kHeight = 48, kQuality = 85;

const QStringList kTarget{"--width", QString::number(kWidth), "--height", QString::number(kHeight), "--quality",
                          QString::number(kQuality)};

// The photo the window starts with, and one about as rich as a photograph
// in colour and in gray.
void putPhoto(const QString &path, const QString &kind)
{
    QVERIFY(QDir().mkpath(QFileInfo(path).path()));
    if (kind == "photo") {
        QFile::remove(path);
        QVERIFY(QFile::copy(QStringLiteral(PIXALUNE_SAMPLE_JPEG), path));
    } else {
        fixtures::writeFile(path, fixtures::makeJpeg({.width = 300, .height = 200, .components = kind == "gray" ? 1 : 3,
                                                      .quality = 90, .sample = fixtures::textureSample}));
    }
}

// Whether the output is what the IJG tools make of its source.
QString againstReference(const QString &output, const QString &source, bool gray)
{
    QFile file(output);
    if (!file.open(QIODevice::ReadOnly))
        return QStringLiteral("no %1").arg(output);
    if (file.readAll() != fixtures::ijgConversion(source, {kWidth, kHeight}, kQuality, gray))
        return QStringLiteral("%1 is not what the IJG tools make of %2").arg(output, source);
    return {};
}

QStringList sortedLines(const QString &text)
{
    QStringList list = text.split('\n', Qt::SkipEmptyParts);
    list.sort();
    return list;
}

} // namespace

class TestBatchOptions : public QObject {
    Q_OBJECT

private slots:
    void keepGoing_data();
    void keepGoing();
    void keepFolders_data();
    void keepFolders();
    void keepDates_data();
    void keepDates();
    void autoOrientAndFit_data();
    void autoOrientAndFit();
    void everyOptionAtOnce();
    void colourAndMetadata();

private:
    QTemporaryDir dir_;
};

void TestBatchOptions::keepGoing_data()
{
    QTest::addColumn<QStringList>("broken");   // sources that fail to load, under src/
    QTest::addColumn<QStringList>("blocked");  // outputs that cannot be written: a folder holds the name
    QTest::addColumn<int>("written");
    QTest::newRow("nothing fails") << QStringList{} << QStringList{} << 3;
    QTest::newRow("a broken download") << QStringList{"sub/broken.jpg"} << QStringList{} << 3;
    QTest::newRow("two broken, one first in its folder") << QStringList{"0.jpg", "sub/cut.jpg"} << QStringList{} << 3;
    QTest::newRow("an output that cannot be made") << QStringList{} << QStringList{"tex.jpg"} << 2;
    QTest::newRow("both") << QStringList{"sub/broken.jpg"} << QStringList{"photo.jpg"} << 2;
}

void TestBatchOptions::keepGoing()
{
    QFETCH(QStringList, broken);
    QFETCH(QStringList, blocked);
    QFETCH(int, written);
    QTemporaryDir sandbox(dir_.filePath("XXXXXX"));
    const QString source = sandbox.filePath("src"), destination = sandbox.filePath("out");
    putPhoto(source + "/photo.jpg", "photo");
    putPhoto(source + "/sub/tex.jpg", "colour");
    putPhoto(source + "/sub/deeper/gray.jpg", "gray");
    for (const QString &name : broken) {
        const fixtures::Bytes whole = fixtures::makeJpeg({.width = 40, .height = 30});
        fixtures::writeFile(source + "/" + name,
                            name.contains("cut") ? fixtures::Bytes(whole.begin(), whole.begin() + 200) : fixtures::Bytes{'n', 'o'});
    }
    QVERIFY(QDir().mkpath(destination));
    for (const QString &name : blocked)
        QVERIFY(QDir().mkpath(destination + "/" + name));

    const ProcessResult run =
        runProgram(QStringList{"--batch", "--keep-going", "--source", source, "--dest", destination} + kTarget);
    const int failed = int(broken.size() + blocked.size());
    QCOMPARE(run.exitCode, failed > 0 ? 1 : 0);
    QCOMPARE(run.out, QStringLiteral("成功缩放 %1个图像！\n未能缩放 %2个图像！\n").arg(written).arg(failed));
    // Each failure on a line of its own, after the file it came at.
    QStringList expected;
    for (const QString &name : broken)
        expected << source + "/" + name + ": JPEG error #";
    for (const QString &name : blocked) {
        const QString from = name == "tex.jpg" ? "/sub/tex.jpg" : "/" + name;
        expected << source + from + ": 不能创建文件 " + destination + "/" + name + ".";
    }
    expected.sort();
    const QStringList errors = sortedLines(run.err);
    QCOMPARE(errors.size(), expected.size());
    for (qsizetype i = 0; i < errors.size(); ++i)
        QVERIFY2(errors[i].startsWith(expected[i]), qPrintable(errors[i]));

    // Every file that did not fail is written as ever.
    const auto outputs = filesUnder(destination);
    QCOMPARE(outputs.size(), written);
    for (const auto &[output, from, gray] : {std::tuple{"photo.jpg", "/photo.jpg", false},
                                             std::tuple{"tex.jpg", "/sub/tex.jpg", false},
                                             std::tuple{"gray.jpg", "/sub/deeper/gray.jpg", true}})
        if (!blocked.contains(output)) {
            const QString problem = againstReference(destination + "/" + output, source + from, gray);
            QVERIFY2(problem.isEmpty(), qPrintable(problem));
        }
}

void TestBatchOptions::keepFolders_data()
{
    QTest::addColumn<QString>("plant");          // what the destination holds before the run
    QTest::addColumn<QStringList>("written");    // outputs below the destination
    QTest::addColumn<QStringList>("failed");     // outputs refused, each with 不能创建文件
    QTest::newRow("same names in three folders") << "" << QStringList{"a.jpg", "sub/a.jpg", "sub/deep/a.jpg"}
                                                 << QStringList{};
    QTest::newRow("a sub-folder there already") << "folder" << QStringList{"a.jpg", "sub/a.jpg", "sub/deep/a.jpg"}
                                                << QStringList{};
    // Whoever may write in the destination cannot lead an output out of it.
    QTest::newRow("a link planted for a folder") << "link sub" << QStringList{"a.jpg"}
                                                 << QStringList{"sub/a.jpg", "sub/deep/a.jpg"};
    QTest::newRow("a link planted deeper") << "link sub/deep" << QStringList{"a.jpg", "sub/a.jpg"}
                                           << QStringList{"sub/deep/a.jpg"};
    QTest::newRow("a file where a folder goes") << "file sub" << QStringList{"a.jpg"}
                                                << QStringList{"sub/a.jpg", "sub/deep/a.jpg"};
    // Its earlier outputs are neither read again nor nested one folder deeper.
    QTest::newRow("a destination inside the source") << "inside" << QStringList{"a.jpg", "sub/a.jpg", "sub/deep/a.jpg"}
                                                     << QStringList{};
}

void TestBatchOptions::keepFolders()
{
    QFETCH(QString, plant);
    QFETCH(QStringList, written);
    QFETCH(QStringList, failed);
    QTemporaryDir sandbox(dir_.filePath("XXXXXX"));
    const QString source = sandbox.filePath("src"), elsewhere = sandbox.filePath("elsewhere");
    const QString destination = plant == "inside" ? source + "/out" : sandbox.filePath("out");
    const QMap<QString, QString> kinds{{"a.jpg", "photo"}, {"sub/a.jpg", "colour"}, {"sub/deep/a.jpg", "gray"}};
    for (auto it = kinds.begin(); it != kinds.end(); ++it)
        putPhoto(source + "/" + it.key(), it.value());
    // A folder with no picture in it is not made.
    QVERIFY(QDir().mkpath(source + "/empty"));
    fixtures::writeFile(source + "/empty/notes.txt", {'n'});
    QVERIFY(QDir().mkpath(destination));
    QVERIFY(QDir().mkpath(elsewhere));
    const QString planted = destination + "/" + plant.section(' ', 1);
    if (plant.startsWith("link")) {
        QVERIFY(QDir().mkpath(QFileInfo(planted).path()));
        QVERIFY(QFile::link(elsewhere, planted));
    } else if (plant.startsWith("file")) {
        fixtures::writeFile(planted, {'x'});
    } else if (plant == "folder") {
        QVERIFY(QDir().mkpath(destination + "/sub/deep"));
    } else if (plant == "inside") {
        // What an earlier run left, and a way into it from elsewhere in the source.
        putPhoto(destination + "/old.jpg", "photo");
        putPhoto(destination + "/sub/a.jpg", "photo");
        QVERIFY(QFile::link(destination, source + "/link"));
    }
    const auto before = filesUnder(destination);

    const ProcessResult run = runProgram(
        QStringList{"--batch", "--keep-folders", "--keep-going", "--source", source, "--dest", destination} + kTarget);
    QCOMPARE(run.exitCode, failed.isEmpty() ? 0 : 1);
    QCOMPARE(run.out, QStringLiteral("成功缩放 %1个图像！\n未能缩放 %2个图像！\n").arg(written.size()).arg(failed.size()));
    QStringList expected;
    for (const QString &name : failed)
        expected << source + "/" + name + ": 不能创建文件 " + destination + "/" + name + ".";
    expected.sort();
    QCOMPARE(sortedLines(run.err), expected);
    for (const QString &name : written) {
        const QString problem = againstReference(destination + "/" + name, source + "/" + name, kinds[name] == "gray");
        QVERIFY2(problem.isEmpty(), qPrintable(problem));
    }
    // Nothing else is made or changed, in the destination or anywhere else.
    auto after = filesUnder(destination);
    for (const QString &name : written)
        after.remove(name);
    auto untouched = before;
    for (const QString &name : written)
        untouched.remove(name);
    if (plant.startsWith("link"))
        untouched.clear(); // the link's files are elsewhere's, checked below
    QCOMPARE(after.keys(), untouched.keys());
    QVERIFY(after == untouched);
    QCOMPARE(filesUnder(elsewhere).size(), 0);
    QVERIFY(!QFileInfo::exists(destination + "/empty"));
}

void TestBatchOptions::keepDates_data()
{
    QTest::addColumn<QString>("old");        // what the output's name holds before the run
    QTest::addColumn<bool>("keepFolders");
    QTest::newRow("a new name") << "" << false;
    QTest::newRow("an old output, replaced by rename") << "file" << false;
    QTest::newRow("an old output with a second name, written in place") << "linked" << false;
    QTest::newRow("in a folder made for it") << "" << true;
    QTest::newRow("in place in a folder kept") << "linked" << true;
}

void TestBatchOptions::keepDates()
{
    QFETCH(QString, old);
    QFETCH(bool, keepFolders);
    QTemporaryDir sandbox(dir_.filePath("XXXXXX"));
    const QString source = sandbox.filePath("src"), destination = sandbox.filePath("out");
    const QString name = keepFolders ? "sub/photo.jpg" : "photo.jpg";
    putPhoto(source + "/sub/photo.jpg", "photo");
    QVERIFY(QDir().mkpath(QFileInfo(destination + "/" + name).path()));
    if (!old.isEmpty())
        putPhoto(destination + "/" + name, "colour");
    if (old == "linked")
        QVERIFY(::link(QFile::encodeName(destination + "/" + name).constData(),
                       QFile::encodeName(sandbox.filePath("second.jpg")).constData()) == 0);
    // A time of its own, to the nanosecond.
    const struct timespec taken[2] = {{1000000000, 0}, {1234567890, 123456789}};
    QVERIFY(::utimensat(AT_FDCWD, QFile::encodeName(source + "/sub/photo.jpg").constData(), taken, 0) == 0);

    QStringList arguments{"--batch", "--keep-dates", "--source", source, "--dest", destination};
    if (keepFolders)
        arguments << "--keep-folders";
    const ProcessResult run = runProgram(arguments + kTarget);
    QCOMPARE(run.exitCode, 0);
    QCOMPARE(run.out, QStringLiteral("成功缩放 1个图像！\n"));
    const QString output = destination + "/" + name;
    const QString problem = againstReference(output, source + "/sub/photo.jpg", false);
    QVERIFY2(problem.isEmpty(), qPrintable(problem));
    struct stat st {};
    QVERIFY(::stat(QFile::encodeName(output).constData(), &st) == 0);
    QCOMPARE(qint64(st.st_mtim.tv_sec), qint64(taken[1].tv_sec));
    QCOMPARE(qint64(st.st_mtim.tv_nsec), qint64(taken[1].tv_nsec));
    // Written in place: the other name is the same new file.
    QCOMPARE(qint64(st.st_nlink), qint64(old == "linked" ? 2 : 1));
    if (old == "linked")
        QVERIFY(fixtures::readFile(sandbox.filePath("second.jpg")) == fixtures::readFile(output));
    // The source itself is left as it was.
    QVERIFY(::stat(QFile::encodeName(source + "/sub/photo.jpg").constData(), &st) == 0);
    QCOMPARE(qint64(st.st_mtim.tv_sec), qint64(taken[1].tv_sec));
}

// Photos as cameras store them, turned or mirrored with the tag that says
// so, and one without a tag; each output is the reference's for its size,
// turned upright first where asked.
void TestBatchOptions::autoOrientAndFit_data()
{
    QTest::addColumn<QStringList>("options");
    QTest::addColumn<bool>("upright");
    // The sizes of the four outputs at 64 x 48, in the order of kPhotos below.
    QTest::addColumn<QList<QSize>>("sizes");
    const QSize full(kWidth, kHeight);
    QTest::newRow("neither: as ever") << QStringList{} << false << QList<QSize>{full, full, full, full};
    QTest::newRow("auto-orient") << QStringList{"--auto-orient"} << true << QList<QSize>{full, full, full, full};
    QTest::newRow("fit, as stored") << QStringList{"--fit"} << false
                                    << QList<QSize>{{46, 48}, {64, 43}, {64, 43}, {64, 43}};
    QTest::newRow("fit, upright") << QStringList{"--fit", "--auto-orient"} << true
                                  << QList<QSize>{{50, 48}, {32, 48}, {32, 48}, {64, 43}};
    // The smooth filter takes the place of point sampling and of nothing
    // else (tst_smooth holds it to the kernel).
    QTest::newRow("smooth, fit, upright") << QStringList{"--smooth", "--fit", "--auto-orient"} << true
                                          << QList<QSize>{{50, 48}, {32, 48}, {32, 48}, {64, 43}};
    QTest::newRow("smooth") << QStringList{"--smooth"} << false << QList<QSize>{full, full, full, full};
}

namespace {

// The smooth reduction of a file as the library makes it, encoded as the
// program encodes.
QByteArray smoothConversion(const QString &path, QSize size, int orientation)
{
    const fixtures::Bytes file = fixtures::readFile(path);
    std::vector<std::uint8_t> rgb(std::size_t(size.width() * size.height() * 3));
    const std::size_t stride = std::size_t(size.width()) * 3;
    pixalune::CompressedBytes out;
    if (!pixalune::decodeJpegSmooth(file.data(), file.size(), rgb.data(), size.width(), size.height(), stride, nullptr,
                                    orientation)
             .ok() ||
        !pixalune::compressRgb(rgb.data(), size.width(), size.height(), stride, kQuality, out).ok())
        return {};
    return QByteArray(reinterpret_cast<const char *>(out.data.get()), qsizetype(out.size));
}

} // namespace

void TestBatchOptions::autoOrientAndFit()
{
    QFETCH(QStringList, options);
    QFETCH(bool, upright);
    QFETCH(QList<QSize>, sizes);
    struct Photo {
        const char *name;
        const char *kind;
        int orientation; // 0 for no tag
    };
    static const Photo kPhotos[] = {
        {"photo.jpg", "photo", 6}, {"tex.jpg", "colour", 8}, {"gray.jpg", "gray", 5}, {"plain.jpg", "colour", 0}};
    QTemporaryDir sandbox(dir_.filePath("XXXXXX"));
    const QString source = sandbox.filePath("src"), destination = sandbox.filePath("out");
    for (const Photo &photo : kPhotos) {
        const QString path = source + "/" + photo.name;
        putPhoto(path, photo.kind);
        if (photo.orientation)
            fixtures::writeFile(path, fixtures::withApp1(fixtures::readFile(path), fixtures::cameraExif(photo.orientation)));
    }
    QVERIFY(QDir().mkpath(destination));

    const ProcessResult run = runProgram(QStringList{"--batch", "--source", source, "--dest", destination} + options +
                                         kTarget);
    QCOMPARE(run.exitCode, 0);
    QCOMPARE(run.out, QStringLiteral("成功缩放 4个图像！\n"));
    QCOMPARE(run.err, QString());
    for (std::size_t i = 0; i < std::size(kPhotos); ++i) {
        const Photo &photo = kPhotos[i];
        const int orientation = upright && photo.orientation ? photo.orientation : 1;
        QFile output(destination + "/" + photo.name);
        QVERIFY(output.open(QIODevice::ReadOnly));
        const QByteArray reference =
            options.contains("--smooth") ? smoothConversion(source + "/" + photo.name, sizes[qsizetype(i)], orientation) :
            fixtures::ijgConversion(source + "/" + photo.name, sizes[qsizetype(i)], kQuality, QLatin1String(photo.kind) == "gray",
                                    [orientation](const QImage &stored) { return fixtures::turnedUpright(stored, orientation); });
        QVERIFY(!reference.isEmpty());
        QVERIFY2(output.readAll() == reference, photo.name);
    }
}

// No option is in another's way: a turned photo deep in the tree is turned,
// fitted, written below the same folders with its date, past a broken file.
void TestBatchOptions::everyOptionAtOnce()
{
    QTemporaryDir sandbox(dir_.filePath("XXXXXX"));
    const QString source = sandbox.filePath("src"), destination = sandbox.filePath("out");
    const QString photo = source + "/sub/deep/photo.jpg";
    putPhoto(photo, "photo");
    fixtures::writeFile(photo, fixtures::withApp1(fixtures::readFile(photo), fixtures::cameraExif(6)));
    putPhoto(source + "/photo.jpg", "colour");
    fixtures::writeFile(source + "/sub/broken.jpg", {'n', 'o'});
    const struct timespec taken[2] = {{1000000000, 0}, {1234567890, 5}};
    QVERIFY(::utimensat(AT_FDCWD, QFile::encodeName(photo).constData(), taken, 0) == 0);
    QVERIFY(QDir().mkpath(destination));

    const ProcessResult run =
        runProgram(QStringList{"--batch", "--fit", "--keep-dates", "--auto-orient", "--keep-folders", "--keep-going",
                               "--source", source, "--dest", destination} +
                   kTarget);
    QCOMPARE(run.exitCode, 1);
    QCOMPARE(run.out, QStringLiteral("成功缩放 2个图像！\n未能缩放 1个图像！\n"));
    QVERIFY2(run.err.startsWith(source + "/sub/broken.jpg: JPEG error #") && run.err.count('\n') == 1,
             qPrintable(run.err));
    QCOMPARE(filesUnder(destination).keys(), (QStringList{"photo.jpg", "sub/deep/photo.jpg"}));
    // 225 x 235 stored, 235 x 225 upright: 50 x 48 within 64 x 48.
    const QByteArray reference = fixtures::ijgConversion(
        photo, {50, 48}, kQuality, false, [](const QImage &stored) { return fixtures::turnedUpright(stored, 6); });
    QVERIFY(!reference.isEmpty());
    QVERIFY(fixtures::readFile(destination + "/sub/deep/photo.jpg") == fixtures::Bytes(reference.begin(), reference.end()));
    struct stat st {};
    QVERIFY(::stat(QFile::encodeName(destination + "/sub/deep/photo.jpg").constData(), &st) == 0);
    QCOMPARE(qint64(st.st_mtim.tv_sec), qint64(taken[1].tv_sec));
    QCOMPARE(qint64(st.st_mtim.tv_nsec), qint64(taken[1].tv_nsec));
}

// A run that keeps what photos carry and makes them sRGB: an untagged one
// still as the IJG tools make it, an Adobe RGB one converted and tagged
// sRGB, its Exif kept and upright; one whose profile cannot be read fails
// on its own line, and the run goes on.
void TestBatchOptions::colourAndMetadata()
{
    QTemporaryDir sandbox(dir_.filePath("XXXXXX"));
    const QString source = sandbox.filePath("src"), destination = sandbox.filePath("out");
    putPhoto(source + "/plain.jpg", "colour");
    const QImage picture = fixtures::colourfulPicture(kHeight, kWidth);
    fixtures::writeFile(source + "/adobe.jpg",
                        fixtures::makePhoto({.srgb = picture,
                                             .space = fixtures::Space::AdobeRgb,
                                             .profile = fixtures::iccProfile(fixtures::Space::AdobeRgb),
                                             .exif = fixtures::cameraExifWithThumbnail(6)}));
    fixtures::writeFile(source + "/unreadable.jpg",
                        fixtures::makePhoto({.srgb = picture, .profile = fixtures::Bytes(200, 'x')}));
    QVERIFY(QDir().mkpath(destination));

    const ProcessResult run = runProgram(QStringList{"--batch", "--keep-going", "--keep-metadata", "--to-srgb",
                                                     "--auto-orient", "--source", source, "--dest", destination} +
                                         kTarget);
    QCOMPARE(run.exitCode, 1);
    QCOMPARE(run.out, QStringLiteral("成功缩放 2个图像！\n未能缩放 1个图像！\n"));
    QCOMPARE(run.err, source + "/unreadable.jpg: JPEG 文件中的 ICC 颜色配置文件无法读取，不能转换到 sRGB.\n");
    QCOMPARE(filesUnder(destination).keys(), (QStringList{"adobe.jpg", "plain.jpg"}));
    const QString problem = againstReference(destination + "/plain.jpg", source + "/plain.jpg", false);
    QVERIFY2(problem.isEmpty(), qPrintable(problem));
    const fixtures::Bytes adobe = fixtures::readFile(destination + "/adobe.jpg");
    QCOMPARE(fixtures::embeddedProfile(adobe), pixalune::srgbProfile());
    // Stored a quarter turned: upright it is the picture, at the target size.
    const QImage upright = fixtures::decodeWithLibrary(adobe);
    QCOMPARE(upright.size(), QSize(kWidth, kHeight));
    QVERIFY(fixtures::meanCie76(upright, picture.transformed(QTransform().rotate(90)).scaled(kWidth, kHeight)) <= 4);
    for (const fixtures::Segment &segment : fixtures::segments(adobe))
        if (segment.marker == 0xE1)
            QCOMPARE(segment.payload[6 + 8 + 2 + 12 + 8], std::uint8_t(1));
}

QTEST_MAIN(TestBatchOptions)
#include "tst_batchoptions.moc"

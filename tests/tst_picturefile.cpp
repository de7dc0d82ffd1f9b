// SPDX-License-Identifier: GPL-3.0-or-later
// Loading a picture file: the extension rule, the format table, the file
// read and the header check.
#include "DeepTree.h"
#include "Failure.h"
#include "Failures.h"
#include "JpegFixtures.h"
#include "PictureFile.h"

#include <QBuffer>
#include <QDir>
#include <QTemporaryDir>
#include <QScopeGuard>
#include <QTest>

#include <jpeglib.h>
#include <jerror.h>

#include <climits>
#include <sys/stat.h>
#include <unistd.h>

using namespace pixalune;
using fixtures::failureOf;
using fixtures::jpegCodeOf;
using fixtures::nativePath;

namespace {

fixtures::Bytes withSofMarker(fixtures::Bytes jpeg, std::uint8_t marker)
{
    for (std::size_t i = 0; i + 1 < jpeg.size(); ++i)
        if (jpeg[i] == 0xFF && jpeg[i + 1] == 0xC0) {
            jpeg[i + 1] = marker;
            break;
        }
    return jpeg;
}

fixtures::Bytes withPrecision(fixtures::Bytes jpeg, std::uint8_t precision)
{
    for (std::size_t i = 0; i + 4 < jpeg.size(); ++i)
        if (jpeg[i] == 0xFF && jpeg[i + 1] == 0xC0) {
            jpeg[i + 4] = precision;
            break;
        }
    return jpeg;
}

// The code libjpeg itself refuses the header with, 0 when it reads it:
// libjpeg-turbo 3.x reads lossless and 12-bit headers that 2.1 refuses.
int libraryHeaderAnswer(const fixtures::Bytes &jpeg)
{
    const fixtures::LibraryAnswer answer = fixtures::libraryAnswer(jpeg);
    return answer.atHeader ? answer.code : 0;
}

} // namespace

class TestPictureFile : public QObject {
    Q_OBJECT

private slots:
    void extension_data();
    void extension();
    void loadByExtension_data();
    void loadByExtension();
    void headerRejected_data();
    void headerRejected();
    void emptyFileLoadsAndFailsAtDrawing();
    void openFailures_data();
    void openFailures();
    void shortRead();
    void rasterKinds();
    void badBitmap();
    void nonUtf8Name();
    void pathLongerThanPathMax();

private:
    QTemporaryDir dir_;
};

void TestPictureFile::extension_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("extension");
    QTest::newRow("plain") << "/a/photo.jpg" << "jpg";
    QTest::newRow("case kept") << "/a/PHOTO.JPG" << "JPG";
    QTest::newRow("last dot") << "/a/archive.tar.jpg" << "jpg";
    QTest::newRow("none") << "/a/photo" << "";
    QTest::newRow("dot in folder only") << "/a.b/photo" << "";
    QTest::newRow("colon after dot") << "a.b:c" << "";
    QTest::newRow("trailing dot") << "/a/photo." << "";
    QTest::newRow("hidden name") << "/a/.jpg" << "jpg";
    QTest::newRow("chinese name") << "/照片/风景.Jpeg" << "Jpeg";
}

void TestPictureFile::extension()
{
    QFETCH(QString, path);
    QFETCH(QString, extension);
    QCOMPARE(QString::fromStdString(pictureExtension(path.toStdString())), extension);
}

void TestPictureFile::loadByExtension_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("failure");
    QTest::newRow("PHOTO.JPG") << "PHOTO.JPG" << "";
    QTest::newRow("photo.Jpeg") << "photo.Jpeg" << "";
    QTest::newRow("photo.jfif") << "photo.jfif" << "未知的图象文件扩展名 (.jfif)";
    QTest::newRow("photo.PNG") << "photo.PNG" << "未知的图象文件扩展名 (.PNG)";
    QTest::newRow("no extension") << "photo" << "未知的图象文件扩展名 (.)";
    QTest::newRow("metafile") << "drawing.WMF" << "不支持元文件图象 (.WMF)";
    QTest::newRow("enhanced metafile") << "drawing.emf" << "不支持元文件图象 (.emf)";
}

void TestPictureFile::loadByExtension()
{
    QFETCH(QString, name);
    QFETCH(QString, failure);
    const QString path = dir_.filePath(name);
    fixtures::writeFile(path, fixtures::makeJpeg({.width = 9, .height = 7}));
    Picture picture;
    QCOMPARE(failureOf([&] { picture = loadPicture(nativePath(path)); }), failure);
    if (failure.isEmpty()) {
        QCOMPARE(picture.kind(), Picture::Kind::Jpeg);
        QCOMPARE(picture.width(), 9);
        QCOMPARE(picture.height(), 7);
        QCOMPARE(picture.decodeCount(), 0); // loading never decodes
    }
}

void TestPictureFile::headerRejected_data()
{
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<int>("code");
    auto bytes = [](const fixtures::Bytes &b) { return QByteArray(reinterpret_cast<const char *>(b.data()), qsizetype(b.size())); };
    const fixtures::Bytes good = fixtures::makeJpeg({});
    QTest::newRow("png named jpg") << bytes(fixtures::encodeImage(QImage(4, 4, QImage::Format_RGB32), "PNG"))
                                   << int(JERR_NO_SOI);
    QTest::newRow("random text") << QByteArray("hello, world") << int(JERR_NO_SOI);
    QTest::newRow("lossless SOF3") << bytes(withSofMarker(good, 0xC3))
                                   << libraryHeaderAnswer(withSofMarker(good, 0xC3));
    QTest::newRow("hierarchical SOF5") << bytes(withSofMarker(good, 0xC5)) << int(JERR_SOF_UNSUPPORTED);
    QTest::newRow("12-bit precision") << bytes(withPrecision(good, 12)) << libraryHeaderAnswer(withPrecision(good, 12));
    QTest::newRow("only SOI") << QByteArray("\xFF\xD8", 2) << int(JERR_NO_IMAGE);
}

void TestPictureFile::headerRejected()
{
    QFETCH(QByteArray, content);
    QFETCH(int, code);
    const QString path = dir_.filePath(QStringLiteral("bad.jpg"));
    fixtures::writeFile(path, fixtures::Bytes(content.begin(), content.end()));
    QCOMPARE(jpegCodeOf([&] { loadPicture(nativePath(path)); }), code ? code : -1);
    // A header the library reads loads; what its decoding answers, tst_hostile holds.
    QCOMPARE(failureOf([&] { loadPicture(nativePath(path)); }),
             code ? QStringLiteral("JPEG error #%1").arg(code) : QString());
}

void TestPictureFile::emptyFileLoadsAndFailsAtDrawing()
{
    const QString path = dir_.filePath(QStringLiteral("empty.jpg"));
    fixtures::writeFile(path, {});
    Picture picture = loadPicture(nativePath(path));
    QCOMPARE(picture.kind(), Picture::Kind::Jpeg);
    QCOMPARE(jpegCodeOf([&] { picture.pixels(); }), int(JERR_INPUT_EMPTY));
    // Remembered, not retried.
    QCOMPARE(jpegCodeOf([&] { picture.pixels(); }), int(JERR_INPUT_EMPTY));
    QCOMPARE(picture.decodeCount(), 1);
    QVERIFY(picture.pixelsOrNull() == nullptr);
}

void TestPictureFile::openFailures_data()
{
    QTest::addColumn<QString>("name");
    QTest::newRow("missing") << "missing.jpg";
    QTest::newRow("folder named jpg") << "folder.jpg";
}

void TestPictureFile::openFailures()
{
    QFETCH(QString, name);
    const QString path = dir_.filePath(name);
    if (name == "folder.jpg")
        QVERIFY(QDir(dir_.path()).mkpath(name));
    QCOMPARE(failureOf([&] { loadPicture(nativePath(path)); }), QStringLiteral("不能打开文件 ") + path);
}

void TestPictureFile::shortRead()
{
    // sysfs files claim a size of a page and give far fewer bytes, like a
    // file that shrinks while it is read.
    const char *sysfsFile = "/sys/kernel/mm/transparent_hugepage/enabled";
    struct stat st {};
    if (::stat(sysfsFile, &st) != 0 || st.st_size == 0)
        QSKIP("no sysfs file with an over-stated size here");
    const QString path = dir_.filePath(QStringLiteral("shrinking.jpg"));
    QVERIFY(QFile::link(QString::fromLatin1(sysfsFile), path));
    QCOMPARE(failureOf([&] { loadPicture(nativePath(path)); }), QStringLiteral("读流发生错误"));
}

void TestPictureFile::rasterKinds()
{
    QImage image(5, 3, QImage::Format_RGB32);
    image.fill(QColor(10, 20, 30));
    const QString bmp = dir_.filePath(QStringLiteral("picture.BMP"));
    const QString ico = dir_.filePath(QStringLiteral("picture.ico"));
    QVERIFY(image.save(bmp, "BMP"));
    QVERIFY(image.save(ico, "ICO"));
    for (const QString &path : {bmp, ico}) {
        const Picture picture = loadPicture(nativePath(path));
        QCOMPARE(picture.kind(), Picture::Kind::Raster);
        QCOMPARE(picture.width(), 5);
        QCOMPARE(picture.height(), 3);
        const PixelImage &px = picture.pixels();
        QCOMPARE(int(px.row(1)[4 * 2 + 0]), 10);
        QCOMPARE(int(px.row(1)[4 * 2 + 2]), 30);
    }
}

void TestPictureFile::badBitmap()
{
    const QString path = dir_.filePath(QStringLiteral("broken.bmp"));
    fixtures::writeFile(path, fixtures::makeJpeg({}));
    QCOMPARE(failureOf([&] { loadPicture(nativePath(path)); }), QStringLiteral("无效的位图文件"));
}

void TestPictureFile::nonUtf8Name()
{
    // "风景.jpg" in GBK, as names arrive from old Windows disks.
    const std::string name = "\xB7\xE7\xBE\xB0.jpg";
    const std::string path = nativePath(dir_.path()) + "/" + name;
    const fixtures::Bytes jpeg = fixtures::makeJpeg({.width = 3, .height = 2});
    FILE *f = std::fopen(path.c_str(), "wb");
    QVERIFY(f);
    std::fwrite(jpeg.data(), 1, jpeg.size(), f);
    std::fclose(f);
    // QDir cannot name this file to remove it with the sandbox.
    const auto removeFile = qScopeGuard([&] { ::unlink(path.c_str()); });
    QCOMPARE(loadPicture(path).width(), 3);
    QCOMPARE(failureOf([&] { loadPicture(path + "x.jpg"); }), QStringLiteral("不能打开文件 ") + displayPath(path + "x.jpg"));
}

void TestPictureFile::pathLongerThanPathMax()
{
    // Names of 200 bytes, so the pieces of the path do not fall on PATH_MAX.
    const fixtures::DeepTree tree(nativePath(dir_.path()), std::string(200, 'n'), 30);
    QVERIFY(tree.isValid());
    QVERIFY(tree.put(30, "deep.jpg", fixtures::makeJpeg({.width = 7, .height = 5})));
    const std::string path = tree.folder(30) + "deep.jpg";
    QVERIFY(path.size() > PATH_MAX);
    const Picture picture = loadPicture(path);
    QCOMPARE(picture.width(), 7);
    QCOMPARE(picture.height(), 5);
    QCOMPARE(failureOf([&] { loadPicture(tree.folder(30) + "missing.jpg"); }),
             QStringLiteral("不能打开文件 ") + displayPath(tree.folder(30) + "missing.jpg"));
}

QTEST_GUILESS_MAIN(TestPictureFile)
#include "tst_picturefile.moc"

// SPDX-License-Identifier: GPL-3.0-or-later
// Decoding a JPEG picture at its first drawing, checked against
// libjpeg-turbo's own djpeg as an independent reference.
#include "Failure.h"
#include "Failures.h"
#include "JpegFixtures.h"
#include "Picture.h"
#include "Stretch.h"

#include <QProcess>
#include <QSet>
#include <QTemporaryDir>
#include <QTest>

using namespace pixalune;
using fixtures::pictureOf;

namespace {

QImage expand(const PixelImage &px)
{
    QImage image(px.width, px.height, QImage::Format_RGB888);
    for (int y = 0; y < px.height; ++y) {
        uchar *out = image.scanLine(y);
        const std::uint8_t *in = px.row(y);
        for (int x = 0; x < px.width; ++x) {
            if (px.format == PixelFormat::GrayIndexed) {
                const auto &c = px.palette[in[x]];
                std::copy(c.begin(), c.end(), out + 3 * x);
            } else {
                std::copy(in + 3 * x, in + 3 * x + 3, out + 3 * x);
            }
        }
    }
    return image;
}

int maxDifference(const QImage &a, const QImage &b)
{
    int worst = 0;
    for (int y = 0; y < a.height(); ++y)
        for (int x = 0; x < a.width() * 3; ++x)
            worst = std::max(worst, std::abs(int(a.constScanLine(y)[x]) - int(b.constScanLine(y)[x])));
    return worst;
}

// djpeg's decoding of a file as a PPM or PGM, with the program's settings:
// floating-point IDCT, and grays through the one-pass quantiser to 236
// dithered levels. djpeg exits with 2 when the library warned, as for a
// file cut short.
QByteArray djpegDecoding(const QString &path, bool gray, int expectedExit)
{
    QStringList args{"-dct", "float"};
    if (gray)
        args << "-colors" << "236" << "-dither" << "fs" << "-onepass";
    args << path;
    QProcess djpeg;
    djpeg.start(QStringLiteral(DJPEG_EXECUTABLE), args);
    if (!djpeg.waitForFinished(120000) || djpeg.exitCode() != expectedExit)
        return {};
    return djpeg.readAllStandardOutput();
}

// Where a picture's pixels first differ from djpeg's PPM or PGM ("" when
// they are the same), without a copy of either: these pictures are large.
QString differenceFromPnm(const PixelImage &px, const QByteArray &pnm)
{
    const QList<QByteArray> header = pnm.left(32).split('\n');
    const int channels = header.value(0) == "P6" ? 3 : 1;
    const QList<QByteArray> size = header.value(1).split(' ');
    if (header.size() < 4 || size.size() != 2 || size[0].toInt() != px.width || size[1].toInt() != px.height)
        return QStringLiteral("djpeg's picture is not %1 x %2").arg(px.width).arg(px.height);
    const char *in = pnm.constData() + header[0].size() + header[1].size() + header[2].size() + 3;
    const qsizetype rowBytes = qsizetype(px.width) * channels;
    if (pnm.constData() + pnm.size() - in != rowBytes * px.height)
        return QStringLiteral("djpeg's picture is short");
    for (int y = 0; y < px.height; ++y, in += rowBytes) {
        const std::uint8_t *row = px.row(y);
        for (int x = 0; x < px.width; ++x) {
            for (int c = 0; c < channels; ++c) {
                const std::uint8_t mine = px.format == PixelFormat::GrayIndexed ? px.palette[row[x]][0] : row[3 * x + c];
                if (mine != std::uint8_t(in[x * channels + c]))
                    return QStringLiteral("pixel %1, %2 differs").arg(x).arg(y);
            }
        }
    }
    return {};
}

QByteArray bytesOf(const fixtures::Bytes &bytes)
{
    return QByteArray(reinterpret_cast<const char *>(bytes.data()), qsizetype(bytes.size()));
}

} // namespace

class TestDecode : public QObject {
    Q_OBJECT

private slots:
    void matchesDjpeg_data();
    void matchesDjpeg();
    void genuineFilesMatchDjpeg_data();
    void genuineFilesMatchDjpeg();
    void grayscaleIsDitheredTo236Levels();
    void truncatedDecodesWithoutFailure_data();
    void truncatedDecodesWithoutFailure();
    void cmykBecomesRgb();
    void decodedOnceAndKept();
    void sampledDecodingTakesTheFullDecodingsPixels_data();
    void sampledDecodingTakesTheFullDecodingsPixels();
    void blocksArePassedOverWhereTheHookIsBuilt();

private:
    QTemporaryDir dir_;
};

void TestDecode::matchesDjpeg_data()
{
    QTest::addColumn<bool>("gray");
    QTest::addColumn<bool>("progressive");
    QTest::addColumn<bool>("arithmetic");
    QTest::addColumn<int>("restartRows");
    QTest::addColumn<int>("hSampling");
    QTest::addColumn<int>("vSampling");
    QTest::newRow("colour baseline 4:2:0") << false << false << false << 0 << 0 << 0;
    QTest::newRow("colour 4:2:2") << false << false << false << 0 << 2 << 1;
    QTest::newRow("colour 4:4:4") << false << false << false << 0 << 1 << 1;
    QTest::newRow("colour progressive") << false << true << false << 0 << 0 << 0;
    QTest::newRow("colour arithmetic") << false << false << true << 0 << 0 << 0;
    QTest::newRow("colour restart markers") << false << false << false << 1 << 0 << 0;
    QTest::newRow("gray baseline") << true << false << false << 0 << 0 << 0;
    QTest::newRow("gray progressive") << true << true << false << 0 << 0 << 0;
}

void TestDecode::matchesDjpeg()
{
    QFETCH(bool, gray);
    QFETCH(bool, progressive);
    QFETCH(bool, arithmetic);
    QFETCH(int, restartRows);
    QFETCH(int, hSampling);
    QFETCH(int, vSampling);
    const fixtures::Bytes jpeg = fixtures::makeJpeg({.width = 61,
                                                     .height = 37,
                                                     .components = gray ? 1 : 3,
                                                     .quality = 75,
                                                     .progressive = progressive,
                                                     .arithmetic = arithmetic,
                                                     .restartRows = restartRows,
                                                     .hSampling = hSampling,
                                                     .vSampling = vSampling});
    const QString path = dir_.filePath(QStringLiteral("reference.jpg"));
    fixtures::writeFile(path, jpeg);

    const QImage reference = fixtures::readPnm(djpegDecoding(path, gray, 0));
    QCOMPARE(reference.size(), QSize(61, 37));

    const Picture picture = pictureOf(jpeg);
    const PixelImage &px = picture.pixels();
    QCOMPARE(px.format, gray ? PixelFormat::GrayIndexed : PixelFormat::Rgb);
    QCOMPARE(expand(px), reference);
}

// Files that hold far less than a bit for each block of their picture, as a
// broken download or a flat picture in arithmetic coding does, decode as
// libjpeg decodes them, warning or not.
void TestDecode::genuineFilesMatchDjpeg_data()
{
    QTest::addColumn<QByteArray>("jpeg");
    QTest::addColumn<bool>("gray");
    QTest::addColumn<bool>("warns");
    const fixtures::Bytes photo =
        fixtures::makeJpeg({.width = 6000, .height = 4000, .quality = 90, .sample = fixtures::textureSample});
    const fixtures::Bytes progressive = fixtures::makeJpeg(
        {.width = 3000, .height = 2000, .quality = 90, .progressive = true, .sample = fixtures::textureSample});
    const auto firstBytes = [](const fixtures::Bytes &jpeg, std::size_t count) {
        return bytesOf(fixtures::Bytes(jpeg.begin(), jpeg.begin() + std::ptrdiff_t(count)));
    };
    const fixtures::Bytes flatProgressive = fixtures::makeJpeg(
        {.width = 4000, .height = 3000, .progressive = true, .arithmetic = true, .sample = fixtures::flatSample});

    QTest::newRow("photo 6000 x 4000 cut to its first 5 KB") << firstBytes(photo, 5 * 1024) << false << true;
    QTest::newRow("progressive photo 3000 x 2000 cut 512 bytes into its first scan")
        << firstBytes(progressive, fixtures::entropyStart(progressive) + 512) << false << true;
    QTest::newRow("arithmetic flat 2000 x 1500")
        << bytesOf(fixtures::makeJpeg({.width = 2000, .height = 1500, .quality = 90, .arithmetic = true,
                                       .sample = fixtures::flatSample}))
        << false << false;
    QTest::newRow("arithmetic flat gray 4000 x 3000")
        << bytesOf(fixtures::makeJpeg({.width = 4000, .height = 3000, .components = 1, .arithmetic = true,
                                       .sample = fixtures::flatSample}))
        << true << false;
    QTest::newRow("arithmetic flat progressive 4000 x 3000") << bytesOf(flatProgressive) << false << false;
    // 190 scans, 63 sweeps over the picture on a few bytes each.
    QTest::newRow("arithmetic flat 4000 x 3000, a scan for each coefficient")
        << bytesOf(fixtures::recoded(flatProgressive, fixtures::Scans::EachCoefficient, true)) << false << false;
}

void TestDecode::genuineFilesMatchDjpeg()
{
    QFETCH(QByteArray, jpeg);
    QFETCH(bool, gray);
    QFETCH(bool, warns);
    const fixtures::Bytes bytes(jpeg.begin(), jpeg.end());
    const QString path = dir_.filePath(QStringLiteral("genuine.jpg"));
    fixtures::writeFile(path, bytes);
    const QByteArray reference = djpegDecoding(path, gray, warns ? 2 : 0);
    QVERIFY(!reference.isEmpty());

    const Picture picture = pictureOf(bytes);
    const QString failure = fixtures::failureOf([&] { (void)picture.pixels(); });
    QVERIFY2(failure.isEmpty(), qPrintable(failure));
    const PixelImage &px = picture.pixels();
    QCOMPARE(px.format, gray ? PixelFormat::GrayIndexed : PixelFormat::Rgb);
    const QString difference = differenceFromPnm(px, reference);
    QVERIFY2(difference.isEmpty(), qPrintable(difference));
}

void TestDecode::grayscaleIsDitheredTo236Levels()
{
    // A ramp over all 256 input levels needs more than 236 to be exact.
    const fixtures::Bytes jpeg = fixtures::makeJpeg(
        {.width = 256, .height = 64, .components = 1, .quality = 100, .sample = [](int x, int, int) {
             return std::uint8_t(x);
         }});
    const Picture picture = pictureOf(jpeg);
    const PixelImage &px = picture.pixels();
    QCOMPARE(px.paletteSize, 236);
    for (int i = 0; i < px.paletteSize; ++i) {
        const auto &entry = px.palette[std::size_t(i)];
        QCOMPARE(entry[0], entry[1]);
        QCOMPARE(entry[1], entry[2]);
        QCOMPARE(int(entry[0]), (i * 255 + 235 / 2) / 235); // evenly spaced, 0 to 255
    }
    QSet<int> used;
    for (int y = 0; y < px.height; ++y)
        for (int x = 0; x < px.width; ++x)
            used.insert(px.row(y)[x]);
    QVERIFY(used.size() <= 236);
    // Dithered, not just rounded: a flat input column alternates levels down
    // the rows wherever it falls between two of them.
    bool alternates = false;
    for (int x = 0; x < px.width && !alternates; ++x)
        for (int y = 1; y < px.height && !alternates; ++y)
            alternates = px.row(y)[x] != px.row(0)[x];
    QVERIFY(alternates);
}

void TestDecode::truncatedDecodesWithoutFailure_data()
{
    QTest::addColumn<double>("keep");
    QTest::newRow("just past the header") << 0.0;
    QTest::newRow("a quarter") << 0.25;
    QTest::newRow("half") << 0.5;
    QTest::newRow("all but the EOI") << 1.0;
}

void TestDecode::truncatedDecodesWithoutFailure()
{
    QFETCH(double, keep);
    const fixtures::Bytes whole = fixtures::makeJpeg({.width = 64, .height = 64, .quality = 90});
    const auto segs = fixtures::segments(whole);
    std::size_t headerEnd = 0;
    // The entropy data starts after the SOS header; keep a fraction of it.
    for (std::size_t i = 0; i + 1 < whole.size(); ++i)
        if (whole[i] == 0xFF && whole[i + 1] == 0xDA) {
            headerEnd = i + 2 + (std::size_t(whole[i + 2]) << 8 | whole[i + 3]);
            break;
        }
    QVERIFY(headerEnd > 0);
    const std::size_t dataSize = whole.size() - 2 - headerEnd;
    const fixtures::Bytes cut(whole.begin(), whole.begin() + std::ptrdiff_t(headerEnd + std::size_t(keep * double(dataSize))));
    const Picture picture = pictureOf(cut);
    const PixelImage &px = picture.pixels();
    QCOMPARE(px.width, 64);
    QCOMPARE(px.height, 64);
    if (keep >= 1.0)
        QCOMPARE(expand(px), fixtures::decodeWithLibrary(whole));
}

void TestDecode::cmykBecomesRgb()
{
    // Stored as Adobe does: inverted, 255 means no ink. Full K (stored 255)
    // with C 255, M 128, Y 0 stored is red 255, green 128, blue 0.
    const fixtures::Bytes jpeg = fixtures::makeJpeg(
        {.width = 16, .height = 16, .components = 4, .quality = 100, .sample = [](int, int, int c) {
             const std::uint8_t stored[4] = {255, 128, 0, 255};
             return stored[c];
         }});
    QCOMPARE(fixtures::segmentNames(fixtures::segments(jpeg)).contains("APP14"), true);
    const Picture picture = pictureOf(jpeg);
    const PixelImage &px = picture.pixels();
    QCOMPARE(px.format, PixelFormat::Rgb);
    const std::uint8_t *p = px.row(8) + 3 * 8;
    QVERIFY2(std::abs(p[0] - 255) <= 2 && std::abs(p[1] - 128) <= 2 && p[2] <= 2,
             qPrintable(QStringLiteral("%1 %2 %3").arg(p[0]).arg(p[1]).arg(p[2])));

    // Half the black ink halves every channel.
    const fixtures::Bytes halfK = fixtures::makeJpeg(
        {.width = 16, .height = 16, .components = 4, .quality = 100, .sample = [](int, int, int c) {
             return std::uint8_t(c == 3 ? 128 : 255);
         }});
    const Picture halfKPicture = pictureOf(halfK);
    const std::uint8_t *q = halfKPicture.pixels().row(8) + 3 * 8;
    QVERIFY(std::abs(q[0] - 128) <= 2 && std::abs(q[1] - 128) <= 2 && std::abs(q[2] - 128) <= 2);
}

void TestDecode::decodedOnceAndKept()
{
    const fixtures::Bytes jpeg = fixtures::makeJpeg({.width = 30, .height = 20});
    const Picture picture = pictureOf(jpeg);
    const Picture sharedCopy = picture;
    QCOMPARE(picture.decodeCount(), 0);
    const PixelImage *first = &picture.pixels();
    QCOMPARE(&sharedCopy.pixels(), first);
    QCOMPARE(picture.pixelsOrNull(), first);
    QCOMPARE(picture.decodeCount(), 1);
    QCOMPARE(maxDifference(expand(*first), fixtures::decodeWithLibrary(jpeg)), 0);
}

void TestDecode::sampledDecodingTakesTheFullDecodingsPixels_data()
{
    QTest::addColumn<fixtures::Bytes>("jpeg");
    const auto texture = [](int x, int y, int c) { return std::uint8_t((x * 37 + y * 91 + c * 53 + x * y) % 251); };
    // Neither side a multiple of any block or MCU size.
    const fixtures::JpegRecipe odd{.width = 203, .height = 157, .quality = 75, .sample = texture};
    const auto with = [&](auto change) {
        fixtures::JpegRecipe recipe = odd;
        change(recipe);
        return fixtures::makeJpeg(recipe);
    };
    const fixtures::Bytes baseline = fixtures::makeJpeg(odd);
    const fixtures::Bytes progressive = with([](auto &r) { r.progressive = true; });
    QTest::newRow("baseline 4:2:0") << baseline;
    for (const auto &[h, v] : {std::pair{2, 1}, {1, 1}, {1, 2}, {4, 1}, {1, 4}, {4, 2}, {2, 4}, {3, 1}, {1, 3}})
        QTest::newRow(qPrintable(QStringLiteral("baseline sampled %1x%2").arg(h).arg(v)))
            << with([h = h, v = v](auto &r) {
                   r.hSampling = h;
                   r.vSampling = v;
               });
    QTest::newRow("progressive") << progressive;
    QTest::newRow("progressive 4:2:2") << with([](auto &r) {
        r.progressive = true;
        r.hSampling = 2;
        r.vSampling = 1;
    });
    QTest::newRow("a scan for each coefficient") << fixtures::recoded(baseline, fixtures::Scans::EachCoefficient);
    QTest::newRow("sequential scans") << fixtures::recoded(baseline, fixtures::Scans::Sequential);
    QTest::newRow("restart markers every row") << with([](auto &r) { r.restartRows = 1; });
    QTest::newRow("restart markers, progressive") << with([](auto &r) {
        r.restartRows = 2;
        r.progressive = true;
    });
    QTest::newRow("arithmetic") << with([](auto &r) { r.arithmetic = true; });
    QTest::newRow("arithmetic progressive") << fixtures::recoded(baseline, fixtures::Scans::Progressive, true);
    QTest::newRow("arithmetic 1x2 restart markers") << with([](auto &r) {
        r.arithmetic = true;
        r.hSampling = 1;
        r.vSampling = 2;
        r.restartRows = 1;
    });
    QTest::newRow("gray") << with([](auto &r) { r.components = 1; });
    QTest::newRow("gray progressive") << with([](auto &r) {
        r.components = 1;
        r.progressive = true;
    });
    QTest::newRow("cmyk") << with([](auto &r) { r.components = 4; });
    QTest::newRow("cmyk progressive") << with([](auto &r) {
        r.components = 4;
        r.progressive = true;
    });
    // Below the cut the library makes up what is missing, in both decodings.
    QTest::newRow("baseline cut") << fixtures::cut(baseline, 0.4);
    QTest::newRow("progressive cut") << fixtures::cut(progressive, 0.4);
    QTest::newRow("gray cut") << fixtures::cut(with([](auto &r) { r.components = 1; }), 0.5);
    QTest::newRow("two columns of chroma") << fixtures::makeJpeg({.width = 3, .height = 157, .sample = texture});
    QTest::newRow("tall and thin") << fixtures::makeJpeg({.width = 9, .height = 700, .sample = texture});
}

// Sampling as the rows come, skipping those no output row takes, gives
// exactly what drawing the fully decoded picture gives, at every target:
// reducing by steps within and across rows of blocks, keeping the height,
// enlarging, one row.
void TestDecode::sampledDecodingTakesTheFullDecodingsPixels()
{
    QFETCH(fixtures::Bytes, jpeg);
    const Picture picture = pictureOf(jpeg);
    const int sourceHeight = picture.height();
    for (const QSize target : {QSize(200, 240), QSize(37, sourceHeight / 2), QSize(64, sourceHeight / 3),
                               QSize(50, sourceHeight / 9), QSize(120, sourceHeight / 17), QSize(11, 1), QSize(1, 2),
                               QSize(picture.width(), sourceHeight), QSize(80, sourceHeight - 1),
                               QSize(300, 2 * sourceHeight + 3)}) {
        Surface drawn;
        drawn.ensureSize(target.width(), target.height());
        drawStretched(fixtures::pictureOf(jpeg).pixels(), drawn);
        for (const RowSkipping skipping : {RowSkipping::WhereExact, RowSkipping::Never}) {
            Surface sampled;
            sampled.allocate(target.width(), target.height());
            QVERIFY(picture.decodeSampled(sampled.row(0), sampled.width(), sampled.height(), sampled.stride(), nullptr,
                                          skipping).ok());
            QVERIFY2(std::equal(drawn.bits(), drawn.bits() + drawn.stride() * std::size_t(drawn.height()),
                                sampled.bits()),
                     qPrintable(QStringLiteral("%1x%2").arg(target.width()).arg(target.height())));
        }
    }
    // The picture itself is never decoded whole.
    QCOMPARE(picture.decodeCount(), 0);
    QVERIFY(!picture.hasPixels());
}

// A build with the hook that silently fails its check at run time would
// give the same bytes, only slower; one without it must never reach into
// the library.
void TestDecode::blocksArePassedOverWhereTheHookIsBuilt()
{
    QCOMPARE(sampledDecodingSkipsBlocks(), bool(PIXALUNE_JPEG_HOOK_BUILT));
}

QTEST_GUILESS_MAIN(TestDecode)
#include "tst_decode.moc"

// SPDX-License-Identifier: GPL-3.0-or-later
// Hostile and broken inputs: every file below ends in one clear outcome for
// that file, fast, without a crash, a hang or a huge allocation.
#include "Failures.h"
#include "IjgReference.h"
#include "JpegCodec.h"
#include "JpegFixtures.h"
#include "Memory.h"
#include "PictureFile.h"
#include "ScaleToJpeg.h"

#include <QRandomGenerator>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTest>

#include <atomic>
#include <cmath>

#include <jpeglib.h>
#include <jerror.h>

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

using namespace pixalune;
using fixtures::Bytes;
using fixtures::cut;
using fixtures::entropyStart;
using fixtures::markerAt;
using fixtures::withSize;

namespace {

const QString kConverted = QStringLiteral("converted");

// The per-file path of a run: load, draw at a target size, compress.
QString outcome(const QString &path)
{
    return fixtures::failureOf([&] {
        const Picture picture = loadPicture(fixtures::nativePath(path));
        Surface surface;
        JpegImage jpeg;
        scaleToJpeg(picture, surface, 32, 24, 90, jpeg);
    });
}

// A progressive file whose last scan comes again thousands of times; each
// one makes the decoder run over the whole picture once more.
Bytes scanFlood(int copies)
{
    const Bytes jpeg = fixtures::makeJpeg({.width = 64, .height = 64, .progressive = true});
    std::size_t last = 0;
    for (std::size_t at = markerAt(jpeg, 0xDA); at != std::string::npos; at = markerAt(jpeg, 0xDA, at + 2))
        last = at;
    const std::size_t eoi = jpeg.size() - 2;
    Bytes flood(jpeg.begin(), jpeg.begin() + std::ptrdiff_t(eoi));
    for (int i = 0; i < copies; ++i)
        flood.insert(flood.end(), jpeg.begin() + std::ptrdiff_t(last), jpeg.begin() + std::ptrdiff_t(eoi));
    flood.insert(flood.end(), {0xFF, 0xD9});
    return flood;
}

Bytes randomEntropy(Bytes jpeg)
{
    QRandomGenerator random(1234);
    for (std::size_t i = entropyStart(jpeg) + 10; i + 2 < jpeg.size(); ++i)
        jpeg[i] = std::uint8_t(random.bounded(0xFF)); // no 0xFF, so no marker is made
    return jpeg;
}

Bytes sofPatched(Bytes jpeg, std::size_t offset, std::uint8_t value)
{
    jpeg[markerAt(jpeg, 0xC0) + offset] = value;
    return jpeg;
}

Bytes bmpWithHugeHeader()
{
    QImage image(4, 4, QImage::Format_RGB32);
    image.fill(Qt::blue);
    Bytes bmp = fixtures::encodeImage(image, "BMP");
    const std::int32_t huge = 60000;
    std::memcpy(&bmp[18], &huge, 4); // BITMAPINFOHEADER width and height
    std::memcpy(&bmp[22], &huge, 4);
    return bmp;
}

QString jpegError(int code) { return QStringLiteral("JPEG error #%1").arg(code); }

const QString kBeyondItsBytes = QStringLiteral("JPEG 文件的数据远少于其声明的图像所需，不予处理");

// The tables of files: a file name, its bytes and the outcome of the per-file path.
void fileColumns()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<QString>("expected");
}

void fileRow(const char *tag, const char *name, const Bytes &bytes, const QString &expected)
{
    QTest::newRow(tag) << QString::fromLatin1(name)
                       << QByteArray(reinterpret_cast<const char *>(bytes.data()), qsizetype(bytes.size())) << expected;
}

// A claim of a square 4:4:4 picture (three blocks for 8 x 8 pixels) of
// about `share` times the blocks the file's scan data may claim.
Bytes claimingShareOfBound(const Bytes &jpeg, double share)
{
    const double bound = double(kBlocksPerBit * 8 * (jpeg.size() - entropyStart(jpeg)));
    const int side = 8 * int(std::sqrt(share * bound / 3));
    return withSize(jpeg, side, side);
}

// A gray progressive 2048 x 2048 claim of 65 536 blocks, followed by empty
// scans that sweep about `share` times what the scan bound allows: each one
// sweeps all 65 536 blocks and brings 10 bytes.
Bytes sweepingShareOfBound(double share)
{
    const Bytes base = withSize(fixtures::makeJpeg({.width = 32, .height = 32, .components = 1, .progressive = true}),
                                2048, 2048);
    const double perScan = 2048.0 * 2048 / 64 - 80.0 * double(kScanWorkPerBit);
    const double bytesBought = double(kScanWorkPerBit) * 8 * double(base.size() - entropyStart(base));
    return fixtures::withEmptyScans(base, int(share * (double(kFreeScanWork) + bytesBought) / perScan));
}

Bytes flat(fixtures::JpegRecipe recipe)
{
    recipe.sample = fixtures::flatSample;
    return fixtures::makeJpeg(recipe);
}

// A progressive file of about 1 MB claiming 28000 x 28000 (2.4 GB of
// coefficients): the ten scans of a textured picture, then 489 empty ones.
Bytes progressiveFlood(bool arithmetic)
{
    const Bytes textured = fixtures::makeJpeg({.width = 1600,
                                               .height = 1600,
                                               .quality = 90,
                                               .progressive = true,
                                               .arithmetic = arithmetic,
                                               .sample = fixtures::textureSample});
    return fixtures::withEmptyScans(withSize(textured, 28000, 28000), 489);
}

QByteArray bytesOf(const Bytes &bytes)
{
    return QByteArray(reinterpret_cast<const char *>(bytes.data()), qsizetype(bytes.size()));
}

// A textured picture as the library's own cjpeg writes it with these
// options; empty where this cjpeg writes no such file.
QByteArray cjpegFile(const QStringList &options, bool gray)
{
    constexpr int kWidth = 500, kHeight = 375;
    QByteArray pnm = QStringLiteral("%1\n%2 %3\n255\n").arg(gray ? "P5" : "P6").arg(kWidth).arg(kHeight).toLatin1();
    for (int y = 0; y < kHeight; ++y)
        for (int x = 0; x < kWidth; ++x)
            for (int c = 0; c < (gray ? 1 : 3); ++c)
                pnm += char(fixtures::textureSample(x, y, c));
    return fixtures::runTool(QStringLiteral(CJPEG_EXECUTABLE), options, pnm);
}

} // namespace

class TestHostile : public QObject {
    Q_OBJECT

private slots:
    void initTestCase()
    {
        // Huge headers are judged against a fixed budget, whatever this machine has.
        setAvailableMemoryForTesting(2ull << 30);
    }
    void cleanupTestCase() { setAvailableMemoryForTesting(0); }
    void hostileFiles_data();
    void hostileFiles();
    void claimsAgainstBytes_data();
    void claimsAgainstBytes() { hostileFiles(); }
    void oneAnswerAtEverySize_data();
    void oneAnswerAtEverySize();
    void checkedBeforeDecoding_data();
    void checkedBeforeDecoding();
    void specialFiles_data();
    void specialFiles();

private:
    QTemporaryDir dir_;
};

void TestHostile::hostileFiles_data()
{
    fileColumns();
    const auto row = fileRow;
    const Bytes colour = fixtures::makeJpeg({.width = 48, .height = 40, .quality = 80});
    const Bytes progressive = fixtures::makeJpeg({.width = 48, .height = 40, .progressive = true});

    row("scan flood", "flood.jpg", scanFlood(5000), QStringLiteral("JPEG 文件的扫描段超过 500 个，不予处理"));
    row("scans just under the limit", "many.jpg", scanFlood(480), kConverted);
    // A conversion never holds a baseline picture whole, so memory is no
    // bar to these; the few bytes behind the claim are.
    row("header 60000 x 60000", "big.jpg", withSize(colour, 60000, 60000), kBeyondItsBytes);
    row("header 65500 x 65500", "bigger.jpg", withSize(colour, 65500, 65500), kBeyondItsBytes);
    // Its coefficients alone are far beyond the memory at hand.
    row("progressive 65500 x 65500", "bigprog.jpg", withSize(progressive, 65500, 65500), QStringLiteral("系统资源不足"));
    row("header 65501 wide", "toowide.jpg", withSize(colour, 65501, 8), jpegError(JERR_IMAGE_TOO_BIG));
    row("cut after the header", "cut0.jpg", cut(colour, 0.0), kConverted);
    row("cut at a third", "cut1.jpg", cut(colour, 0.33), kConverted);
    row("cut before EOI", "cut2.jpg", cut(colour, 0.99), kConverted);
    row("progressive cut", "cut3.jpg", cut(progressive, 0.5), kConverted);
    row("cut in the header", "cut4.jpg", Bytes(colour.begin(), colour.begin() + 30), jpegError(JERR_NO_IMAGE));
    row("random entropy data", "noise.jpg", randomEntropy(colour), kConverted);
    row("random progressive data", "noise2.jpg", randomEntropy(progressive), kConverted);
    row("zero components", "nocomp.jpg", sofPatched(colour, 9, 0), jpegError(JERR_EMPTY_IMAGE));
    row("arithmetic scan flood", "arithflood.jpg",
        [] {
            const Bytes jpeg = fixtures::makeJpeg({.width = 64, .height = 64, .progressive = true, .arithmetic = true});
            return fixtures::withEmptyScans(jpeg, 5000);
        }(),
        QStringLiteral("JPEG 文件的扫描段超过 500 个，不予处理"));
    row("arithmetic coding", "arith.jpg", fixtures::makeJpeg({.width = 30, .height = 20, .arithmetic = true}),
        kConverted);
    row("CMYK", "cmyk.jpg", fixtures::makeJpeg({.width = 30, .height = 20, .components = 4}), kConverted);
    row("PNG named jpg", "png.jpg", fixtures::encodeImage(QImage(4, 4, QImage::Format_RGB32), "PNG"), jpegError(JERR_NO_SOI));
    row("empty", "empty.jpg", {}, jpegError(JERR_INPUT_EMPTY));
    row("BMP with a huge header", "huge.bmp", bmpWithHugeHeader(), QStringLiteral("无效的位图文件"));
}

void TestHostile::hostileFiles()
{
    QFETCH(QString, name);
    QFETCH(QByteArray, content);
    QFETCH(QString, expected);
    const QString path = dir_.filePath(name);
    fixtures::writeFile(path, Bytes(content.begin(), content.end()));
    const QString failure = outcome(path);
    QCOMPARE(failure.isEmpty() ? kConverted : failure, expected);
}

// Files that one libjpeg-turbo reads and another refuses: whatever the
// library answers when it decodes the file itself, the program answers at
// every target, reducing, near the source's size and enlarging; and where
// it converts, byte for byte what djpeg and cjpeg make. libjpeg-turbo 3.x
// reads 8-bit lossless files, but cannot skip their rows, nor put a
// lossless gray picture through the quantiser that makes its 236 levels.
void TestHostile::oneAnswerAtEverySize_data()
{
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<bool>("gray");
    const Bytes colour = fixtures::makeJpeg({.width = 48, .height = 40, .quality = 80});
    Bytes sof3 = colour;
    sof3[markerAt(sof3, 0xC0) + 1] = 0xC3;
    QTest::newRow("lossless, cjpeg -lossless 1") << cjpegFile({"-lossless", "1"}, false) << false;
    QTest::newRow("lossless gray, cjpeg -lossless 7") << cjpegFile({"-lossless", "7"}, true) << true;
    QTest::newRow("12 bits, cjpeg -precision 12") << cjpegFile({"-precision", "12"}, false) << false;
    QTest::newRow("lossless header on baseline data") << bytesOf(sof3) << false;
    QTest::newRow("12-bit header on 8-bit data") << bytesOf(sofPatched(colour, 4, 12)) << false;
}

void TestHostile::oneAnswerAtEverySize()
{
    QFETCH(QByteArray, content);
    QFETCH(bool, gray);
    if (content.isEmpty())
        QSKIP("this libjpeg-turbo's cjpeg writes no such file");
    const Bytes bytes(content.begin(), content.end());
    const fixtures::LibraryAnswer answer = fixtures::libraryAnswer(bytes);
    const QString expected = answer.code ? jpegError(answer.code) : kConverted;
    const QString path = dir_.filePath(QStringLiteral("answer.jpg"));
    fixtures::writeFile(path, bytes);
    for (const QSize target : {QSize(100, 80), QSize(400, 300), QSize(1100, 813)}) {
        JpegImage jpeg;
        const QString failure = fixtures::failureOf([&] {
            const Picture picture = loadPicture(fixtures::nativePath(path));
            Surface surface;
            scaleToJpeg(picture, surface, target.width(), target.height(), 85, jpeg);
        });
        QCOMPARE(failure.isEmpty() ? kConverted : failure, expected);
        if (!failure.isEmpty())
            continue;
        const QByteArray reference = fixtures::ijgConversion(path, target, 85, gray);
        QVERIFY(!reference.isEmpty());
        QVERIFY2(QByteArray(reinterpret_cast<const char *>(jpeg.streamData()), qsizetype(jpeg.streamSize())) == reference,
                 qPrintable(QStringLiteral("at %1 x %2 not what djpeg and cjpeg make").arg(target.width()).arg(target.height())));
    }
}

// Both ways: a picture of at most 256 MiB to decode converts whatever its
// bytes hold, genuine pictures cut short among them; a larger one that
// claims far more than its bytes hold, or scans that sweep far more, are
// refused before the work.
void TestHostile::claimsAgainstBytes_data()
{
    fileColumns();
    const Bytes small = fixtures::makeJpeg({.width = 32, .height = 32, .hSampling = 1, .vSampling = 1});
    const Bytes smallProgressive =
        fixtures::makeJpeg({.width = 32, .height = 32, .progressive = true, .hSampling = 1, .vSampling = 1});
    const Bytes photo = fixtures::makeJpeg({.width = 2048, .height = 1536, .quality = 90});
    const Bytes photoProgressive = fixtures::makeJpeg({.width = 2048, .height = 1536, .progressive = true});
    const Bytes flatPicture = flat({.width = 2048, .height = 1536});
    const Bytes flatProgressive = flat({.width = 3072, .height = 3072, .components = 1, .progressive = true});

    // 1584 x 1584, 7 MiB to decode: no bound on what its bytes must hold.
    fileRow("small claim beyond its bytes", "beyond.jpg", claimingShareOfBound(small, 1.1), kConverted);
    fileRow("10000 x 10000 in a tiny file", "bomb.jpg", withSize(small, 10000, 10000), kBeyondItsBytes);
    fileRow("10000 x 10000, 499 empty scans", "bombscans.jpg",
            fixtures::withEmptyScans(withSize(smallProgressive, 10000, 10000), 499), kBeyondItsBytes);
    fileRow("photo cut at 20 %", "photocut.jpg", cut(photo, 0.2), kConverted);
    fileRow("progressive photo cut at 20 %", "photoprogcut.jpg", cut(photoProgressive, 0.2), kConverted);
    // Two bits a block, so 0.4 once cut: what a rule of one bit a block would refuse.
    fileRow("flat progressive picture cut at 20 %", "flatcut.jpg", cut(flatProgressive, 0.2), kConverted);
    // 64 sweeps over 147 456 blocks on hardly more than a bit a block.
    fileRow("flat picture in a scan for each coefficient", "flatscans.jpg",
            fixtures::recoded(flatProgressive, fixtures::Scans::EachCoefficient), kConverted);
    fileRow("flat picture without scan data", "flatcut0.jpg", cut(flatPicture, 0), kConverted);
    fileRow("arithmetic photo", "arithphoto.jpg", fixtures::recoded(photo, fixtures::Scans::Sequential, true), kConverted);
    fileRow("arithmetic flat picture", "arithflat.jpg", flat({.width = 2048, .height = 1536, .arithmetic = true}),
            kConverted);
    fileRow("arithmetic flat gray 16384 x 16392 in a tiny file", "arithbig.jpg",
            withSize(flat({.components = 1, .arithmetic = true}), 16384, 16392), kBeyondItsBytes);
    fileRow("empty scans within the sweep bound", "sweepwithin.jpg", sweepingShareOfBound(0.7), kConverted);
    fileRow("empty scans beyond the sweep bound", "sweepbeyond.jpg", sweepingShareOfBound(1.4), kBeyondItsBytes);
}

// Where the checks against the bytes end: decoded with the stop already
// asked for, a file the checks refuse gives ClaimExceedsData before any
// scan is read or the whole-image buffer made, and one they pass stops at
// once (Abandoned). `above` is whether decoding would need more than
// 256 MiB, the only pictures the checks judge.
void TestHostile::checkedBeforeDecoding_data()
{
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<bool>("above");
    QTest::addColumn<int>("expected");
    const auto passes = int(CodecStatus::Abandoned);
    const auto refused = int(CodecStatus::ClaimExceedsData);
    const Bytes tinyArithmetic = flat({.components = 1, .arithmetic = true});
    // About 110 KB of scan data, enough for a claim above 256 MiB.
    const Bytes textured = fixtures::makeJpeg(
        {.width = 320, .height = 320, .hSampling = 1, .vSampling = 1, .sample = fixtures::textureSample});
    const Bytes texturedProgressive = fixtures::recoded(textured, fixtures::Scans::Progressive);
    // 269 MB to decode; two bits a block in its first scan, cut by restarts.
    const Bytes honestProgressive = flat({.width = 9472, .height = 9472, .components = 1, .quality = 75,
                                          .progressive = true, .restartRows = 1});

    QTest::newRow("16384 x 16384 gray in a tiny file, 256 MiB")
        << bytesOf(withSize(tinyArithmetic, 16384, 16384)) << false << passes;
    QTest::newRow("a row of blocks more") << bytesOf(withSize(tinyArithmetic, 16384, 16392)) << true << refused;
    QTest::newRow("claim within its bytes") << bytesOf(claimingShareOfBound(textured, 0.9)) << true << passes;
    QTest::newRow("claim beyond its bytes") << bytesOf(claimingShareOfBound(textured, 1.1)) << true << refused;
    QTest::newRow("progressive, within its bytes, not its first scan's")
        << bytesOf(claimingShareOfBound(texturedProgressive, 0.9)) << true << refused;
    QTest::newRow("28000 x 28000 progressive, 1 MB in 499 scans")
        << bytesOf(progressiveFlood(false)) << true << refused;
    QTest::newRow("the same, arithmetic coded") << bytesOf(progressiveFlood(true)) << true << refused;
    QTest::newRow("honest progressive") << bytesOf(honestProgressive) << true << passes;
    QTest::newRow("honest progressive cut in its first scan") << bytesOf(cut(honestProgressive, 0.5)) << true
                                                              << passes;
    // Its first scan holds its blocks; 489 sweeps over them do not.
    QTest::newRow("honest progressive, 489 empty scans after it")
        << bytesOf(fixtures::withEmptyScans(honestProgressive, 489)) << true << refused;
    // Beyond its last row a file in one scan has nothing more to decode.
    QTest::newRow("claim within its bytes, 489 empty scans after it")
        << bytesOf(fixtures::withEmptyScans(claimingShareOfBound(textured, 0.9), 489)) << true << passes;
}

void TestHostile::checkedBeforeDecoding()
{
    QFETCH(QByteArray, content);
    QFETCH(bool, above);
    QFETCH(int, expected);
    // Enough memory for every claim here, so that only the bytes decide.
    setAvailableMemoryForTesting(8ull << 30);
    const auto restore = qScopeGuard([] { setAvailableMemoryForTesting(2ull << 30); });
    const auto *data = reinterpret_cast<const std::uint8_t *>(content.constData());
    JpegHeader header;
    QVERIFY(readJpegHeader(data, std::size_t(content.size()), header).ok());
    QCOMPARE(header.decodeBytes > kTrustedDecodeBytes, above);
    PixelImage image;
    const std::atomic<bool> stop{true};
    QCOMPARE(int(decodeJpeg(data, std::size_t(content.size()), image, &stop).kind), expected);
}

void TestHostile::specialFiles_data()
{
    QTest::addColumn<QString>("kind");
    QTest::newRow("FIFO named a.jpg") << "fifo";
    QTest::newRow("link to /dev/zero") << "zero";
    QTest::newRow("socket") << "socket";
    QTest::newRow("no read permission") << "unreadable";
}

void TestHostile::specialFiles()
{
    QFETCH(QString, kind);
    const QString path = dir_.filePath(kind + ".jpg");
    const std::string native = fixtures::nativePath(path);
    int socketFd = -1;
    const auto cleanup = qScopeGuard([&] {
        if (socketFd >= 0)
            ::close(socketFd);
        ::unlink(native.c_str());
    });
    if (kind == "fifo") {
        QCOMPARE(::mkfifo(native.c_str(), 0644), 0); // no writer: a blocking open would wait forever
    } else if (kind == "zero") {
        QVERIFY(QFile::link("/dev/zero", path)); // reading it would never end
    } else if (kind == "socket") {
        socketFd = ::socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        QVERIFY(native.size() < sizeof address.sun_path);
        std::memcpy(address.sun_path, native.c_str(), native.size() + 1);
        QCOMPARE(::bind(socketFd, reinterpret_cast<sockaddr *>(&address), sizeof address), 0);
    } else {
        if (::geteuid() == 0)
            QSKIP("root reads every file");
        fixtures::writeFile(path, fixtures::makeJpeg({}));
        QCOMPARE(::chmod(native.c_str(), 0), 0);
    }
    QCOMPARE(outcome(path), QStringLiteral("不能打开文件 ") + path);
}

QTEST_GUILESS_MAIN(TestHostile)
#include "tst_hostile.moc"

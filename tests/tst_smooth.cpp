// SPDX-License-Identifier: GPL-3.0-or-later
// The smooth reduction: what it makes against the filter worked out here
// in double precision from djpeg's own decoding, what it does to detail
// finer and coarser than the target, and that it is the same bytes on
// every way a picture reaches it.
#include "IjgReference.h"
#include "JpegFixtures.h"
#include "Picture.h"
#include "ScaleToJpeg.h"
#include "SmoothDecode.h"
#include "SmoothDraw.h"

#include <QTest>

#include <cmath>
#include <set>

using namespace pixalune;

namespace {

// The kernel from its definition: Lanczos-3 stretched by the reduction,
// bilinear where a side grows or keeps its size; the centre of target
// pixel i at (i + 0.5) * extent / dst - 0.5 of the source; taps beyond
// the source left out and the rest weighed up to a whole.
std::vector<std::pair<int, double>> weightsOf(int i, int src, double extent, int dst)
{
    const bool reducing = dst < extent;
    const double scale = reducing ? extent / dst : 1.0;
    const double support = reducing ? 3 * scale : 1.0;
    const double centre = (i + 0.5) * extent / dst - 0.5;
    const auto sinc = [](double x) { return x == 0 ? 1.0 : std::sin(M_PI * x) / (M_PI * x); };
    std::vector<std::pair<int, double>> weights;
    double sum = 0;
    for (int s = 0; s < src; ++s) {
        const double d = s - centre;
        if (std::abs(d) >= support)
            continue;
        const double w = reducing ? sinc(d / scale) * sinc(d / scale / 3) : 1 - std::abs(d);
        weights.emplace_back(s, w);
        sum += w;
    }
    for (auto &[s, w] : weights)
        w /= sum;
    return weights;
}

// The picture filtered onto width x height, each level in double
// precision, unrounded; extent as for weightsOf, on both sides.
std::vector<double> filtered(const QImage &source, double extentWidth, double extentHeight, int width, int height)
{
    std::vector<double> out(std::size_t(width) * std::size_t(height) * 3);
    for (int y = 0; y < height; ++y) {
        const auto rows = weightsOf(y, source.height(), extentHeight, height);
        for (int x = 0; x < width; ++x) {
            const auto columns = weightsOf(x, source.width(), extentWidth, width);
            for (int c = 0; c < 3; ++c) {
                double level = 0;
                for (const auto &[sy, wy] : rows)
                    for (const auto &[sx, wx] : columns)
                        level += wy * wx * source.constScanLine(sy)[3 * sx + c];
                out[(std::size_t(y) * std::size_t(width) + std::size_t(x)) * 3 + std::size_t(c)] = level;
            }
        }
    }
    return out;
}

// djpeg's picture at scaleNum / 8, as the program decodes (floating-point
// IDCT at full size, gray in 256 levels).
QImage djpegAt(const fixtures::Bytes &jpeg, unsigned scaleNum)
{
    const QByteArray in(reinterpret_cast<const char *>(jpeg.data()), qsizetype(jpeg.size()));
    return fixtures::readPnm(fixtures::runTool(QStringLiteral(DJPEG_EXECUTABLE),
                                               {"-dct", "float", "-scale", QStringLiteral("%1/8").arg(scaleNum)}, in));
}

std::vector<std::uint8_t> smoothOf(const fixtures::Bytes &jpeg, int width, int height, int orientation = 1,
                                   CodecStatus *status = nullptr)
{
    std::vector<std::uint8_t> out(std::size_t(width) * std::size_t(height) * 3, 0);
    const CodecStatus done = decodeJpegSmooth(jpeg.data(), jpeg.size(), out.data(), width, height,
                                              std::size_t(width) * 3, nullptr, orientation);
    if (status)
        *status = done;
    return out;
}

// The grey of each pixel, the mean of its channels, of a w x h RGB buffer.
struct Region {
    double mean = 0;
    double deviation = 0;
};
template <class Take> Region statistics(const std::vector<std::uint8_t> &rgb, int width, int height, Take taken)
{
    double sum = 0, squares = 0;
    int count = 0;
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            if (!taken(x, y))
                continue;
            const std::uint8_t *p = rgb.data() + (std::size_t(y) * std::size_t(width) + std::size_t(x)) * 3;
            const double grey = (p[0] + p[1] + p[2]) / 3.0;
            sum += grey;
            squares += grey * grey;
            ++count;
        }
    const double mean = sum / count;
    return {mean, std::sqrt(std::max(0.0, squares / count - mean * mean))};
}

// Rings whose frequency rises from 0 at the centre to half the sampling
// rate at the left and right edges: cos(pi r^2 / (2 R)), R half the width.
std::uint8_t zonePlate(int x, int y, int width, int height)
{
    const double dx = x + 0.5 - width / 2.0, dy = y + 0.5 - height / 2.0;
    return std::uint8_t(std::lround(127.5 + 127 * std::cos(M_PI * (dx * dx + dy * dy) / width)));
}

fixtures::Bytes grayPicture(int width, int height, std::function<std::uint8_t(int, int)> level)
{
    return fixtures::makeJpeg(
        {.width = width, .height = height, .components = 1, .quality = 100, .sample = [level](int x, int y, int) {
             return level(x, y);
         }});
}

} // namespace

class TestSmooth : public QObject {
    Q_OBJECT

private slots:
    void matchesTheKernel_data();
    void matchesTheKernel();
    void detailFinerThanTheTargetTurnsFlat_data();
    void detailFinerThanTheTargetTurnsFlat();
    void zonePlateKeepsWhatTheTargetCanHold_data();
    void zonePlateKeepsWhatTheTargetCanHold();
    void grayKeepsAllItsLevels();
    void sameBytesEveryWay_data();
    void sameBytesEveryWay();
    void failsAsPointSamplingDoes_data();
    void failsAsPointSamplingDoes();
    void decodedPicturesMatchTheKernel();
};

void TestSmooth::matchesTheKernel_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QSize>("source");
    QTest::addColumn<QSize>("target"); // upright
    QTest::addColumn<int>("orientation");
    QTest::addColumn<int>("scaleNum"); // libjpeg's reduction the program picks, of 8
    QTest::newRow("reduced by 1.5, no DCT step") << "colour" << QSize(48, 36) << QSize(32, 24) << 1 << 8;
    QTest::newRow("by 4: a half in the DCT, then by 2") << "colour" << QSize(96, 64) << QSize(24, 16) << 1 << 4;
    QTest::newRow("by 3.75: a half in the DCT, then by 1.875") << "colour" << QSize(90, 60) << QSize(24, 16) << 1 << 4;
    QTest::newRow("by 8, gray: a quarter in the DCT") << "gray" << QSize(200, 120) << QSize(24, 14) << 1 << 2;
    QTest::newRow("progressive") << "progressive" << QSize(96, 64) << QSize(24, 16) << 1 << 4;
    QTest::newRow("2x1 sampled colour") << "2x1" << QSize(96, 64) << QSize(23, 15) << 1 << 4;
    QTest::newRow("sides that do not halve evenly") << "colour" << QSize(101, 67) << QSize(20, 13) << 1 << 4;
    QTest::newRow("enlarged, bilinear") << "colour" << QSize(8, 6) << QSize(20, 15) << 1 << 8;
    QTest::newRow("enlarged, gray") << "gray" << QSize(7, 9) << QSize(16, 20) << 1 << 8;
    QTest::newRow("narrower and taller") << "colour" << QSize(60, 20) << QSize(20, 40) << 1 << 8;
    QTest::newRow("a quarter turn") << "colour" << QSize(96, 64) << QSize(16, 24) << 6 << 4;
    QTest::newRow("the other quarter, mirrored") << "colour" << QSize(96, 64) << QSize(16, 24) << 7 << 4;
    QTest::newRow("half round") << "gray" << QSize(50, 40) << QSize(20, 16) << 3 << 8;
    QTest::newRow("mirrored") << "colour" << QSize(96, 64) << QSize(24, 16) << 2 << 4;
}

// Within one level of the double-precision filter: the weights are held
// to 14 bits and the vertical pass keeps 6 bits below a level, which
// together stay far below half a level, so only the final rounding of a
// level lying near a half can differ.
void TestSmooth::matchesTheKernel()
{
    QFETCH(QString, kind);
    QFETCH(QSize, source);
    QFETCH(QSize, target);
    QFETCH(int, orientation);
    QFETCH(int, scaleNum);
    fixtures::JpegRecipe recipe{
        .width = source.width(), .height = source.height(), .quality = 90, .sample = fixtures::textureSample};
    if (kind == "gray")
        recipe.components = 1;
    recipe.progressive = kind == "progressive";
    if (kind == "2x1")
        recipe.hSampling = 2, recipe.vSampling = 1;
    const fixtures::Bytes jpeg = fixtures::makeJpeg(recipe);

    const bool quarter = orientation >= 5;
    const QSize stored = quarter ? target.transposed() : target;
    QCOMPARE(int(smoothDctScale(source.width(), source.height(), stored.width(), stored.height())), scaleNum);
    const QImage decoded = djpegAt(jpeg, unsigned(scaleNum));
    QVERIFY(!decoded.isNull());
    const QImage upright = fixtures::turnedUpright(decoded, orientation).convertToFormat(QImage::Format_RGB888);
    const QSize extent = quarter ? source.transposed() : source;
    const std::vector<double> reference = filtered(upright, extent.width() * scaleNum / 8.0,
                                                   extent.height() * scaleNum / 8.0, target.width(), target.height());
    CodecStatus status;
    const std::vector<std::uint8_t> ours = smoothOf(jpeg, target.width(), target.height(), orientation, &status);
    QVERIFY(status.ok());
    double worst = 0;
    for (std::size_t i = 0; i < ours.size(); ++i)
        worst = std::max(worst, std::abs(ours[i] - std::clamp(std::round(reference[i]), 0.0, 255.0)));
    QVERIFY2(worst <= 1, qPrintable(QStringLiteral("off by %1 levels").arg(worst)));
}

void TestSmooth::detailFinerThanTheTargetTurnsFlat_data()
{
    QTest::addColumn<QSize>("source");
    QTest::addColumn<QSize>("target");
    QTest::addColumn<bool>("columns"); // stripes one pixel wide, else one pixel high
    QTest::newRow("columns to a third") << QSize(96, 24) << QSize(32, 24) << true;
    QTest::newRow("columns to a third, DCT step") << QSize(288, 48) << QSize(96, 16) << true;
    QTest::newRow("rows to a third") << QSize(24, 96) << QSize(24, 32) << false;
    QTest::newRow("columns to 0.4") << QSize(100, 20) << QSize(40, 20) << true;
}

// One-pixel black and white stripes hold nothing a target of a third
// can show: they come out their mean grey, where point sampling keeps
// every stripe at full contrast.
void TestSmooth::detailFinerThanTheTargetTurnsFlat()
{
    QFETCH(QSize, source);
    QFETCH(QSize, target);
    QFETCH(bool, columns);
    const fixtures::Bytes jpeg = grayPicture(source.width(), source.height(),
                                             [columns](int x, int y) { return ((columns ? x : y) & 1) ? 255 : 0; });
    const Region smooth = statistics(smoothOf(jpeg, target.width(), target.height()), target.width(), target.height(),
                                     [](int, int) { return true; });
    QVERIFY2(smooth.deviation <= 8, qPrintable(QString::number(smooth.deviation)));
    QVERIFY2(std::abs(smooth.mean - 127.5) <= 4, qPrintable(QString::number(smooth.mean)));
    std::vector<std::uint8_t> sampled(std::size_t(target.width() * target.height() * 3));
    QVERIFY(decodeJpegSampled(jpeg.data(), jpeg.size(), sampled.data(), target.width(), target.height(),
                              std::size_t(target.width()) * 3)
                .ok());
    QVERIFY(statistics(sampled, target.width(), target.height(), [](int, int) { return true; }).deviation > 60);
}

void TestSmooth::zonePlateKeepsWhatTheTargetCanHold_data()
{
    QTest::addColumn<QSize>("target");
    QTest::newRow("by 4") << QSize(60, 45);
    QTest::newRow("by 3.43 x 3.6") << QSize(70, 50);
}

// A zone plate of 240 x 180: beyond 1.3 times the radius where the rings
// reach the target's Nyquist rate (in its finer direction) they come out
// flat, and within half that radius (in its coarser direction) they keep
// at least 0.9 of the contrast the rings have at the target's pixel
// centres, so that neither aliasing nor a blur that only flattens passes.
void TestSmooth::zonePlateKeepsWhatTheTargetCanHold()
{
    QFETCH(QSize, target);
    constexpr int kWidth = 240, kHeight = 180;
    const fixtures::Bytes jpeg =
        grayPicture(kWidth, kHeight, [](int x, int y) { return zonePlate(x, y, kWidth, kHeight); });
    const std::vector<std::uint8_t> out = smoothOf(jpeg, target.width(), target.height());
    const double sx = double(kWidth) / target.width(), sy = double(kHeight) / target.height();
    // The rings' frequency at radius r is r / kWidth cycles a pixel; the
    // target's Nyquist rate, 1 / (2 s), is reached at kWidth / (2 s).
    const double farFrom = 1.3 * kWidth / (2 * std::min(sx, sy));
    const double nearTo = 0.5 * kWidth / (2 * std::max(sx, sy));
    const auto radius = [&](int x, int y) {
        return std::hypot((x + 0.5) * sx - kWidth / 2.0, (y + 0.5) * sy - kHeight / 2.0);
    };
    const Region fine =
        statistics(out, target.width(), target.height(), [&](int x, int y) { return radius(x, y) > farFrom; });
    QVERIFY2(fine.deviation <= 15, qPrintable(QString::number(fine.deviation)));
    std::vector<std::uint8_t> ideal(out.size());
    for (int y = 0; y < target.height(); ++y)
        for (int x = 0; x < target.width(); ++x) {
            const double r = radius(x, y);
            const auto level = std::uint8_t(std::lround(127.5 + 127 * std::cos(M_PI * r * r / kWidth)));
            std::fill_n(ideal.begin() + (y * target.width() + x) * 3, 3, level);
        }
    const auto near = [&](int x, int y) { return radius(x, y) < nearTo; };
    const double kept = statistics(out, target.width(), target.height(), near).deviation /
                        statistics(ideal, target.width(), target.height(), near).deviation;
    QVERIFY2(kept >= 0.9, qPrintable(QString::number(kept)));
}

// The filter averages, so a gray picture is not dithered to 236 levels
// first: a ramp through all 256 levels, kept at its size, keeps them all.
void TestSmooth::grayKeepsAllItsLevels()
{
    const fixtures::Bytes jpeg = grayPicture(256, 8, [](int x, int) { return std::uint8_t(x); });
    const std::vector<std::uint8_t> out = smoothOf(jpeg, 256, 8);
    std::set<std::uint8_t> levels;
    for (std::size_t i = 0; i < out.size(); i += 3) {
        QCOMPARE(out[i + 1], out[i]);
        QCOMPARE(out[i + 2], out[i]);
        levels.insert(out[i]);
    }
    QVERIFY2(levels.size() > 250, qPrintable(QString::number(levels.size())));
}

void TestSmooth::sameBytesEveryWay_data()
{
    QTest::addColumn<int>("components");
    QTest::addColumn<bool>("progressive");
    QTest::addColumn<QSize>("box");
    QTest::addColumn<bool>("fit");
    QTest::newRow("colour, reduced") << 3 << false << QSize(31, 17) << false;
    QTest::newRow("gray, fitted") << 1 << false << QSize(40, 40) << true;
    QTest::newRow("progressive, enlarged") << 3 << true << QSize(300, 200) << false;
    QTest::newRow("cmyk") << 4 << false << QSize(25, 30) << true;
}

// Converted on the run's thread, ahead of it, or after the window drew the
// picture whole, a file comes out the same bytes, at the fitted size.
void TestSmooth::sameBytesEveryWay()
{
    QFETCH(int, components);
    QFETCH(bool, progressive);
    QFETCH(QSize, box);
    QFETCH(bool, fit);
    const fixtures::Bytes jpeg = fixtures::makeJpeg({.width = 120,
                                                     .height = 90,
                                                     .components = components,
                                                     .progressive = progressive,
                                                     .sample = fixtures::textureSample});
    const Shaping shaping{.autoOrient = true, .fit = fit, .smooth = true};
    const auto convert = [&](const Picture &picture, Conversion *ahead) {
        Surface surface;
        JpegImage image;
        scaleToJpeg(picture, surface, box.width(), box.height(), 85, image, ahead, shaping);
        return std::pair{QByteArray(reinterpret_cast<const char *>(image.streamData()), qsizetype(image.streamSize())),
                         QSize(surface.width(), surface.height())};
    };
    const auto [atItsTurn, size] = convert(Picture::fromJpegBytes(jpeg.data(), jpeg.size()), nullptr);
    QCOMPARE(size, fit ? QSize(box.width(), int(std::lround(box.width() * 0.75))) : box);

    const Picture early = Picture::fromJpegBytes(jpeg.data(), jpeg.size());
    auto ahead = std::make_unique<Conversion>();
    QVERIFY(convertAhead(early, box.width(), box.height(), 85, *ahead, nullptr, shaping));
    QCOMPARE(convert(early, ahead.get()).first, atItsTurn);

    const Picture drawn = Picture::fromJpegBytes(jpeg.data(), jpeg.size());
    QVERIFY(drawn.decode().ok());
    QCOMPARE(convert(drawn, nullptr).first, atItsTurn);

    // Point sampling is a different picture: the option is not lost on the way.
    Surface plain;
    JpegImage plainImage;
    scaleToJpeg(Picture::fromJpegBytes(jpeg.data(), jpeg.size()), plain, box.width(), box.height(), 85, plainImage,
                nullptr, Shaping{.autoOrient = true, .fit = fit});
    QVERIFY(QByteArray(reinterpret_cast<const char *>(plainImage.streamData()), qsizetype(plainImage.streamSize())) !=
            atItsTurn);
}

void TestSmooth::failsAsPointSamplingDoes_data()
{
    QTest::addColumn<QString>("damage");
    QTest::newRow("empty") << "empty";
    QTest::newRow("cut short") << "cut";
    QTest::newRow("arithmetic coded") << "arithmetic";
    QTest::newRow("a frame larger than the data") << "claims";
}

void TestSmooth::failsAsPointSamplingDoes()
{
    QFETCH(QString, damage);
    fixtures::Bytes jpeg = fixtures::makeJpeg(
        {.width = 64, .height = 48, .arithmetic = damage == "arithmetic", .sample = fixtures::textureSample});
    if (damage == "empty")
        jpeg.clear();
    else if (damage == "cut")
        jpeg = fixtures::cut(jpeg, 0.3);
    else if (damage == "claims")
        jpeg = fixtures::withSize(jpeg, 60000, 60000);
    CodecStatus smooth;
    smoothOf(jpeg, 16, 12, 1, &smooth);
    std::vector<std::uint8_t> sampled(16 * 12 * 3);
    const CodecStatus plain = decodeJpegSampled(jpeg.data(), jpeg.size(), sampled.data(), 16, 12, 16 * 3);
    QCOMPARE(int(smooth.kind), int(plain.kind));
    QCOMPARE(smooth.code, plain.code);
}

// A picture whose pixels are at hand (a BMP, an icon) goes through the
// same filter.
void TestSmooth::decodedPicturesMatchTheKernel()
{
    QImage image(45, 30, QImage::Format_RGB888);
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            image.setPixel(x, y,
                           qRgb(fixtures::textureSample(x, y, 0), fixtures::textureSample(x, y, 1), (x * y) % 256));
    const Picture picture = Picture::fromImage(image);
    Surface surface;
    surface.ensureSize(14, 11);
    drawSmooth(picture.pixels(), surface);
    const std::vector<double> reference = filtered(image, 45, 30, 14, 11);
    for (int y = 0; y < 11; ++y)
        for (int x = 0; x < 14 * 3; ++x) {
            const double expected = std::clamp(std::round(reference[std::size_t(y * 42 + x)]), 0.0, 255.0);
            QVERIFY2(std::abs(surface.row(y)[x] - expected) <= 1,
                     qPrintable(QStringLiteral("%1 at %2, %3: %4").arg(surface.row(y)[x]).arg(x).arg(y).arg(expected)));
        }
}

QTEST_MAIN(TestSmooth)
#include "tst_smooth.moc"

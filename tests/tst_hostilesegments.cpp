// SPDX-License-Identifier: GPL-3.0-or-later
// Profiles and Exif segments as a damaged or hostile file has them: the
// file fails with its message where a profile cannot be used, and nothing
// reads outside a segment or goes round in a loop.
#include "ExifFixtures.h"
#include "ExifMend.h"
#include "MetadataFixtures.h"

#include <QTest>

#include <cstring>

using namespace pixalune;
using fixtures::Bytes;
using fixtures::Space;

namespace {

constexpr int kWidth = 32;
constexpr int kHeight = 24;

const ColourAndMetadata kNone{};
const ColourAndMetadata kKeep{.keepMetadata = true};
const ColourAndMetadata kSrgb{.toSrgb = true};
const ColourAndMetadata kBoth{.keepMetadata = true, .toSrgb = true};

Bytes converted(const Bytes &jpeg, ColourAndMetadata extras) { return fixtures::converted(jpeg, extras, {}, kWidth, kHeight); }

} // namespace

class HostileSegmentsTest : public QObject {
    Q_OBJECT

private slots:
    void unusableProfile_data();
    void unusableProfile();
    void hostileExif_data();
    void hostileExif();
};

// Profiles that cannot be used fail the file under --to-srgb, with the
// same message wherever it was converted; with the metadata alone they
// are copied as the bytes they are when their chunks make a profile, and
// left out when they do not.
void HostileSegmentsTest::unusableProfile_data()
{
    QTest::addColumn<Bytes>("photo");
    QTest::addColumn<bool>("keptAlone");
    const QImage picture = fixtures::colourfulPicture(kWidth, kHeight);
    const Bytes adobe = fixtures::iccProfile(Space::AdobeRgb);
    const auto chunk = [](int number, int count, const Bytes &data) {
        Bytes payload{'I', 'C', 'C', '_', 'P', 'R', 'O', 'F', 'I', 'L', 'E', 0, std::uint8_t(number),
                      std::uint8_t(count)};
        payload.insert(payload.end(), data.begin(), data.end());
        return payload;
    };
    const Bytes half(adobe.begin(), adobe.begin() + std::ptrdiff_t(adobe.size() / 2));
    QTest::newRow("cut short") << fixtures::makePhoto({.srgb = picture, .profile = half}) << true;
    Bytes garbage(3000);
    for (std::size_t i = 0; i < garbage.size(); ++i)
        garbage[i] = std::uint8_t(i * 7 + 3);
    QTest::newRow("garbage") << fixtures::makePhoto({.srgb = picture, .profile = garbage}) << false;
    QTest::newRow("too short for a header") << fixtures::makePhoto({.srgb = picture, .profile = Bytes(20, 'x')})
                                            << false;
    Bytes absurd = adobe;
    absurd[0] = absurd[1] = absurd[2] = absurd[3] = 0xFF; // its size
    absurd[128] = absurd[129] = absurd[130] = absurd[131] = 0xFF; // its count of tags
    QTest::newRow("absurd sizes") << fixtures::makePhoto({.srgb = picture, .profile = absurd}) << true;
    Bytes farTags = adobe;
    const int tags = adobe[130] << 8 | adobe[131];
    for (int tag = 0; tag < tags; ++tag)
        for (int i = 0; i < 4; ++i)
            farTags[std::size_t(132 + 12 * tag + 4 + i)] = 0x7F; // its offset, far beyond the profile
    QTest::newRow("tags beyond the profile") << fixtures::makePhoto({.srgb = picture, .profile = farTags}) << true;
    const Bytes first(adobe.begin(), adobe.begin() + 200), rest(adobe.begin() + 200, adobe.end());
    QTest::newRow("a chunk missing") << fixtures::makePhoto({.srgb = picture, .app2 = {chunk(1, 3, first)}})
                                     << false;
    QTest::newRow("a chunk twice")
        << fixtures::makePhoto({.srgb = picture, .app2 = {chunk(1, 2, first), chunk(1, 2, first), chunk(2, 2, rest)}})
        << false;
    QTest::newRow("counts that disagree")
        << fixtures::makePhoto({.srgb = picture, .app2 = {chunk(1, 2, first), chunk(2, 3, rest)}}) << false;
    QTest::newRow("chunk number 0") << fixtures::makePhoto({.srgb = picture, .app2 = {chunk(0, 1, adobe)}}) << false;
}

void HostileSegmentsTest::unusableProfile()
{
    QFETCH(Bytes, photo);
    QFETCH(bool, keptAlone);
    const QByteArray message = QStringLiteral("JPEG 文件中的 ICC 颜色配置文件无法读取，不能转换到 sRGB").toUtf8();
    QCOMPARE(fixtures::conversionFailure(photo, kSrgb), message);
    QCOMPARE(fixtures::conversionFailure(photo, kBoth), message);
    const Bytes kept = converted(photo, kKeep);
    QCOMPARE(fixtures::decodeWithLibrary(kept), fixtures::decodeWithLibrary(converted(photo, kNone)));
    QCOMPARE(!fixtures::embeddedProfile(kept).empty(), keptAlone);
}

// Whatever a hostile Exif segment holds, mending it reads nothing outside
// it, ends, and changes no byte but the orientation and the link.
void HostileSegmentsTest::hostileExif_data()
{
    QTest::addColumn<Bytes>("payload");
    QTest::addColumn<int>("keptBytes"); // -1: all
    const Bytes camera = fixtures::cameraExifWithThumbnail(6);
    QTest::newRow("as a camera writes it") << camera << 6 + 188;
    const auto changed = [&](std::size_t at, std::vector<std::uint8_t> bytes) {
        Bytes out = camera;
        std::copy(bytes.begin(), bytes.end(), out.begin() + std::ptrdiff_t(at));
        return out;
    };
    const std::size_t ifd0 = 6 + 8, exifLink = ifd0 + 2 + 4 * 12 + 8, next = ifd0 + 2 + 6 * 12;
    QTest::newRow("Exif IFD pointing at IFD0") << changed(exifLink, {8, 0, 0, 0}) << 6 + 188;
    QTest::newRow("Exif IFD beyond the segment") << changed(exifLink, {0xF0, 0xFF, 0xFF, 0x7F}) << -1;
    QTest::newRow("IFD1 is IFD0") << changed(next, {8, 0, 0, 0}) << -1;
    QTest::newRow("IFD1 beyond the segment") << changed(next, {0xF0, 0xFF, 0xFF, 0x7F}) << -1;
    QTest::newRow("IFD0 of 65535 entries") << changed(ifd0, {0xFF, 0xFF}) << -1;
    QTest::newRow("thumbnail among the values") << changed(6 + 200 + 2 + 8, {100, 0, 0, 0}) << -1;
    QTest::newRow("cut inside IFD0") << Bytes(camera.begin(), camera.begin() + 40) << -1;
    QTest::newRow("header only") << Bytes(camera.begin(), camera.begin() + 10) << -1;
    QTest::newRow("not Exif") << Bytes{'X', 'M', 'P', 0, 1, 2} << -1;
    // Each sub-IFD once, however many entries point at it.
    fixtures::ExifRecipe many{.entries = std::vector<fixtures::IfdEntry>(3000, {0x8769, 4, 1, 8}), .nextIfd = 8};
    QTest::newRow("3000 links to IFD0") << fixtures::exifPayload(many) << -1;
}

void HostileSegmentsTest::hostileExif()
{
    QFETCH(Bytes, payload);
    QFETCH(int, keptBytes);
    const Bytes mended = mendedExif(payload.data(), payload.size(), true);
    QCOMPARE(int(mended.size()), keptBytes < 0 ? int(payload.size()) : keptBytes);
    int differing = 0;
    for (std::size_t i = 0; i < mended.size(); ++i)
        differing += mended[i] != payload[i];
    QVERIFY2(differing <= 6, qPrintable(QString::number(differing)));
}

QTEST_GUILESS_MAIN(HostileSegmentsTest)
#include "tst_hostilesegments.moc"

// SPDX-License-Identifier: GPL-3.0-or-later
// What a conversion takes along from its source when asked: the metadata
// segments, mended where the conversion made them untrue, and colours
// brought to sRGB by the source's profile; and that neither changes an
// output it is not asked for, or the pixels where it only adds segments.
#include "ColourAndMetadata.h"
#include "Failure.h"
#include "MetadataFixtures.h"
#include "ScaleToJpeg.h"

#include <lcms2.h>

#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

using namespace pixalune;
using fixtures::Bytes;
using fixtures::Space;

namespace {

constexpr int kWidth = 96;
constexpr int kHeight = 64;

Bytes converted(const Bytes &jpeg, ColourAndMetadata extras, Shaping shaping = {}, int width = kWidth,
                int height = kHeight)
{
    return fixtures::converted(jpeg, extras, shaping, width, height);
}

Bytes payloadOf(const Bytes &jpeg, std::uint8_t marker, const char *id)
{
    for (const fixtures::Segment &s : fixtures::segments(jpeg))
        if (s.marker == marker && s.payload.size() >= std::strlen(id) &&
            std::memcmp(s.payload.data(), id, std::strlen(id)) == 0)
            return s.payload;
    return {};
}

QString segmentsBeforeTables(const Bytes &jpeg)
{
    const QString names = fixtures::segmentNames(fixtures::segments(jpeg));
    return names.left(names.indexOf(QStringLiteral(" DQT")));
}

fixtures::PhotoRecipe taggedPhoto(Space space, int orientation = 1)
{
    const QImage picture = fixtures::colourfulPicture(kWidth, kHeight);
    return {.srgb = orientation == 3 ? fixtures::turnedHalf(picture) : picture,
            .space = space,
            .profile = fixtures::iccProfile(space),
            .exif = fixtures::cameraExifWithThumbnail(orientation),
            .xmp = Bytes{'<', 'x', '/', '>'},
            .iptc = Bytes{'8', 'B', 'I', 'M', 4, 4, 0, 0, 0, 0, 0, 0},
            .comment = "taken at dawn"};
}

const ColourAndMetadata kNone{};
const ColourAndMetadata kKeep{.keepMetadata = true};
const ColourAndMetadata kSrgb{.toSrgb = true};
const ColourAndMetadata kBoth{.keepMetadata = true, .toSrgb = true};

} // namespace

class ColourMetadataTest : public QObject {
    Q_OBJECT

private slots:
    void everyPixelAsLittleCmsMakesIt_data();
    void everyPixelAsLittleCmsMakesIt();
    void toSrgbBringsBackTheColours_data();
    void toSrgbBringsBackTheColours();
    void leftAsItIsWithoutAProfileToApply_data();
    void leftAsItIsWithoutAProfileToApply();
    void keepsEverySegmentInReadersOrder_data();
    void keepsEverySegmentInReadersOrder();
    void profileSplitOverChunks_data();
    void profileSplitOverChunks();
    void grayProfileOnAGrayPhoto();
    void exiftoolReadsEveryTag();
    void sizeLimitLeavesRoomForTheSegments();
};

// Colours kept from one pixel to the next change nothing: each pixel is
// what Little CMS makes of it alone.
void ColourMetadataTest::everyPixelAsLittleCmsMakesIt_data()
{
    QTest::addColumn<int>("space");
    QTest::addColumn<int>("colours"); // how many the picture is drawn from
    for (const auto &[name, space] : {std::pair{"Adobe RGB", Space::AdobeRgb}, std::pair{"ProPhoto", Space::ProPhoto}})
        for (const int colours : {3, 5000, 1 << 24})
            QTest::addRow("%s, %d colours", name, colours) << int(space) << colours;
}

void ColourMetadataTest::everyPixelAsLittleCmsMakesIt()
{
    QFETCH(int, space);
    QFETCH(int, colours);
    constexpr int kSide = 211;
    const SourceSegments source{.components = 3, .profileMarked = true, .profile = fixtures::iccProfile(Space(space))};
    const SrgbTransform transform(source);
    QCOMPARE(transform.verdict(), SrgbTransform::Verdict::Convert);
    // Rows of a stride beyond their pixels, whose padding stays as it is.
    const std::size_t stride = kSide * 3 + 5;
    Bytes pixels(stride * kSide);
    std::uint32_t state = 12345;
    for (std::uint8_t &byte : pixels)
        byte = std::uint8_t((state = state * 1103515245u + 12345u) >> 16);
    for (int y = 0; y < kSide; ++y)
        for (int x = 0; x < kSide; ++x) {
            const std::uint32_t colour = std::uint32_t((x * 7919 + y * 104729) % colours) * 2654435761u;
            std::memcpy(&pixels[std::size_t(y) * stride + std::size_t(x) * 3], &colour, 3);
        }
    Bytes expected = pixels;
    cmsHPROFILE from = cmsOpenProfileFromMem(source.profile.data(), cmsUInt32Number(source.profile.size()));
    cmsHPROFILE srgb = cmsCreate_sRGBProfile();
    cmsHTRANSFORM lcms = cmsCreateTransform(from, TYPE_RGB_8, srgb, TYPE_RGB_8, INTENT_PERCEPTUAL, 0);
    for (int y = 0; y < kSide; ++y)
        cmsDoTransform(lcms, &expected[std::size_t(y) * stride], &expected[std::size_t(y) * stride], kSide);
    cmsDeleteTransform(lcms);
    cmsCloseProfile(from);
    cmsCloseProfile(srgb);
    transform.apply(pixels.data(), kSide, kSide, stride);
    QVERIFY(pixels == expected);
}

// Against the picture as it should look: without the option the colours
// are as wrong as a viewer that ignores the profile shows them.
void ColourMetadataTest::toSrgbBringsBackTheColours_data()
{
    QTest::addColumn<int>("space");
    QTest::addColumn<bool>("autoOrient");
    QTest::addColumn<bool>("keepMetadata");
    QTest::addColumn<double>("wrongWithout");
    for (const auto &[name, space, wrong] : {std::tuple{"Adobe RGB", Space::AdobeRgb, 4.0},
                                               std::tuple{"ProPhoto", Space::ProPhoto, 8.0}})
        for (const bool orient : {false, true})
            for (const bool keep : {false, true})
                QTest::addRow("%s%s%s", name, orient ? ", turned upright" : "", keep ? ", metadata kept" : "")
                    << int(space) << orient << keep << wrong;
}

void ColourMetadataTest::toSrgbBringsBackTheColours()
{
    QFETCH(int, space);
    QFETCH(bool, autoOrient);
    QFETCH(bool, keepMetadata);
    QFETCH(double, wrongWithout);
    // Stored half turned, so that upright it is the original.
    const Bytes photo = fixtures::makePhoto(taggedPhoto(Space(space), autoOrient ? 3 : 1));
    const QImage expected = fixtures::colourfulPicture(kWidth, kHeight);
    const Shaping shaping{.autoOrient = autoOrient};
    const Bytes plain = converted(photo, kNone, shaping);
    const Bytes srgb = converted(photo, {.keepMetadata = keepMetadata, .toSrgb = true}, shaping);
    const double before = fixtures::meanCie76(fixtures::decodeWithLibrary(plain), expected);
    const double after = fixtures::meanCie76(fixtures::decodeWithLibrary(srgb), expected);
    qInfo("mean CIE76: %.2f without --to-srgb, %.2f with it", before, after);
    QVERIFY2(before > wrongWithout, qPrintable(QString::number(before)));
    QVERIFY2(after <= 3, qPrintable(QString::number(after)));
    // Never the source's profile: sRGB's with the metadata, none without.
    QCOMPARE(fixtures::embeddedProfile(srgb), keepMetadata ? srgbProfile() : Bytes{});
    QCOMPARE(!payloadOf(srgb, 0xE1, "Exif").empty(), keepMetadata);
}

// A photo with nothing --to-srgb can apply is written as without it.
void ColourMetadataTest::leftAsItIsWithoutAProfileToApply_data()
{
    QTest::addColumn<Bytes>("photo");
    QTest::addColumn<bool>("srgbProfileKept");
    const QImage picture = fixtures::colourfulPicture(kWidth, kHeight);
    QTest::newRow("no profile") << fixtures::makePhoto({.srgb = picture}) << false;
    QTest::newRow("sRGB profile") << fixtures::makePhoto({.srgb = picture, .profile = fixtures::iccProfile(Space::Srgb)})
                                  << true;
    // A CMYK profile on a colour photo and a gray one on a colour photo
    // cannot describe its pixels; viewers ignore them too.
    Bytes cmyk = fixtures::iccProfile(Space::Srgb);
    std::memcpy(&cmyk[16], "CMYK", 4);
    QTest::newRow("CMYK profile on a colour photo") << fixtures::makePhoto({.srgb = picture, .profile = cmyk}) << false;
    QTest::newRow("gray profile on a colour photo")
        << fixtures::makePhoto({.srgb = picture, .profile = fixtures::iccProfile(Space::LinearGray)}) << false;
    QTest::newRow("CMYK photo with an RGB profile")
        << [] {
               Bytes cmykPhoto = fixtures::makeJpeg({.width = 24, .height = 16, .components = 4});
               // The profile's APP2 right after SOI.
               fixtures::PhotoRecipe withProfile{.srgb = fixtures::colourfulPicture(2, 2),
                                                 .profile = fixtures::iccProfile(Space::AdobeRgb)};
               const Bytes tagged = fixtures::makePhoto(withProfile);
               Bytes app2;
               for (const fixtures::Segment &s : fixtures::segments(tagged))
                   if (s.marker == 0xE2) {
                       const std::size_t length = s.payload.size() + 2;
                       app2 = {0xFF, 0xE2, std::uint8_t(length >> 8), std::uint8_t(length)};
                       app2.insert(app2.end(), s.payload.begin(), s.payload.end());
                   }
               cmykPhoto.insert(cmykPhoto.begin() + 2, app2.begin(), app2.end());
               return cmykPhoto;
           }()
        << false;
}

void ColourMetadataTest::leftAsItIsWithoutAProfileToApply()
{
    QFETCH(Bytes, photo);
    QFETCH(bool, srgbProfileKept);
    const Bytes plain = converted(photo, kNone);
    QCOMPARE(converted(photo, kSrgb), plain);
    // With the metadata too, only segments come in: an sRGB profile for an
    // sRGB photo, never one that does not fit the output.
    const Bytes both = converted(photo, kBoth);
    QCOMPARE(fixtures::decodeWithLibrary(both), fixtures::decodeWithLibrary(plain));
    QCOMPARE(fixtures::embeddedProfile(both), srgbProfileKept ? srgbProfile() : Bytes{});
    QVERIFY(fixtures::embeddedProfile(converted(photo, kKeep)).empty() || srgbProfileKept);
}

void ColourMetadataTest::keepsEverySegmentInReadersOrder_data()
{
    QTest::addColumn<int>("orientation");
    QTest::addColumn<bool>("autoOrient");
    QTest::addColumn<bool>("bigEndian");
    QTest::addColumn<bool>("exifLast");
    QTest::newRow("upright") << 1 << false << false << false;
    QTest::newRow("turned, not turned upright") << 6 << false << false << false;
    QTest::newRow("turned upright") << 6 << true << false << false;
    QTest::newRow("turned upright, big-endian Exif") << 8 << true << true << false;
    QTest::newRow("Exif after the profile and comment") << 3 << true << false << true;
}

void ColourMetadataTest::keepsEverySegmentInReadersOrder()
{
    QFETCH(int, orientation);
    QFETCH(bool, autoOrient);
    QFETCH(bool, bigEndian);
    QFETCH(bool, exifLast);
    fixtures::PhotoRecipe recipe = taggedPhoto(Space::AdobeRgb);
    recipe.exif = fixtures::cameraExifWithThumbnail(orientation, bigEndian);
    recipe.exifLast = exifLast;
    const Bytes photo = fixtures::makePhoto(recipe);
    const Shaping shaping{.autoOrient = autoOrient};
    const Bytes plain = converted(photo, kNone, shaping, 40, 30);
    const Bytes kept = converted(photo, kKeep, shaping, 40, 30);

    // Exif first, the profile, then the rest as the source has them.
    QCOMPARE(segmentsBeforeTables(kept), QStringLiteral("SOI APP0 APP1 APP2 COM APP1 APP13"));
    // Only segments are added: the encoder's bytes are all there, in one
    // piece after them, and decode to the same pixels.
    const std::size_t added = kept.size() - plain.size();
    QVERIFY(std::equal(plain.begin(), plain.begin() + 20, kept.begin()));
    QVERIFY(std::equal(plain.begin() + 20, plain.end(), kept.begin() + 20 + std::ptrdiff_t(added)));
    QCOMPARE(fixtures::decodeWithLibrary(kept), fixtures::decodeWithLibrary(plain));

    QCOMPARE(fixtures::embeddedProfile(kept), recipe.profile);
    // The Exif up to the end of the GPS IFD, the last before the thumbnail
    // (at 188 of the TIFF block), the link to IFD1 gone, the orientation
    // upright where the picture was turned.
    Bytes exif(recipe.exif.begin(), recipe.exif.begin() + 6 + 188);
    const std::size_t orientationValue = 6 + 8 + 2 + 12 + 8, link = 6 + 8 + 2 + 6 * 12;
    if (autoOrient && orientation != 1)
        exif[orientationValue + (bigEndian ? 1 : 0)] = 1, exif[orientationValue + (bigEndian ? 0 : 1)] = 0;
    std::fill(exif.begin() + std::ptrdiff_t(link), exif.begin() + std::ptrdiff_t(link + 4), 0);
    QCOMPARE(payloadOf(kept, 0xE1, "Exif"), exif);
    QCOMPARE(payloadOf(kept, 0xE1, "http://ns.adobe.com/xap/1.0/"), payloadOf(photo, 0xE1, "http://ns.adobe.com/xap/1.0/"));
    QCOMPARE(payloadOf(kept, 0xED, "Photoshop 3.0"), payloadOf(photo, 0xED, "Photoshop 3.0"));
    QCOMPARE(payloadOf(kept, 0xFE, "taken"), payloadOf(photo, 0xFE, "taken"));
}

// Each chunk numbered from 1 with their count; the bytes as they were.
void ColourMetadataTest::profileSplitOverChunks_data()
{
    QTest::addColumn<int>("padTo");
    QTest::addColumn<int>("chunks");
    QTest::newRow("one chunk") << 0 << 1;
    QTest::newRow("just over one chunk") << 65519 << 2;
    QTest::newRow("200 KB") << 200 * 1024 << 4;
}

void ColourMetadataTest::profileSplitOverChunks()
{
    QFETCH(int, padTo);
    QFETCH(int, chunks);
    fixtures::PhotoRecipe recipe = taggedPhoto(Space::AdobeRgb);
    recipe.profile = fixtures::iccProfile(Space::AdobeRgb, std::size_t(padTo));
    const Bytes photo = fixtures::makePhoto(recipe);
    const Bytes kept = converted(photo, kKeep);
    QCOMPARE(fixtures::embeddedProfile(kept), recipe.profile);
    int seen = 0;
    for (const fixtures::Segment &s : fixtures::segments(kept)) {
        if (s.marker != 0xE2)
            continue;
        ++seen;
        QCOMPARE(int(s.payload[12]), seen);
        QCOMPARE(int(s.payload[13]), chunks);
        QVERIFY(s.payload.size() <= 65533);
    }
    QCOMPARE(seen, chunks);
    // Little CMS reads it whole for the conversion too.
    QVERIFY(fixtures::meanCie76(fixtures::decodeWithLibrary(converted(photo, kSrgb)),
                                fixtures::colourfulPicture(kWidth, kHeight)) <= 3);
}

// A gray photo's gray profile is applied; the output, three components,
// cannot carry it, so with the metadata alone it is left out.
void ColourMetadataTest::grayProfileOnAGrayPhoto()
{
    QImage flat(kWidth, kHeight, QImage::Format_RGB888);
    flat.fill(QColor(128, 128, 128));
    const Bytes photo = fixtures::makePhoto(
        {.srgb = flat, .gray = true, .profile = fixtures::iccProfile(Space::LinearGray)});
    const QImage plain = fixtures::decodeWithLibrary(converted(photo, kNone));
    const QImage srgb = fixtures::decodeWithLibrary(converted(photo, kSrgb));
    // Linear 128 of 255 is sRGB's 188; the dithering moves a level or two.
    const QColor middle = srgb.pixelColor(kWidth / 2, kHeight / 2);
    QVERIFY2(std::abs(plain.pixelColor(kWidth / 2, kHeight / 2).red() - 128) <= 3, "plain");
    QVERIFY2(std::abs(middle.red() - 188) <= 3 && middle.red() == middle.green() && middle.green() == middle.blue(),
             qPrintable(middle.name()));
    QVERIFY(fixtures::embeddedProfile(converted(photo, kKeep)).empty());
    QCOMPARE(fixtures::embeddedProfile(converted(photo, kBoth)), srgbProfile());
}

// What a reader of photos finds, where exiftool is installed
// (libimage-exiftool-perl): every tag of the source but the thumbnail's.
void ColourMetadataTest::exiftoolReadsEveryTag()
{
    const QString exiftool = QStandardPaths::findExecutable(QStringLiteral("exiftool"));
    if (exiftool.isEmpty())
        QSKIP("exiftool is not installed");
    QTemporaryDir dir;
    const Bytes photo = fixtures::makePhoto(taggedPhoto(Space::ProPhoto, 6));
    fixtures::writeFile(dir.filePath("source.jpg"), photo);
    fixtures::writeFile(dir.filePath("output.jpg"), converted(photo, kKeep, {.autoOrient = true}));
    const auto tags = [&](const char *file) {
        QProcess run;
        run.start(exiftool, {"-s", "-G1", "-n", "-Make", "-Orientation", "-DateTimeOriginal", "-GPSLatitudeRef",
                             "-ProfileDescription", "-Comment", "-ThumbnailLength", dir.filePath(file)});
        run.waitForFinished();
        return QString::fromUtf8(run.readAllStandardOutput()).split('\n', Qt::SkipEmptyParts);
    };
    const QStringList source = tags("source.jpg"), output = tags("output.jpg");
    for (const QString &tag : source) {
        if (tag.contains("ThumbnailLength")) {
            QVERIFY(!output.contains(tag));
        } else if (tag.contains("Orientation")) {
            QVERIFY(output.contains(QString(tag).replace(QLatin1Char('6'), QLatin1Char('1'))));
        } else {
            QVERIFY2(output.contains(tag), qPrintable(tag));
        }
    }
    QCOMPARE(source.size(), 7);
}

// A limit on the file's size holds for the whole file: the kept segments
// are counted with the encoder's bytes, and where they alone fill it no
// quality fits.
void ColourMetadataTest::sizeLimitLeavesRoomForTheSegments()
{
    const Bytes photo = fixtures::makePhoto(taggedPhoto(Space::AdobeRgb));
    const Bytes plain = converted(photo, kNone);
    const Bytes kept = converted(photo, kKeep);
    QVERIFY(kept.size() > plain.size());
    const std::uint64_t segments = kept.size() - plain.size();
    const auto within = [](std::uint64_t bytes) {
        Shaping shaping;
        shaping.encoding.maxBytes = bytes;
        return shaping;
    };
    // Room for the quality asked, to the byte.
    QVERIFY(converted(photo, kKeep, within(kept.size())) == kept);
    // One byte less takes the quality the encoder's bytes alone would take
    // with the segments' room left aside.
    const Bytes smaller = converted(photo, kKeep, within(kept.size() - 1));
    QVERIFY(smaller.size() < kept.size());
    QCOMPARE(smaller.size(), converted(photo, kNone, within(plain.size() - 1)).size() + segments);
    QVERIFY(payloadOf(smaller, 0xE2, "ICC_PROFILE") == payloadOf(kept, 0xE2, "ICC_PROFILE"));
    bool overLimit = false;
    try {
        converted(photo, kKeep, within(segments));
    } catch (const OverByteLimitError &) {
        overLimit = true;
    }
    QVERIFY(overLimit);
}

QTEST_GUILESS_MAIN(ColourMetadataTest)
#include "tst_colourmetadata.moc"


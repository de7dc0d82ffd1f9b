// SPDX-License-Identifier: GPL-3.0-or-later
#include "MetadataFixtures.h"

#include "Failure.h"
#include "ScaleToJpeg.h"

#include <cstdio>
#include <jpeglib.h>
#include <lcms2.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <stdexcept>

namespace fixtures {

namespace {

// Returns a new profile that the caller closes with cmsCloseProfile, or nullptr for a value
// outside the enum. AdobeRgb is built on the D65 white, ProPhoto on D50, each with one tone curve
// shared by all three channels.
cmsHPROFILE openSpace(Space space)
{
    cmsCIExyY d65{0.3127, 0.3290, 1.0};
    cmsCIExyY d50{0.3457, 0.3585, 1.0};
    switch (space) {
    case Space::Srgb:
        return cmsCreate_sRGBProfile();
    case Space::AdobeRgb: {
        cmsCIExyYTRIPLE primaries{{0.64, 0.33, 1}, {0.21, 0.71, 1}, {0.15, 0.06, 1}};
        cmsToneCurve *gamma = cmsBuildGamma(nullptr, 563.0 / 256);
        cmsToneCurve *curves[3] = {gamma, gamma, gamma};
        cmsHPROFILE p = cmsCreateRGBProfile(&d65, &primaries, curves);
        cmsFreeToneCurve(gamma);
        return p;
    }
    case Space::ProPhoto: {
        cmsCIExyYTRIPLE primaries{{0.7347, 0.2653, 1}, {0.1596, 0.8404, 1}, {0.0366, 0.0001, 1}};
        cmsToneCurve *gamma = cmsBuildGamma(nullptr, 1.8);
        cmsToneCurve *curves[3] = {gamma, gamma, gamma};
        cmsHPROFILE p = cmsCreateRGBProfile(&d50, &primaries, curves);
        cmsFreeToneCurve(gamma);
        return p;
    }
    case Space::LinearGray: {
        cmsToneCurve *linear = cmsBuildGamma(nullptr, 1.0);
        cmsHPROFILE p = cmsCreateGrayProfile(cmsD50_xyY(), linear);
        cmsFreeToneCurve(linear);
        return p;
    }
    }
    return nullptr;
}

// Two passes: with a null buffer Little CMS only reports the size, then the second call fills a
// buffer of exactly that size.
Bytes saved(cmsHPROFILE profile)
{
    cmsUInt32Number size = 0;
    cmsSaveProfileToMem(profile, nullptr, &size);
    Bytes bytes(size);
    cmsSaveProfileToMem(profile, bytes.data(), &size);
    return bytes;
}

// Writes the low 16 bits of v at `at`, high byte first when be is set.
void put16(Bytes &out, std::size_t at, std::uint32_t v, bool be)
{
    out[at] = std::uint8_t(be ? v >> 8 : v);
    out[at + 1] = std::uint8_t(be ? v : v >> 8);
}
// The high half goes at at+0 when big-endian and at at+2 when little-endian, so 0x11223344
// little-endian becomes 44 33 22 11.
void put32(Bytes &out, std::size_t at, std::uint32_t v, bool be)
{
    put16(out, at + (be ? 0 : 2), v >> 16, be);
    put16(out, at + (be ? 2 : 0), v & 0xFFFF, be);
}

// One IFD entry: tag, TIFF type, count, and either the value itself or the offset of its values in
// the TIFF block.
struct Tag {
    std::uint16_t tag, type;
    std::uint32_t count, field;
};

// An IFD at `at` of the TIFF block, its values beyond four bytes already placed.
void writeIfd(Bytes &tiff, std::size_t at, const std::vector<Tag> &tags, std::uint32_t next, bool be)
{
    // Layout: a 16-bit entry count, 12 bytes per entry, then the 32-bit offset of the next IFD, 0
    // for none. Six entries take 2 + 72 + 4 = 78 bytes.
    put16(tiff, at, std::uint32_t(tags.size()), be);
    for (std::size_t i = 0; i < tags.size(); ++i) {
        const std::size_t e = at + 2 + 12 * i;
        put16(tiff, e, tags[i].tag, be);
        put16(tiff, e + 2, tags[i].type, be);
        put32(tiff, e + 4, tags[i].count, be);
        // A single SHORT belongs in the first two bytes of the four-byte field. put32 would place
        // it in the last two in big-endian, so it is written as 16 bits and a zero pad.
        if (tags[i].type == 3 && tags[i].count == 1) {
            put16(tiff, e + 8, tags[i].field, be);
            put16(tiff, e + 10, 0, be);
        } else {
            put32(tiff, e + 8, tags[i].field, be);
        }
    }
    put32(tiff, at + 2 + 12 * tags.size(), next, be);
}

} // namespace

Bytes iccProfile(Space space, std::size_t padTo)
{
    cmsHPROFILE profile = openSpace(space);
    // The private tag's data alone is padTo bytes, so the saved profile is at least that long. Its
    // pattern depends only on the index, so equal arguments give equal bytes.
    if (padTo > 0) {
        Bytes filler(padTo, 0);
        for (std::size_t i = 0; i < filler.size(); ++i)
            filler[i] = std::uint8_t(i * 131 + (i >> 9));
        cmsWriteRawTag(profile, cmsTagSignature(0x7a7a7a7a), filler.data(), cmsUInt32Number(filler.size()));
    }
    Bytes bytes = saved(profile);
    cmsCloseProfile(profile);
    // Little CMS dates a profile when it makes it; one fixture, one set of bytes.
    const std::uint8_t firstOf2000[12] = {2000 >> 8, 2000 & 0xFF, 0, 1, 0, 1};
    // Overwrites the 12 header bytes from offset 24, six big-endian 16-bit fields, with fixed
    // values.
    std::copy(std::begin(firstOf2000), std::end(firstOf2000), bytes.begin() + 24);
    return bytes;
}

Bytes cameraExifWithThumbnail(int orientation, bool be)
{
    // Offsets in the TIFF block: IFD0 at 8 (6 entries), its values, the
    // Exif IFD, the GPS IFD, then IFD1 and its thumbnail last.
    Bytes tiff(400, 0);
    tiff[0] = tiff[1] = be ? 'M' : 'I';
    put16(tiff, 2, 42, be);
    put32(tiff, 4, 8, be);
    // Each region ends before the next begins. IFD0 at 8 ends at 86, before the Make string at 90.
    // The Exif IFD at 120 ends at 138, before the date at 140. IFD1 at 200 ends at 230, before the
    // thumbnail at 240.
    const std::size_t make = 90, xres = 100, yres = 108, exifIfd = 120, date = 140, gpsIfd = 170, ifd1 = 200,
                      thumb = 240;
    // Seven bytes, the NUL included, matching the count of 7 in the Make entry.
    std::memcpy(&tiff[make], "Camera", 7);
    // Each resolution is a RATIONAL, a 32-bit numerator then denominator: 72/1.
    put32(tiff, xres, 72, be), put32(tiff, xres + 4, 1, be);
    put32(tiff, yres, 72, be), put32(tiff, yres + 4, 1, be);
    writeIfd(tiff, 8,
             {{0x010F, 2, 7, make}, {0x0112, 3, 1, std::uint32_t(orientation)}, {0x011A, 5, 1, xres},
              {0x011B, 5, 1, yres}, {0x8769, 4, 1, exifIfd}, {0x8825, 4, 1, gpsIfd}},
             ifd1, be);
    // The date string is 19 characters plus its NUL, hence the count of 20 here and the 20-byte
    // copy below.
    writeIfd(tiff, exifIfd, {{0x9003, 2, 20, date}}, 0, be);
    std::memcpy(&tiff[date], "2024:05:06 07:08:09", 20);
    writeIfd(tiff, gpsIfd, {{0x0001, 2, 2, 0}}, 0, be);
    tiff[gpsIfd + 2 + 8] = 'N'; // GPSLatitudeRef "N", its bytes in the field in either byte order
    // The thumbnail's length of 160 is exactly what is left of the 400-byte block after offset
    // 240.
    writeIfd(tiff, ifd1, {{0x0201, 4, 1, thumb}, {0x0202, 4, 1, 160}}, 0, be);
    for (std::size_t i = thumb; i < 400; ++i)
        tiff[i] = std::uint8_t(0xA0 + i % 7);
    // The APP1 payload is "Exif", two zero bytes, then the TIFF block, so every offset above
    // counts from payload byte 6.
    Bytes payload(6 + tiff.size(), 0);
    std::memcpy(payload.data(), "Exif", 4);
    std::copy(tiff.begin(), tiff.end(), payload.begin() + 6);
    return payload;
}

Bytes makePhoto(const PhotoRecipe &recipe)
{
    // Converted to RGB888 so each line is w*3 packed bytes. Copying row by row drops any padding
    // QImage keeps at the end of a line.
    const QImage source = recipe.srgb.convertToFormat(QImage::Format_RGB888);
    const int w = source.width(), h = source.height();
    Bytes stored(std::size_t(w) * h * 3);
    for (int y = 0; y < h; ++y)
        std::memcpy(&stored[std::size_t(y) * w * 3], source.constScanLine(y), std::size_t(w) * 3);
    // Converted in place, all w*h pixels in one call. Gray pictures and sRGB ones keep the sRGB
    // bytes.
    if (!recipe.gray && recipe.space != Space::Srgb) {
        cmsHPROFILE from = cmsCreate_sRGBProfile(), to = openSpace(recipe.space);
        cmsHTRANSFORM t = cmsCreateTransform(from, TYPE_RGB_8, to, TYPE_RGB_8, INTENT_RELATIVE_COLORIMETRIC, 0);
        cmsDoTransform(t, stored.data(), stored.data(), cmsUInt32Number(w * h));
        cmsDeleteTransform(t);
        cmsCloseProfile(from);
        cmsCloseProfile(to);
    }
    jpeg_compress_struct cinfo;
    jpeg_error_mgr jerr;
    cinfo.err = jpeg_std_error(&jerr);
    jpeg_create_compress(&cinfo);
    unsigned char *out = nullptr;
    unsigned long size = 0;
    // libjpeg allocates and grows the output buffer. It is copied into Bytes and released with
    // free at the end.
    jpeg_mem_dest(&cinfo, &out, &size);
    cinfo.image_width = JDIMENSION(w);
    cinfo.image_height = JDIMENSION(h);
    cinfo.input_components = recipe.gray ? 1 : 3;
    cinfo.in_color_space = recipe.gray ? JCS_GRAYSCALE : JCS_RGB;
    jpeg_set_defaults(&cinfo);
    jpeg_set_quality(&cinfo, 100, TRUE);
    // jpeg_set_defaults samples the first component 2x2 for RGB input. Setting it to 1x1 leaves
    // every component at full resolution.
    cinfo.comp_info[0].h_samp_factor = cinfo.comp_info[0].v_samp_factor = 1;
    // Markers may only be written between jpeg_start_compress and the first scanline, so all of
    // them are written here.
    jpeg_start_compress(&cinfo, TRUE);
    const auto exif = [&] {
        if (!recipe.exif.empty())
            jpeg_write_marker(&cinfo, JPEG_APP0 + 1, recipe.exif.data(), unsigned(recipe.exif.size()));
    };
    // By default the order is Exif, comment, ICC profile, extra APP2 payloads, XMP, IPTC. With
    // exifLast the Exif moves to just after the APP2 payloads.
    if (!recipe.exifLast)
        exif();
    if (!recipe.comment.empty())
        jpeg_write_marker(&cinfo, JPEG_COM, reinterpret_cast<const JOCTET *>(recipe.comment.data()),
                          unsigned(recipe.comment.size()));
    if (!recipe.profile.empty())
        jpeg_write_icc_profile(&cinfo, recipe.profile.data(), unsigned(recipe.profile.size()));
    for (const Bytes &payload : recipe.app2)
        jpeg_write_marker(&cinfo, JPEG_APP0 + 2, payload.data(), unsigned(payload.size()));
    if (recipe.exifLast)
        exif();
    if (!recipe.xmp.empty()) {
        // The iterator pair over the string literal takes its terminating zero too, so one NUL
        // byte separates the header from the packet. The IPTC header below is built the same way.
        Bytes xmp(std::begin("http://ns.adobe.com/xap/1.0/"), std::end("http://ns.adobe.com/xap/1.0/"));
        xmp.insert(xmp.end(), recipe.xmp.begin(), recipe.xmp.end());
        jpeg_write_marker(&cinfo, JPEG_APP0 + 1, xmp.data(), unsigned(xmp.size()));
    }
    if (!recipe.iptc.empty()) {
        Bytes iptc(std::begin("Photoshop 3.0"), std::end("Photoshop 3.0"));
        iptc.insert(iptc.end(), recipe.iptc.begin(), recipe.iptc.end());
        jpeg_write_marker(&cinfo, JPEG_APP0 + 13, iptc.data(), unsigned(iptc.size()));
    }
    Bytes row(std::size_t(w) * 3);
    for (int y = 0; y < h; ++y) {
        // For gray only c = 0 is copied, so each sample is the red byte of the stored pixel, and
        // the row uses w of its w*3 bytes.
        for (int x = 0; x < w; ++x)
            for (int c = 0; c < (recipe.gray ? 1 : 3); ++c)
                row[std::size_t(x) * (recipe.gray ? 1 : 3) + std::size_t(c)] = stored[(std::size_t(y) * w + x) * 3 + c];
        JSAMPROW rows[1] = {row.data()};
        jpeg_write_scanlines(&cinfo, rows, 1);
    }
    jpeg_finish_compress(&cinfo);
    jpeg_destroy_compress(&cinfo);
    Bytes bytes(out, out + size);
    std::free(out);
    return bytes;
}

QImage colourfulPicture(int width, int height)
{
    QImage image(width, height, QImage::Format_RGB888);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            // Hue goes once round across the width and moves 3 degrees per row. Saturation climbs
            // from 60 on the first row to 255 on the last, and the max avoids dividing by zero for
            // one row. Value rises from 110 toward 255 across: width 100, x 50 gives hue 180+3y
            // and value 182.
            const int hue = (x * 360 / width + y * 3) % 360;
            const int sat = 60 + 195 * y / std::max(1, height - 1);
            image.setPixelColor(x, y, QColor::fromHsv(hue, std::min(sat, 255), 110 + (x * 145) / width));
        }
    return image;
}

// Mirrored both ways, which is a half turn.
QImage turnedHalf(const QImage &image) { return image.mirrored(true, true); }

double meanCie76(const QImage &a, const QImage &b)
{
    const QImage ra = a.convertToFormat(QImage::Format_RGB888), rb = b.convertToFormat(QImage::Format_RGB888);
    // Both are taken to RGB888 first, so pictures of different formats but one size can be
    // compared.
    if (ra.size() != rb.size() || ra.isNull())
        throw std::runtime_error("pictures of different sizes");
    cmsHPROFILE srgb = cmsCreate_sRGBProfile(), lab = cmsCreateLab4Profile(nullptr);
    // 8-bit sRGB to double Lab, one row of each picture at a time into reused buffers. cmsDeltaE
    // gives the CIE76 distance per pixel.
    cmsHTRANSFORM t = cmsCreateTransform(srgb, TYPE_RGB_8, lab, TYPE_Lab_DBL, INTENT_RELATIVE_COLORIMETRIC, 0);
    double sum = 0;
    std::vector<cmsCIELab> la(std::size_t(ra.width())), lb(la.size());
    for (int y = 0; y < ra.height(); ++y) {
        cmsDoTransform(t, ra.constScanLine(y), la.data(), cmsUInt32Number(ra.width()));
        cmsDoTransform(t, rb.constScanLine(y), lb.data(), cmsUInt32Number(ra.width()));
        for (std::size_t x = 0; x < la.size(); ++x)
            sum += cmsDeltaE(&la[x], &lb[x]);
    }
    cmsDeleteTransform(t);
    cmsCloseProfile(srgb);
    cmsCloseProfile(lab);
    // The sum divided by the pixel count: two 2x1 pictures differing by 4 in one pixel give 2.
    return sum / (double(ra.width()) * ra.height());
}

Bytes converted(const Bytes &jpeg, pixalune::ColourAndMetadata extras, pixalune::Shaping shaping, int width, int height)
{
    using namespace pixalune;
    // The same bytes are converted twice, each time from a Picture loaded on its own. The first is
    // converted inline, the second with the Conversion convertAhead made. A pixalune::Failure from
    // either reaches the caller.
    const Picture picture = Picture::fromJpegBytes(jpeg.data(), jpeg.size());
    Surface surface;
    JpegImage image;
    scaleToJpeg(picture, surface, width, height, 100, image, nullptr, shaping, extras);
    const Bytes here(image.streamData(), image.streamData() + image.streamSize());

    const Picture again = Picture::fromJpegBytes(jpeg.data(), jpeg.size());
    Conversion ahead;
    if (!convertAhead(again, width, height, 100, ahead, nullptr, shaping, extras))
        throw std::runtime_error("nothing converted ahead");
    Surface aheadSurface;
    JpegImage aheadImage;
    scaleToJpeg(again, aheadSurface, width, height, 100, aheadImage, &ahead, shaping, extras);
    const Bytes fromAhead(aheadImage.streamData(), aheadImage.streamData() + aheadImage.streamSize());
    if (here != fromAhead)
        throw std::runtime_error("converted ahead, the bytes differ");
    return here;
}

QByteArray conversionFailure(const Bytes &jpeg, pixalune::ColourAndMetadata extras)
{
    try {
        // A fixed 32x24 target and default shaping. Only pixalune::Failure is caught, so a
        // runtime_error from converted, such as differing bytes, still propagates.
        converted(jpeg, extras, {}, 32, 24);
    } catch (const pixalune::Failure &failure) {
        return failure.message().toUtf8();
    }
    return {};
}

Bytes embeddedProfile(const Bytes &jpeg)
{
    jpeg_decompress_struct cinfo;
    jpeg_error_mgr jerr;
    cinfo.err = jpeg_std_error(&jerr);
    // Silences libjpeg's warning and trace messages.
    jerr.output_message = [](j_common_ptr) {};
    jpeg_create_decompress(&cinfo);
    jpeg_mem_src(&cinfo, jpeg.data(), static_cast<unsigned long>(jpeg.size()));
    // APP2 markers must be kept before the header is read, or jpeg_read_icc_profile has no chunks
    // to join. 0xFFFF keeps each marker whole.
    jpeg_save_markers(&cinfo, JPEG_APP0 + 2, 0xFFFF);
    jpeg_read_header(&cinfo, TRUE);
    JOCTET *data = nullptr;
    unsigned int length = 0;
    Bytes profile;
    if (jpeg_read_icc_profile(&cinfo, &data, &length))
        profile.assign(data, data + length);
    // data is allocated by libjpeg only when a profile is returned. Freeing a null pointer does
    // nothing.
    std::free(data);
    jpeg_destroy_decompress(&cinfo);
    return profile;
}

} // namespace fixtures

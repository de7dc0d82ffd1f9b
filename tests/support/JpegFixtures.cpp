// SPDX-License-Identifier: GPL-3.0-or-later
#include "JpegFixtures.h"

#include <QBuffer>
#include <QFile>
#include <QTest>

#include <algorithm>
#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <stdexcept>

#include <jpeglib.h>

namespace fixtures {

namespace {

std::uint8_t gradient(int x, int y, int c) { return std::uint8_t((x * 7 + y * 3 + c * 60) & 0xFF); }

const int kZigzag[64] = {0,  1,  8,  16, 9,  2,  3,  10, 17, 24, 32, 25, 18, 11, 4,  5,  12, 19, 26, 33, 40, 48,
                         41, 34, 27, 20, 13, 6,  7,  14, 21, 28, 35, 42, 49, 56, 57, 50, 43, 36, 29, 22, 15, 23,
                         30, 37, 44, 51, 58, 59, 52, 45, 38, 31, 39, 46, 53, 60, 61, 54, 47, 55, 62, 63};

} // namespace

const int kAnnexKLuminance[64] = {16, 11, 10, 16, 24,  40,  51,  61,  12, 12, 14, 19, 26,  58,  60,  55,
                                  14, 13, 16, 24, 40,  57,  69,  56,  14, 17, 22, 29, 51,  87,  80,  62,
                                  18, 22, 37, 56, 68,  109, 103, 77,  24, 35, 55, 64, 81,  104, 113, 92,
                                  49, 64, 78, 87, 103, 121, 120, 101, 72, 92, 95, 98, 112, 100, 103, 99};
const int kAnnexKChrominance[64] = {17, 18, 24, 47, 99, 99, 99, 99, 18, 21, 26, 66, 99, 99, 99, 99,
                                    24, 26, 56, 99, 99, 99, 99, 99, 47, 66, 99, 99, 99, 99, 99, 99,
                                    99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99,
                                    99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99};

std::uint8_t uniqueSample(int x, int y, int component)
{
    switch (component) {
    case 0:
        return std::uint8_t(x & 0xFF);
    case 1:
        return std::uint8_t(y & 0xFF);
    default:
        return std::uint8_t(((x >> 8) << 4 | (y >> 8)) & 0xFF);
    }
}

std::uint8_t flatSample(int, int, int component) { return std::uint8_t(60 + 50 * component); }

std::uint8_t textureSample(int x, int y, int component)
{
    std::uint32_t grain = std::uint32_t(x) * 73856093u ^ std::uint32_t(y) * 19349663u ^ std::uint32_t(component) * 83492791u;
    grain ^= grain >> 13;
    grain *= 0x5bd1e995u;
    grain ^= grain >> 15;
    const int shade = (x / 3 + y / 2 + 50 * component) % 256 / 2;
    const int weave = (x * y >> 5) & 31;
    return std::uint8_t(30 + shade + weave + int(grain & 31));
}

Bytes makeJpeg(const JpegRecipe &recipe)
{
    jpeg_compress_struct cinfo;
    jpeg_error_mgr err;
    cinfo.err = jpeg_std_error(&err);
    jpeg_create_compress(&cinfo);
    unsigned char *buffer = nullptr;
    unsigned long size = 0;
    jpeg_mem_dest(&cinfo, &buffer, &size);
    cinfo.image_width = JDIMENSION(recipe.width);
    cinfo.image_height = JDIMENSION(recipe.height);
    cinfo.input_components = recipe.components;
    cinfo.in_color_space = recipe.components == 1 ? JCS_GRAYSCALE : recipe.components == 4 ? JCS_CMYK : JCS_RGB;
    jpeg_set_defaults(&cinfo);
    jpeg_set_quality(&cinfo, recipe.quality, TRUE);
    if (recipe.components == 4)
        jpeg_set_colorspace(&cinfo, JCS_CMYK); // libjpeg writes the Adobe marker for CMYK
    if (recipe.progressive)
        jpeg_simple_progression(&cinfo);
    cinfo.arith_code = recipe.arithmetic ? TRUE : FALSE;
    cinfo.restart_in_rows = recipe.restartRows;
    if (recipe.hSampling > 0) {
        cinfo.comp_info[0].h_samp_factor = recipe.hSampling;
        cinfo.comp_info[0].v_samp_factor = recipe.vSampling;
    }
    cinfo.density_unit = UINT8(recipe.densityUnit);
    cinfo.X_density = UINT16(recipe.xDensity);
    cinfo.Y_density = UINT16(recipe.yDensity);
    jpeg_start_compress(&cinfo, TRUE);
    if (recipe.withComment) {
        const char comment[] = "made by a camera";
        jpeg_write_marker(&cinfo, JPEG_COM, reinterpret_cast<const JOCTET *>(comment), sizeof comment - 1);
        const char exif[] = "Exif\0\0MM\0*";
        jpeg_write_marker(&cinfo, JPEG_APP0 + 1, reinterpret_cast<const JOCTET *>(exif), sizeof exif - 1);
    }
    const auto sample = recipe.sample ? recipe.sample : gradient;
    std::vector<JSAMPLE> row(std::size_t(recipe.width) * std::size_t(recipe.components));
    while (cinfo.next_scanline < cinfo.image_height) {
        const int y = int(cinfo.next_scanline);
        for (int x = 0; x < recipe.width; ++x)
            for (int c = 0; c < recipe.components; ++c)
                row[std::size_t(x * recipe.components + c)] = sample(x, y, c);
        JSAMPROW rows[1] = {row.data()};
        jpeg_write_scanlines(&cinfo, rows, 1);
    }
    jpeg_finish_compress(&cinfo);
    jpeg_destroy_compress(&cinfo);
    Bytes result(buffer, buffer + size);
    std::free(buffer);
    return result;
}

void writeFile(const QString &path, const Bytes &bytes)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        throw std::runtime_error("cannot write fixture " + path.toStdString());
    file.write(reinterpret_cast<const char *>(bytes.data()), qint64(bytes.size()));
}

Bytes readFile(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    const QByteArray data = file.readAll();
    return Bytes(data.begin(), data.end());
}

std::vector<Segment> segments(const Bytes &jpeg)
{
    std::vector<Segment> list;
    std::size_t i = 0;
    while (i + 1 < jpeg.size()) {
        if (jpeg[i] != 0xFF) {
            ++i; // entropy-coded data
            continue;
        }
        const std::uint8_t marker = jpeg[i + 1];
        if (marker == 0x00 || marker == 0xFF || (marker >= 0xD0 && marker <= 0xD7 && !list.empty() &&
                                                 list.back().marker == 0xDA)) {
            if (marker >= 0xD0 && marker <= 0xD7)
                list.push_back({marker, {}});
            i += marker == 0xFF ? 1 : 2;
            continue;
        }
        if (marker == 0xD8 || marker == 0xD9) {
            list.push_back({marker, {}});
            i += 2;
            if (marker == 0xD9)
                break;
            continue;
        }
        if (i + 3 >= jpeg.size())
            break;
        const std::size_t length = std::size_t(jpeg[i + 2]) << 8 | jpeg[i + 3];
        const std::size_t end = std::min(jpeg.size(), i + 2 + length);
        list.push_back({marker, Bytes(jpeg.begin() + std::ptrdiff_t(i + 4), jpeg.begin() + std::ptrdiff_t(end))});
        i = end;
    }
    return list;
}

QString segmentNames(const std::vector<Segment> &list)
{
    QStringList names;
    for (const Segment &s : list) {
        switch (s.marker) {
        case 0xD8: names << "SOI"; break;
        case 0xD9: names << "EOI"; break;
        case 0xDA: names << "SOS"; break;
        case 0xDB: names << "DQT"; break;
        case 0xC4: names << "DHT"; break;
        case 0xDD: names << "DRI"; break;
        case 0xFE: names << "COM"; break;
        default:
            if (s.marker >= 0xC0 && s.marker <= 0xCF)
                names << QStringLiteral("SOF%1").arg(s.marker - 0xC0);
            else if (s.marker >= 0xE0 && s.marker <= 0xEF)
                names << QStringLiteral("APP%1").arg(s.marker - 0xE0);
            else if (s.marker >= 0xD0 && s.marker <= 0xD7)
                names << QStringLiteral("RST");
            else
                names << QStringLiteral("0x%1").arg(s.marker, 2, 16);
        }
    }
    return names.join(' ');
}

std::vector<std::vector<int>> quantTables(const Bytes &jpeg)
{
    std::vector<std::vector<int>> tables(4);
    for (const Segment &s : segments(jpeg)) {
        if (s.marker != 0xDB)
            continue;
        std::size_t i = 0;
        while (i < s.payload.size()) {
            const int precision = s.payload[i] >> 4;
            const int id = s.payload[i] & 0x0F;
            ++i;
            std::vector<int> natural(64);
            for (int k = 0; k < 64; ++k) {
                int value = s.payload[i++];
                if (precision)
                    value = value << 8 | s.payload[i++];
                natural[std::size_t(kZigzag[k])] = value;
            }
            tables[std::size_t(id & 3)] = natural;
        }
    }
    return tables;
}

QImage decodeWithLibrary(const Bytes &jpeg)
{
    jpeg_decompress_struct cinfo;
    jpeg_error_mgr err;
    cinfo.err = jpeg_std_error(&err);
    jpeg_create_decompress(&cinfo);
    jpeg_mem_src(&cinfo, jpeg.data(), static_cast<unsigned long>(jpeg.size()));
    jpeg_read_header(&cinfo, TRUE);
    cinfo.out_color_space = JCS_RGB;
    cinfo.dct_method = JDCT_FLOAT;
    jpeg_start_decompress(&cinfo);
    QImage image(int(cinfo.output_width), int(cinfo.output_height), QImage::Format_RGB888);
    while (cinfo.output_scanline < cinfo.output_height) {
        JSAMPROW rows[1] = {image.scanLine(int(cinfo.output_scanline))};
        jpeg_read_scanlines(&cinfo, rows, 1);
    }
    jpeg_finish_decompress(&cinfo);
    jpeg_destroy_decompress(&cinfo);
    return image;
}

namespace {

struct AnswerErrors {
    jpeg_error_mgr pub;
    std::jmp_buf jump;
};

[[noreturn]] void answerJump(j_common_ptr cinfo) { std::longjmp(reinterpret_cast<AnswerErrors *>(cinfo->err)->jump, 1); }
void answerQuiet(j_common_ptr) {}

// The setjmp and the struct in one function that owns them, as libjpeg's
// example does; only plain data lives across the jump.
int decodeEveryRow(const Bytes &jpeg, volatile bool &headerRead)
{
    jpeg_decompress_struct cinfo;
    AnswerErrors err;
    cinfo.err = jpeg_std_error(&err.pub);
    err.pub.error_exit = answerJump;
    err.pub.output_message = answerQuiet;
    JSAMPARRAY row = nullptr;
    if (setjmp(err.jump)) {
        const int code = err.pub.msg_code;
        jpeg_destroy_decompress(&cinfo);
        return code;
    }
    jpeg_create_decompress(&cinfo);
    jpeg_mem_src(&cinfo, jpeg.data(), static_cast<unsigned long>(jpeg.size()));
    jpeg_read_header(&cinfo, TRUE);
    headerRead = true;
    cinfo.dct_method = JDCT_FLOAT;
    if (cinfo.num_components == 1) {
        cinfo.quantize_colors = TRUE;
        cinfo.desired_number_of_colors = 236;
        cinfo.dither_mode = JDITHER_FS;
        cinfo.two_pass_quantize = FALSE;
    }
    jpeg_start_decompress(&cinfo);
    row = (*cinfo.mem->alloc_sarray)(reinterpret_cast<j_common_ptr>(&cinfo), JPOOL_IMAGE,
                                      cinfo.output_width * JDIMENSION(cinfo.output_components), 1);
    while (cinfo.output_scanline < cinfo.output_height)
        jpeg_read_scanlines(&cinfo, row, 1);
    jpeg_destroy_decompress(&cinfo);
    return 0;
}

} // namespace

LibraryAnswer libraryAnswer(const Bytes &jpeg)
{
    volatile bool headerRead = false;
    const int code = decodeEveryRow(jpeg, headerRead);
    return {code, code != 0 && !headerRead};
}

std::size_t markerAt(const Bytes &jpeg, std::uint8_t marker, std::size_t from)
{
    for (std::size_t i = from; i + 1 < jpeg.size(); ++i)
        if (jpeg[i] == 0xFF && jpeg[i + 1] == marker)
            return i;
    return std::string::npos;
}

std::size_t entropyStart(const Bytes &jpeg)
{
    const std::size_t sos = markerAt(jpeg, 0xDA);
    return sos + 2 + (std::size_t(jpeg[sos + 2]) << 8 | jpeg[sos + 3]);
}

namespace {

// The frame header, whichever frame type the file has: baseline,
// progressive, arithmetic.
std::size_t frameAt(const Bytes &jpeg)
{
    std::size_t sof = std::string::npos;
    for (const std::uint8_t marker : {0xC0, 0xC1, 0xC2, 0xC9, 0xCA})
        sof = std::min(sof, markerAt(jpeg, marker));
    return sof;
}

} // namespace

Bytes withSize(Bytes jpeg, int width, int height)
{
    const std::size_t sof = frameAt(jpeg);
    jpeg[sof + 5] = std::uint8_t(height >> 8);
    jpeg[sof + 6] = std::uint8_t(height);
    jpeg[sof + 7] = std::uint8_t(width >> 8);
    jpeg[sof + 8] = std::uint8_t(width);
    return jpeg;
}

Bytes cut(const Bytes &jpeg, double keep)
{
    const std::size_t start = entropyStart(jpeg);
    return Bytes(jpeg.begin(), jpeg.begin() + std::ptrdiff_t(start + std::size_t(keep * double(jpeg.size() - start))));
}

Bytes withEmptyScans(const Bytes &jpeg, int count)
{
    const std::uint8_t firstComponent = jpeg[frameAt(jpeg) + 10];
    // SOS, length 8, one component with tables 0/0, coefficients 1 to 63, Ah = Al = 0.
    const std::uint8_t header[] = {0xFF, 0xDA, 0x00, 0x08, 0x01, firstComponent, 0x00, 0x01, 0x3F, 0x00};
    Bytes out(jpeg.begin(), jpeg.end() - 2);
    for (int i = 0; i < count; ++i)
        out.insert(out.end(), std::begin(header), std::end(header));
    out.insert(out.end(), {0xFF, 0xD9});
    return out;
}

Bytes recoded(const Bytes &jpeg, Scans scans, bool arithmetic)
{
    jpeg_decompress_struct in;
    jpeg_compress_struct out;
    jpeg_error_mgr inErr;
    jpeg_error_mgr outErr;
    in.err = jpeg_std_error(&inErr);
    out.err = jpeg_std_error(&outErr);
    jpeg_create_decompress(&in);
    jpeg_create_compress(&out);
    jpeg_mem_src(&in, jpeg.data(), static_cast<unsigned long>(jpeg.size()));
    jpeg_read_header(&in, TRUE);
    jvirt_barray_ptr *coefficients = jpeg_read_coefficients(&in);
    unsigned char *buffer = nullptr;
    unsigned long size = 0;
    jpeg_mem_dest(&out, &buffer, &size);
    jpeg_copy_critical_parameters(&in, &out);
    std::vector<jpeg_scan_info> script;
    if (scans == Scans::Progressive) {
        jpeg_simple_progression(&out);
    } else if (scans == Scans::EachCoefficient) {
        jpeg_scan_info dc{};
        dc.comps_in_scan = out.num_components;
        for (int c = 0; c < out.num_components; ++c)
            dc.component_index[c] = c;
        script.push_back(dc);
        for (int c = 0; c < out.num_components; ++c) {
            for (int k = 1; k < 64; ++k) {
                jpeg_scan_info ac{};
                ac.comps_in_scan = 1;
                ac.component_index[0] = c;
                ac.Ss = ac.Se = k;
                script.push_back(ac);
            }
        }
        out.scan_info = script.data();
        out.num_scans = int(script.size());
    }
    out.arith_code = arithmetic ? TRUE : FALSE;
    jpeg_write_coefficients(&out, coefficients);
    jpeg_finish_compress(&out);
    jpeg_destroy_compress(&out);
    jpeg_finish_decompress(&in);
    jpeg_destroy_decompress(&in);
    Bytes result(buffer, buffer + size);
    std::free(buffer);
    return result;
}

Bytes encodeImage(const QImage &image, const char *format)
{
    QByteArray data;
    QBuffer buffer(&data);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, format);
    return Bytes(data.begin(), data.end());
}

QImage readPnm(const QByteArray &data)
{
    QImage image = QImage::fromData(data);
    return image.convertToFormat(QImage::Format_RGB888);
}

} // namespace fixtures

// SPDX-License-Identifier: GPL-3.0-or-later
#include "BaselineSizes.h"

#include "LibjpegError.h"
#include "Memory.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <new>

namespace pixalune {

namespace {

constexpr int kZigzag[64] = {0,  1,  8,  16, 9,  2,  3,  10, 17, 24, 32, 25, 18, 11, 4,  5,
                             12, 19, 26, 33, 40, 48, 41, 34, 27, 20, 13, 6,  7,  14, 21, 28,
                             35, 42, 49, 56, 57, 50, 43, 36, 29, 22, 15, 23, 30, 37, 44, 51,
                             58, 59, 52, 45, 38, 31, 39, 46, 53, 60, 61, 54, 47, 55, 62, 63};

// jcdctmgr.c's scale of each row and column of the AA&N transform.
constexpr double kAanScale[8] = {1.0, 1.387039845, 1.306562965, 1.175875602,
                                 1.0, 0.785694958, 0.541196100, 0.275899379};

// The markers of a baseline file with the library's defaults: SOI, JFIF,
// two tables of 8-bit entries, SOF0, the four standard Huffman tables, SOS
// and EOI.
constexpr std::size_t kHeaderBytes = 2 + 18 + 2 * 69 + 19 + 2 * (2 + 2 + 1 + 16 + 12) + 2 * (2 + 2 + 1 + 16 + 162) +
                                     14 + 2;

// jccolor.c's fixed point, 16 fraction bits.
constexpr std::int32_t fix(double x) { return std::int32_t(x * 65536 + 0.5); }

struct Ycc {
    std::uint8_t y, cb, cr;
};

Ycc toYcc(const std::uint8_t *rgb)
{
    const std::int32_t r = rgb[0], g = rgb[1], b = rgb[2];
    // Cb and Cr are rounded by a half less one, so they never pass 255.
    constexpr std::int32_t chromaOffset = (128 << 16) + (1 << 15) - 1;
    return {std::uint8_t((fix(0.29900) * r + fix(0.58700) * g + fix(0.11400) * b + (1 << 15)) >> 16),
            std::uint8_t((-fix(0.16874) * r - fix(0.33126) * g + fix(0.50000) * b + chromaOffset) >> 16),
            std::uint8_t((fix(0.50000) * r - fix(0.41869) * g - fix(0.08131) * b + chromaOffset) >> 16)};
}

// jfdctflt.c, operation for operation, on samples less 128.
void forwardDct(float *data)
{
    for (int pass = 0; pass < 2; ++pass) {
        const int step = pass == 0 ? 1 : 8;  // along a row, then a column
        const int next = pass == 0 ? 8 : 1;
        for (int line = 0; line < 8; ++line) {
            float *d = data + line * next;
            const float tmp0 = d[0 * step] + d[7 * step];
            const float tmp7 = d[0 * step] - d[7 * step];
            const float tmp1 = d[1 * step] + d[6 * step];
            const float tmp6 = d[1 * step] - d[6 * step];
            const float tmp2 = d[2 * step] + d[5 * step];
            const float tmp5 = d[2 * step] - d[5 * step];
            const float tmp3 = d[3 * step] + d[4 * step];
            const float tmp4 = d[3 * step] - d[4 * step];

            float tmp10 = tmp0 + tmp3;
            const float tmp13 = tmp0 - tmp3;
            float tmp11 = tmp1 + tmp2;
            float tmp12 = tmp1 - tmp2;
            d[0 * step] = tmp10 + tmp11;
            d[4 * step] = tmp10 - tmp11;
            const float z1 = (tmp12 + tmp13) * 0.707106781f;
            d[2 * step] = tmp13 + z1;
            d[6 * step] = tmp13 - z1;

            tmp10 = tmp4 + tmp5;
            tmp11 = tmp5 + tmp6;
            tmp12 = tmp6 + tmp7;
            const float z5 = (tmp10 - tmp12) * 0.382683433f;
            const float z2 = 0.541196100f * tmp10 + z5;
            const float z4 = 1.306562965f * tmp12 + z5;
            const float z3 = tmp11 * 0.707106781f;
            const float z11 = tmp7 + z3;
            const float z13 = tmp7 - z3;
            d[5 * step] = z13 + z2;
            d[3 * step] = z13 - z2;
            d[1 * step] = z11 + z4;
            d[7 * step] = z11 - z4;
        }
    }
}

// What jpeg_set_quality() and jpeg_set_defaults() give for a quality: the
// two quantisation tables (natural order) and the four standard Huffman
// tables as codes and lengths, luma's then chroma's.
struct HuffmanCodes {
    std::array<std::uint16_t, 256> code{};
    std::array<std::uint8_t, 256> size{};
};
struct Tables {
    std::uint16_t quant[2][64];
    HuffmanCodes dc[2];
    HuffmanCodes ac[2];
};

// jchuff.c's jpeg_make_c_derived_tbl: canonical codes by length.
void deriveCodes(const JHUFF_TBL &table, HuffmanCodes &codes)
{
    int p = 0;
    unsigned code = 0;
    for (int length = 1; length <= 16; ++length) {
        for (int i = 0; i < table.bits[length]; ++i, ++p) {
            codes.code[table.huffval[p]] = std::uint16_t(code++);
            codes.size[table.huffval[p]] = std::uint8_t(length);
        }
        code <<= 1;
    }
}

bool tablesAt(int quality, Tables &tables)
{
    jpeg_compress_struct cinfo;
    JumpingErrorManager err;
    cinfo.err = &err.pub;
    installErrorManager(err);
    if (setjmp(err.jump)) {
        jpeg_destroy_compress(&cinfo);
        return false;
    }
    jpeg_create_compress(&cinfo);
    cinfo.input_components = 3;
    cinfo.in_color_space = JCS_RGB;
    jpeg_set_defaults(&cinfo);
    jpeg_set_quality(&cinfo, quality, TRUE);
    for (int t = 0; t < 2; ++t) {
        std::copy_n(cinfo.quant_tbl_ptrs[t]->quantval, 64, tables.quant[t]);
        deriveCodes(*cinfo.dc_huff_tbl_ptrs[t], tables.dc[t]);
        deriveCodes(*cinfo.ac_huff_tbl_ptrs[t], tables.ac[t]);
    }
    jpeg_destroy_compress(&cinfo);
    return true;
}

// The entropy-coded bytes as the library emits them, 0xFF followed by a
// stuffed 0x00, counted and not kept.
struct ByteCount {
    std::uint64_t bits = 0;
    int pending = 0;
    std::size_t bytes = 0;

    void put(unsigned code, int size)
    {
        bits = (bits << size) | code;
        pending += size;
        while (pending >= 8) {
            pending -= 8;
            bytes += ((bits >> pending) & 0xFF) == 0xFF ? 2 : 1;
        }
    }
    // The last byte filled with ones, as the library pads it.
    void finish() { put(0x7F, 7); }
};

int bitLength(int value)
{
    unsigned magnitude = unsigned(value < 0 ? -value : value);
    int length = 0;
    for (; magnitude; magnitude >>= 1)
        ++length;
    return length;
}

void countBlock(const int *zigzagged, int &lastDc, const HuffmanCodes &dc, const HuffmanCodes &ac, ByteCount &out)
{
    const int diff = zigzagged[0] - lastDc;
    lastDc = zigzagged[0];
    int length = bitLength(diff);
    out.put(dc.code[length], dc.size[length]);
    if (length)
        out.put(unsigned(diff < 0 ? diff - 1 : diff) & ((1u << length) - 1), length);
    int run = 0;
    for (int k = 1; k < 64; ++k) {
        const int value = zigzagged[k];
        if (value == 0) {
            ++run;
            continue;
        }
        for (; run > 15; run -= 16)
            out.put(ac.code[0xF0], ac.size[0xF0]);
        length = bitLength(value);
        const int symbol = (run << 4) + length;
        out.put(ac.code[symbol], ac.size[symbol]);
        out.put(unsigned(value < 0 ? value - 1 : value) & ((1u << length) - 1), length);
        run = 0;
    }
    if (run > 0)
        out.put(ac.code[0], ac.size[0]);
}

} // namespace

std::uint64_t BaselineSizes::bytesFor(int width, int height)
{
    const std::uint64_t mcus = std::uint64_t((std::max(width, 0) + 15) / 16) * std::uint64_t((std::max(height, 0) + 15) / 16);
    return pixelBytes(mcus, 6 * 64, sizeof(float));
}

bool BaselineSizes::transform(const std::uint8_t *rgb, int width, int height, std::size_t stride,
                              const std::atomic<bool> *abandon)
{
    blocks_.reset();
    width_ = width;
    height_ = height;
    mcuColumns_ = (width + 15) / 16;
    mcuRows_ = (height + 15) / 16;
    const std::size_t padded = std::size_t(mcuColumns_) * 16;
    try {
        blocks_.reset(new float[std::size_t(mcuColumns_) * std::size_t(mcuRows_) * 6 * 64]);
        std::unique_ptr<Ycc[]> rows(new Ycc[16 * padded]);
        const int chromaRows = (height + 1) / 2;
        for (int mcuRow = 0; mcuRow < mcuRows_; ++mcuRow) {
            if (abandon && abandon->load(std::memory_order_relaxed)) {
                blocks_.reset();
                return false;
            }
            // The library pads the picture by its last column and row.
            for (int r = 0; r < 16; ++r) {
                const std::uint8_t *source = rgb + std::size_t(std::min(mcuRow * 16 + r, height - 1)) * stride;
                Ycc *row = rows.get() + std::size_t(r) * padded;
                for (std::size_t x = 0; x < padded; ++x)
                    row[x] = toYcc(source + 3 * std::min(x, std::size_t(width - 1)));
            }
            for (int column = 0; column < mcuColumns_; ++column) {
                float *mcu = blocks_.get() + (std::size_t(mcuRow) * std::size_t(mcuColumns_) + std::size_t(column)) * 6 * 64;
                for (int b = 0; b < 4; ++b) {
                    float *block = mcu + b * 64;
                    const std::size_t left = std::size_t(column) * 16 + std::size_t(b % 2) * 8;
                    for (int r = 0; r < 8; ++r)
                        for (int c = 0; c < 8; ++c)
                            block[r * 8 + c] = float(int(rows[std::size_t((b / 2) * 8 + r) * padded + left + std::size_t(c)].y) - 128);
                    forwardDct(block);
                }
                // 2 x 2 averaged with a bias of 1 and 2 in turn along each row
                // (jcsample.c); rows past the picture's repeat its last.
                for (int r = 0; r < 8; ++r) {
                    const int chromaRow = std::min(mcuRow * 8 + r, chromaRows - 1) - mcuRow * 8;
                    const Ycc *top = rows.get() + std::size_t(2 * chromaRow) * padded + std::size_t(column) * 16;
                    const Ycc *bottom = top + padded;
                    int bias = 1;
                    for (int c = 0; c < 8; ++c, bias ^= 3) {
                        const Ycc *a = top + 2 * c, *b = bottom + 2 * c;
                        mcu[4 * 64 + r * 8 + c] = float(((a[0].cb + a[1].cb + b[0].cb + b[1].cb + bias) >> 2) - 128);
                        mcu[5 * 64 + r * 8 + c] = float(((a[0].cr + a[1].cr + b[0].cr + b[1].cr + bias) >> 2) - 128);
                    }
                }
                forwardDct(mcu + 4 * 64);
                forwardDct(mcu + 5 * 64);
            }
        }
    } catch (const std::bad_alloc &) {
        blocks_.reset();
        return false;
    }
    return true;
}

std::size_t BaselineSizes::sizeAt(int quality) const
{
    Tables tables;
    if (!blocks_ || !tablesAt(quality, tables))
        return 0;
    float divisors[2][64];
    for (int t = 0; t < 2; ++t)
        for (int i = 0; i < 64; ++i)
            divisors[t][i] = float(1.0 / (double(tables.quant[t][i]) * kAanScale[i / 8] * kAanScale[i % 8] * 8.0));
    // Blocks of luma past the picture's blocks, in the last MCU column or
    // row, are the library's dummies: no AC, the DC of the block coded
    // before them.
    const int lumaColumns = (width_ + 7) / 8, lumaRows = (height_ + 7) / 8;
    ByteCount out;
    int lastDc[3] = {0, 0, 0};
    int zigzagged[64];
    for (int mcuRow = 0; mcuRow < mcuRows_; ++mcuRow) {
        for (int column = 0; column < mcuColumns_; ++column) {
            const float *mcu = blocks_.get() + (std::size_t(mcuRow) * std::size_t(mcuColumns_) + std::size_t(column)) * 6 * 64;
            int previousDc = 0;
            for (int b = 0; b < 6; ++b) {
                const int component = b < 4 ? 0 : b - 3;
                const int table = b < 4 ? 0 : 1;
                const bool dummy = b < 4 && (column * 2 + b % 2 >= lumaColumns || mcuRow * 2 + b / 2 >= lumaRows);
                if (dummy) {
                    std::fill_n(zigzagged, 64, 0);
                    // A dummy below the picture copies the block before the
                    // row (blkn - 1), one at its right the block beside it.
                    zigzagged[0] = previousDc;
                } else {
                    const float *block = mcu + b * 64;
                    for (int k = 0; k < 64; ++k) {
                        const int at = kZigzag[k];
                        zigzagged[k] = int(std::lrint(block[at] * divisors[table][at]));
                    }
                }
                previousDc = zigzagged[0];
                countBlock(zigzagged, lastDc[component], tables.dc[table], tables.ac[table], out);
            }
        }
    }
    out.finish();
    return kHeaderBytes + out.bytes;
}

} // namespace pixalune

// SPDX-License-Identifier: GPL-3.0-or-later
#include "ScaledJpegDecode.h"

#include "JpegLimits.h"
#include "Memory.h"

#include <cstdio> // jpeglib.h needs FILE
#include <jpeglib.h>

#include <csetjmp>

namespace pixalune {

namespace {

struct PreviewErrorManager {
    jpeg_error_mgr pub;
    std::jmp_buf jump;
    const std::atomic<bool> *abandon;
};

[[noreturn]] void jumpOut(j_common_ptr info) { std::longjmp(reinterpret_cast<PreviewErrorManager *>(info->err)->jump, 1); }
void noMessage(j_common_ptr) {}
void noWarning(j_common_ptr, int) {}

// Between rows and scans: a preview no longer wanted, or a flood of scans
// (the full decoder's own bound), ends the decode.
void watch(j_common_ptr info)
{
    const auto *err = reinterpret_cast<PreviewErrorManager *>(info->err);
    const auto *decompress = reinterpret_cast<j_decompress_ptr>(info);
    if ((err->abandon && err->abandon->load(std::memory_order_relaxed)) || decompress->input_scan_number > kMaxScans)
        jumpOut(info);
}

} // namespace

// The whole libjpeg sequence, its setjmp included; no local of this
// function has a destructor, and what it fills lives in the caller.
bool decodeScaledJpeg(const std::uint8_t *data, std::size_t size, QSize box, const std::atomic<bool> *abandon,
                      PreviewImage &out)
{
    jpeg_decompress_struct info;
    PreviewErrorManager err;
    jpeg_progress_mgr progress;
    info.err = jpeg_std_error(&err.pub);
    err.pub.error_exit = jumpOut;
    err.pub.output_message = noMessage;
    err.pub.emit_message = noWarning;
    err.abandon = abandon;
    if (setjmp(err.jump)) {
        jpeg_destroy_decompress(&info);
        return false;
    }
    jpeg_create_decompress(&info);
    progress.progress_monitor = watch;
    info.progress = &progress;
    jpeg_mem_src(&info, data, static_cast<unsigned long>(size));
    jpeg_read_header(&info, TRUE);
    out.fullSize = QSize(int(info.image_width), int(info.image_height));
    // A claim far beyond what the bytes can carry is refused by the same
    // rule the full decoder keeps, before any work: only for pictures
    // beyond what a decoding is trusted with whatever its bytes.
    const std::uint64_t blocks = std::uint64_t((info.image_width + 7) / 8) * ((info.image_height + 7) / 8);
    const std::uint64_t fullPixels = pixelBytes(info.image_width, info.image_height, 3);
    if ((fullPixels == 0 || fullPixels > kTrustedDecodeBytes) && blocks > kBlocksPerBit * 8 * std::uint64_t(size)) {
        jpeg_destroy_decompress(&info);
        return false;
    }
    info.scale_num = 1;
    info.scale_denom = unsigned(previewScaleDenominator(out.fullSize, box));
    info.out_color_space = JCS_RGB;
    info.dct_method = JDCT_IFAST;
    jpeg_start_decompress(&info);
    out.image = QImage(int(info.output_width), int(info.output_height), QImage::Format_RGB888);
    if (out.image.isNull()) {
        jpeg_destroy_decompress(&info);
        return false;
    }
    while (info.output_scanline < info.output_height) {
        JSAMPROW row = out.image.scanLine(int(info.output_scanline));
        jpeg_read_scanlines(&info, &row, 1);
    }
    jpeg_destroy_decompress(&info);
    return true;
}

int previewScaleDenominator(QSize full, QSize box)
{
    if (full.isEmpty() || box.isEmpty())
        return 1;
    const QSize fitted = full.scaled(box, Qt::KeepAspectRatio).boundedTo(full);
    for (const int denominator : {8, 4, 2})
        if ((full.width() + denominator - 1) / denominator >= fitted.width() &&
            (full.height() + denominator - 1) / denominator >= fitted.height())
            return denominator;
    return 1;
}

} // namespace pixalune

// SPDX-License-Identifier: GPL-3.0-or-later
#include "Picture.h"

#include "ExifOrientation.h"
#include "Failure.h"
#include "SmoothDecode.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

namespace pixalune {

struct Picture::State {
    Kind kind = Kind::None;
    ByteBuffer fileBytes;
    std::size_t fileSize = 0;
    int width = 0;
    int height = 0;

    enum class Decoding { NotYet, Done, Failed };
    Decoding decoding = Decoding::NotYet;
    CodecStatus failure;
    PixelImage pixels;
    int decodeCount = 0;
    std::uint64_t decodeBytes = 0;
    std::uint64_t sampleBytes = 0;
    int components = 0;
    int orientation = 0; // 0 until it is read
    // Declared last, so it goes after the bytes and pixels it stands for.
    std::shared_ptr<const void> companion;
};

Picture Picture::fromJpegFile(ByteBuffer bytes, std::size_t size)
{
    auto state = std::make_shared<State>();
    state->kind = Kind::Jpeg;
    if (size > 0) {
        JpegHeader header;
        readJpegHeader(bytes.get(), size, header).throwIfFailed();
        state->width = header.width;
        state->height = header.height;
        state->components = header.components;
        state->decodeBytes = header.decodeBytes;
        state->sampleBytes = header.sampleBytes;
    }
    state->fileBytes = std::move(bytes);
    state->fileSize = size;
    Picture picture;
    picture.state_ = std::move(state);
    return picture;
}

Picture Picture::fromJpegBytes(const void *data, std::size_t size)
{
    ByteBuffer copy;
    if (size > 0) {
        copy = allocatePixels(size);
        if (!copy)
            throw OutOfResources();
        std::memcpy(copy.get(), data, size);
    }
    return fromJpegFile(std::move(copy), size);
}

Picture Picture::fromImage(const QImage &image)
{
    const QImage rgba = image.convertToFormat(QImage::Format_RGBA8888);
    if (rgba.isNull())
        throw OutOfResources();
    auto state = std::make_shared<State>();
    state->kind = Kind::Raster;
    state->width = rgba.width();
    state->height = rgba.height();
    PixelImage &px = state->pixels;
    px.width = rgba.width();
    px.height = rgba.height();
    px.format = PixelFormat::Rgba;
    px.stride = std::size_t(px.width) * 4;
    px.pixels = allocatePixels(pixelBytes(std::uint64_t(px.width), std::uint64_t(px.height), 4));
    if (!px.pixels)
        throw OutOfResources();
    for (int y = 0; y < px.height; ++y)
        std::memcpy(px.pixels.get() + std::size_t(y) * px.stride, rgba.constScanLine(y), px.stride);
    state->decoding = State::Decoding::Done;
    Picture picture;
    picture.state_ = std::move(state);
    return picture;
}

Picture::Kind Picture::kind() const { return state_ ? state_->kind : Kind::None; }
int Picture::width() const { return state_ ? state_->width : 0; }
int Picture::height() const { return state_ ? state_->height : 0; }
int Picture::decodeCount() const { return state_ ? state_->decodeCount : 0; }
std::size_t Picture::fileBytes() const { return state_ && state_->kind == Kind::Jpeg ? state_->fileSize : 0; }
const std::uint8_t *Picture::fileData() const
{
    return state_ && state_->kind == Kind::Jpeg ? state_->fileBytes.get() : nullptr;
}

CodecStatus Picture::decode(const std::atomic<bool> *abandon) const
{
    if (!state_)
        return {CodecStatus::NoMemory, 0};
    State &s = *state_;
    if (s.decoding == State::Decoding::NotYet) {
        ++s.decodeCount;
        CodecStatus status = decodeJpeg(s.fileBytes.get(), s.fileSize, s.pixels, abandon);
        if (status.kind == CodecStatus::Abandoned) {
            --s.decodeCount;
            return status;
        }
        if (status.ok()) {
            s.decoding = State::Decoding::Done;
        } else {
            s.decoding = State::Decoding::Failed;
            s.failure = status;
        }
    }
    return s.decoding == State::Decoding::Failed ? s.failure : CodecStatus{};
}

bool Picture::hasPixels() const
{
    return state_ && (state_->kind == Kind::Raster || state_->decoding == State::Decoding::Done);
}

CodecStatus Picture::decodeSampled(std::uint8_t *target, int width, int height, std::size_t stride,
                                   const std::atomic<bool> *abandon, RowSkipping skipping, int orientation) const
{
    if (!state_)
        return {CodecStatus::NoMemory, 0};
    return decodeJpegSampled(state_->fileBytes.get(), state_->fileSize, target, width, height, stride, abandon,
                             skipping, orientation);
}

CodecStatus Picture::decodeSmooth(std::uint8_t *target, int width, int height, std::size_t stride,
                                  const std::atomic<bool> *abandon, int orientation) const
{
    if (!state_)
        return {CodecStatus::NoMemory, 0};
    return decodeJpegSmooth(state_->fileBytes.get(), state_->fileSize, target, width, height, stride, abandon,
                            orientation);
}

int Picture::orientation() const
{
    if (!state_ || state_->kind != Kind::Jpeg)
        return kUpright;
    if (state_->orientation == 0)
        state_->orientation = readJpegOrientation(state_->fileBytes.get(), state_->fileSize);
    return state_->orientation;
}

const PixelImage &Picture::pixels() const
{
    if (!state_)
        throw OutOfResources();
    decode().throwIfFailed();
    return state_->pixels;
}

std::uint64_t Picture::memoryNeed() const
{
    if (!state_ || state_->kind != Kind::Jpeg)
        return 0;
    std::uint64_t need = 0;
    if (__builtin_add_overflow(std::uint64_t(state_->fileSize), state_->decodeBytes, &need))
        return UINT64_MAX;
    return need;
}

std::uint64_t Picture::keptNeed(int width, int height) const
{
    if (!state_ || state_->kind != Kind::Jpeg)
        return 0;
    // The picture at the target size (the surface's, shared with the JPEG
    // image object's copy), and the stream held as large as the pixels it
    // compresses, which quality 100 comes near to on a noisy picture.
    const std::uint64_t target = pixelBytes(std::uint64_t(std::max(width, 0)), std::uint64_t(std::max(height, 0)), 3);
    std::uint64_t need = 0;
    if (target > UINT64_MAX / 2 || __builtin_add_overflow(std::uint64_t(state_->fileSize), 2 * target, &need))
        return UINT64_MAX;
    return need;
}

std::uint64_t Picture::conversionNeed(int width, int height, bool smooth) const
{
    if (!state_ || state_->kind != Kind::Jpeg)
        return 0;
    std::uint64_t need = 0;
    if (__builtin_add_overflow(keptNeed(width, height), state_->sampleBytes, &need))
        return UINT64_MAX;
    // The library's rows of a smooth decoding are those of a reduced
    // picture, no more than the sampled decoding's counted above.
    if (smooth &&
        __builtin_add_overflow(
            need, smoothDecodingBytes(state_->width, state_->height, state_->components, width, height), &need))
        return UINT64_MAX;
    return need;
}

void Picture::keepAlongside(std::shared_ptr<const void> companion)
{
    if (state_)
        state_->companion = std::move(companion);
}

const PixelImage *Picture::pixelsOrNull() const noexcept
{
    if (!state_)
        return nullptr;
    try {
        return &pixels();
    } catch (...) {
        return nullptr;
    }
}

QImage imageView(const PixelImage &pixels)
{
    if (!pixels.pixels || pixels.stride > std::size_t(INT32_MAX))
        return {};
    const auto stride = qsizetype(pixels.stride);
    switch (pixels.format) {
    case PixelFormat::Rgb:
        return QImage(pixels.pixels.get(), pixels.width, pixels.height, stride, QImage::Format_RGB888);
    case PixelFormat::Rgba:
        return QImage(pixels.pixels.get(), pixels.width, pixels.height, stride, QImage::Format_RGBA8888);
    case PixelFormat::GrayIndexed: {
        QImage image(pixels.pixels.get(), pixels.width, pixels.height, stride, QImage::Format_Indexed8);
        QList<QRgb> table(256, qRgb(0, 0, 0));
        for (int i = 0; i < pixels.paletteSize; ++i) {
            const auto &c = pixels.palette[std::size_t(i)];
            table[i] = qRgb(c[0], c[1], c[2]);
        }
        image.setColorTable(table);
        return image;
    }
    }
    return {};
}

} // namespace pixalune

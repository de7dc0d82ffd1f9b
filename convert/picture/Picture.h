// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// What the source view holds: a JPEG picture (the file's bytes and its
// header size; pixels decoded at the first drawing and kept) or a raster
// picture (a BMP or an icon, decoded when loaded). Copies share one state,
// so a picture is decoded once however often it is handed around.

#include "JpegCodec.h"

#include <QImage>

#include <memory>

namespace pixalune {

class Picture {
public:
    enum class Kind { None, Jpeg, Raster };

    Picture() = default;

    // Reads the header unless the file is empty; a rejected header throws
    // JpegError. Nothing is decoded.
    static Picture fromJpegFile(ByteBuffer bytes, std::size_t size);
    // The same from bytes held elsewhere (a resource), which are copied.
    static Picture fromJpegBytes(const void *data, std::size_t size);
    static Picture fromImage(const QImage &image);

    Kind kind() const;
    bool isNull() const { return kind() == Kind::None; }
    int width() const;
    int height() const;

    // Decodes on the first call. A failed decoding is remembered: later calls
    // throw the same failure again without another attempt.
    const PixelImage &pixels() const;
    // Decodes now unless done, without raising: the outcome is kept for
    // pixels() as the first drawing would have kept it. An abandoned
    // decoding (see decodeJpeg) keeps nothing and leaves the picture as it was.
    CodecStatus decode(const std::atomic<bool> *abandon = nullptr) const;
    // Whether its pixels are at hand, so drawing it decodes nothing: a
    // raster picture, or a JPEG picture decoded already.
    bool hasPixels() const;
    // A JPEG picture decoded and point-sampled onto a target of packed RGB
    // rows, as decodeJpegSampled() does; the picture keeps no pixels, so
    // the whole picture is never held. Not counted in decodeCount().
    // With an orientation other than 1, turned upright first.
    CodecStatus decodeSampled(std::uint8_t *target, int width, int height, std::size_t stride,
                              const std::atomic<bool> *abandon = nullptr,
                              RowSkipping skipping = RowSkipping::WhereExact, int orientation = 1) const;
    // A JPEG picture decoded and reduced smoothly onto a target of packed
    // RGB rows, as decodeJpegSmooth() does, from the file's bytes whether
    // or not it was decoded whole, so that it comes out the same either
    // way; the picture keeps no pixels. Not counted in decodeCount().
    CodecStatus decodeSmooth(std::uint8_t *target, int width, int height, std::size_t stride,
                             const std::atomic<bool> *abandon = nullptr, int orientation = 1) const;
    // The Exif orientation of a JPEG picture (ExifOrientation.h), read from
    // its bytes on the first call; 1 for the other kinds.
    int orientation() const;
    // The file's bytes that a JPEG picture holds; 0 for the other kinds.
    std::size_t fileBytes() const;
    // Where they lie; null for the other kinds and an empty file.
    const std::uint8_t *fileData() const;
    // What the file's bytes and their decoding hold at most, for a JPEG
    // picture; 0 for the other kinds, which are decoded when loaded.
    std::uint64_t memoryNeed() const;
    // The same for a conversion to width x height: the file's bytes, a
    // sampled decoding, the target's pixels and room for its stream; for a
    // smooth one, the filter's rows besides.
    std::uint64_t conversionNeed(int width, int height, bool smooth = false) const;
    // Of that, what stays while the converted result waits for its turn:
    // the file's bytes, the target's pixels and its stream.
    std::uint64_t keptNeed(int width, int height) const;
    // Something that must live exactly as long as this picture's bytes and
    // pixels, such as the memory reserved for them.
    void keepAlongside(std::shared_ptr<const void> companion);

    // For painting, which must never raise: null when there is nothing to draw.
    const PixelImage *pixelsOrNull() const noexcept;

    // The same for every copy of one loaded picture, and for no other.
    const void *identity() const { return state_.get(); }

    // How many times the file bytes went through the decoder.
    int decodeCount() const;

private:
    struct State;
    std::shared_ptr<State> state_;
};

// A QImage over the pixels, without a copy, for painting; null when Qt
// cannot describe the buffer (a stride beyond int).
QImage imageView(const PixelImage &pixels);

} // namespace pixalune

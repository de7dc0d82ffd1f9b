// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The JPEG image object used as the encoder: a copy of the pixels it was
// given, a quality, and the compressed bytes of one complete JPEG file.

#include "JpegCodec.h"
#include "Surface.h"

#include <utility>

namespace pixalune {

class JpegImage {
public:
    static constexpr int kDefaultQuality = 90;

    int quality() const { return quality_; }
    void setQuality(int quality) { quality_ = quality; }
    // Progressive scans, a limit on the size (JpegEncoding.h); none when
    // made.
    void setEncoding(JpegEncoding encoding) { encoding_ = encoding; }

    // Drops the compressed stream and takes a copy of the surface as it is
    // now, which shares the surface's pixels until the surface is drawn on.
    void assign(const Surface &surface);
    const Surface &pixels() const { return pixels_; }

    // JFIF at the current quality and encoding, floating-point DCT. On a
    // failure the stream stays empty and it is thrown: JpegError from the
    // library, OverByteLimitError for a size no quality keeps within.
    void compress();

    // A stream compressed elsewhere from exactly the pixels this object
    // holds, at its quality: what compress() would make.
    void adoptStream(CompressedBytes stream) { stream_ = std::move(stream); }
    // The stream, given up, for what is added around the encoder's bytes.
    CompressedBytes takeStream() { return std::exchange(stream_, {}); }

    bool hasStream() const { return stream_.size > 0; }
    const std::uint8_t *streamData() const { return stream_.data.get(); }
    std::size_t streamSize() const { return stream_.size; }

private:
    int quality_ = kDefaultQuality;
    JpegEncoding encoding_;
    Surface pixels_;
    CompressedBytes stream_;
};

} // namespace pixalune

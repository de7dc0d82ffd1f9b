// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The drawing surface: packed 8-bit RGB rows, no padding.

#include "Memory.h"

#include <QImage>

namespace pixalune {

class Surface {
public:
    bool isNull() const { return !bits_; }
    int width() const { return width_; }
    int height() const { return height_; }
    std::size_t stride() const { return std::size_t(width_) * 3; }
    std::uint8_t *row(int y) { return bits_.get() + std::size_t(y) * stride(); }
    const std::uint8_t *row(int y) const { return bits_.get() + std::size_t(y) * stride(); }
    const std::uint8_t *bits() const { return bits_.get(); }

    // Makes the surface, white, or gives it a new size (its content is then
    // undefined, the next drawing covers it). A size below 1 or one that does
    // not fit in memory throws OutOfResources and leaves the surface as it was.
    void ensureSize(int width, int height);

    // Makes the surface anew at that size, its content undefined, for a
    // drawing that covers it whole; fails as ensureSize() does.
    void allocate(int width, int height) { reallocate(width, height); }

    // A copy that reuses this surface's buffer when the sizes match.
    void copyFrom(const Surface &other);
    // Trades pixels with a surface of the same size; whoever shows this
    // surface shows the other's pixels from now on.
    void swapPixels(Surface &other) noexcept;

    // A view for painting; valid while the surface is neither resized nor destroyed.
    QImage image() const;

private:
    void reallocate(int width, int height);

    int width_ = 0;
    int height_ = 0;
    ByteBuffer bits_;
};

} // namespace pixalune

// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The drawing surface: packed 8-bit RGB rows, no padding.

#include "Memory.h"

#include <QImage>

#include <memory>

namespace pixalune {

class Surface {
public:
    bool isNull() const { return !bits_; }
    int width() const { return width_; }
    int height() const { return height_; }
    std::size_t stride() const { return std::size_t(width_) * 3; }
    // Writing gives a surface that shares its pixels with a copy pixels of
    // its own first (OutOfResources when they do not fit), so the copy keeps
    // what it was given.
    std::uint8_t *row(int y)
    {
        detach();
        return bits_.get() + std::size_t(y) * stride();
    }
    const std::uint8_t *row(int y) const { return bits_.get() + std::size_t(y) * stride(); }
    const std::uint8_t *bits() const { return bits_.get(); }

    // Makes the surface, white, or gives it a new size (its content is then
    // undefined, the next drawing covers it). A size below 1 or one that does
    // not fit in memory throws OutOfResources and leaves the surface as it was.
    void ensureSize(int width, int height);

    // Makes the surface anew at that size, its content undefined, for a
    // drawing that covers it whole; fails as ensureSize() does.
    void allocate(int width, int height) { reallocate(width, height); }

    // A copy of the other surface as it is now. The two share their pixels
    // until either is written to: a copy that is only read (the JPEG image
    // object's) costs neither the bytes nor the time of a second picture.
    void copyFrom(const Surface &other);
    // Trades pixels with a surface of the same size; whoever shows this
    // surface shows the other's pixels from now on.
    void swapPixels(Surface &other) noexcept;

    // A view for painting; valid while the surface is neither written to,
    // resized nor destroyed.
    QImage image() const;

private:
    void reallocate(int width, int height);
    void detach();

    int width_ = 0;
    int height_ = 0;
    // Shared only between copies, which write to it never while shared.
    std::shared_ptr<std::uint8_t> bits_;
};

} // namespace pixalune

// SPDX-License-Identifier: GPL-3.0-or-later
#include "Surface.h"

#include "Failure.h"

#include <cstring>
#include <new>
#include <utility>

namespace pixalune {

void Surface::reallocate(int width, int height)
{
    if (width < 1 || height < 1)
        throw OutOfResources();
    ByteBuffer fresh = allocatePixels(pixelBytes(std::uint64_t(width), std::uint64_t(height), 3));
    if (!fresh)
        throw OutOfResources();
    std::shared_ptr<std::uint8_t> owned;
    try {
        // Frees the pixels itself when its control block cannot be made.
        owned = std::shared_ptr<std::uint8_t>(fresh.release(), FreeDeleter{});
    } catch (const std::bad_alloc &) {
        throw OutOfResources();
    }
    bits_ = std::move(owned);
    width_ = width;
    height_ = height;
}

void Surface::detach()
{
    if (!bits_ || bits_.use_count() == 1)
        return;
    const std::shared_ptr<std::uint8_t> shared = bits_;
    reallocate(width_, height_);
    std::memcpy(bits_.get(), shared.get(), stride() * std::size_t(height_));
}

void Surface::ensureSize(int width, int height)
{
    if (!isNull() && width == width_ && height == height_)
        return;
    reallocate(width, height);
    std::memset(bits_.get(), 0xFF, stride() * std::size_t(height_));
}

void Surface::copyFrom(const Surface &other)
{
    if (other.isNull()) {
        bits_.reset();
        width_ = height_ = 0;
        return;
    }
    bits_ = other.bits_;
    width_ = other.width_;
    height_ = other.height_;
}

void Surface::swapPixels(Surface &other) noexcept
{
    std::swap(bits_, other.bits_);
    std::swap(width_, other.width_);
    std::swap(height_, other.height_);
}

QImage Surface::image() const
{
    if (isNull())
        return {};
    // A QImage's stride is an int, so very wide surfaces have no view.
    if (stride() > std::size_t(INT32_MAX))
        return {};
    return QImage(bits_.get(), width_, height_, qsizetype(stride()), QImage::Format_RGB888);
}

} // namespace pixalune

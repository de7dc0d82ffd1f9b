// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The size of the baseline file compressRgb() makes of one picture, at any
// quality, counted from one forward transform of its pixels: the colour
// conversion, 2 x 2 chroma sampling, edge padding and floating-point DCT do
// not depend on the quality, only quantising and Huffman coding do, and a
// size needs no bytes written. The arithmetic is libjpeg-turbo's own, step
// for step; a count that differs from the library's file is the caller's
// to find out (QualitySearch.cpp compares the file it writes), so the
// count only ever speeds a search up and never decides the bytes.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>

namespace pixalune {

class BaselineSizes {
public:
    // What holding a width x height picture's transform takes.
    static std::uint64_t bytesFor(int width, int height);

    // Transforms packed RGB rows. False where memory runs out or *abandon
    // turns true; nothing is held then.
    bool transform(const std::uint8_t *rgb, int width, int height, std::size_t stride,
                   const std::atomic<bool> *abandon = nullptr);

    // The whole file's size at quality (1 to 100), as the library makes it
    // with baseline tables.
    std::size_t sizeAt(int quality) const;

private:
    int width_ = 0;
    int height_ = 0;
    int mcuColumns_ = 0;
    int mcuRows_ = 0;
    // Six blocks of 64 transformed samples a 16 x 16 MCU, in the order the
    // scan codes them: four of luma, then Cb and Cr.
    std::unique_ptr<float[]> blocks_;
};

} // namespace pixalune

// SPDX-License-Identifier: GPL-3.0-or-later
#include "QualitySearch.h"

#include "BaselineSizes.h"
#include "Memory.h"

#include <algorithm>
#include <functional>
#include <optional>

namespace pixalune {

namespace {

// The highest quality from top down to 1 whose size, as sizeAt() gives
// it, is at most limit; 0 when none is; nothing when sizeAt() failed.
// sizeAt(top) is known to pass the limit. The range is halved each time,
// from the quality sizes in proportion point to first: on a photo that
// lands within a step or two.
using SizeAt = std::function<std::optional<std::size_t>(int)>;

// A file may be a few bytes smaller at a quality than at the one below it
// (a DC difference that rounds smaller, a 0xFF byte fewer to stuff), so a
// quality above the one the halving found may fit after all: the
// qualities above the next one up are weighed too, as long as their sizes
// stay within a fiftieth (and 16 bytes) of the limit.
std::optional<int> fitsHigherUp(int fits, int top, std::uint64_t limit, const SizeAt &sizeAt)
{
    const std::uint64_t near = limit + limit / 50 + 16;
    for (int q = fits + 2; q <= top; ++q) {
        const std::optional<std::size_t> size = sizeAt(q);
        if (!size)
            return std::nullopt;
        if (*size <= limit)
            fits = q;
        else if (*size > near)
            break;
    }
    return fits;
}

std::optional<int> highestWithin(int top, std::size_t topSize, std::uint64_t limit, const SizeAt &sizeAt)
{
    int fits = 0;   // the highest quality known to fit; 0 for none yet
    int over = top; // the lowest known not to
    std::size_t overSize = topSize;
    bool guessed = false;
    while (over - fits > 1) {
        int middle = fits + (over - fits) / 2;
        if (!guessed && limit < overSize) {
            // The size falls roughly in proportion with the quality below
            // the top; a guess near the answer, then its neighbour, saves
            // most of the halving.
            guessed = true;
            middle = std::clamp(int(std::uint64_t(over) * limit / overSize), fits + 1, over - 1);
        }
        const std::optional<std::size_t> size = sizeAt(middle);
        if (!size)
            return std::nullopt;
        if (*size <= limit) {
            fits = middle;
            // The next quality up settles it at once when the guess was close.
            if (middle + 1 < over) {
                const std::optional<std::size_t> above = sizeAt(middle + 1);
                if (!above)
                    return std::nullopt;
                if (*above > limit)
                    return fitsHigherUp(middle, top, limit, sizeAt);
                fits = middle + 1;
            }
        } else {
            over = middle;
            overSize = *size;
        }
    }
    return fitsHigherUp(fits, top, limit, sizeAt);
}

// The search on sizes the library counts as it compresses: each step
// compresses the picture again, writing nothing.
CodecStatus searchByCompressing(const std::uint8_t *rgb, int width, int height, std::size_t stride, int quality,
                                JpegEncoding encoding, CompressedBytes &out, const std::atomic<bool> *abandon,
                                int *chosen)
{
    CodecStatus status = compressRgb(rgb, width, height, stride, quality, out, abandon, encoding.progressive);
    if (!status.ok() || out.size <= encoding.maxBytes)
        return status;
    const std::size_t topSize = out.size;
    out.data.reset();
    out.size = 0;
    const std::optional<int> found = highestWithin(quality, topSize, encoding.maxBytes, [&](int q) -> std::optional<std::size_t> {
        std::size_t size = 0;
        status = compressedSize(rgb, width, height, stride, q, encoding.progressive, size, abandon);
        return status.ok() ? std::optional(size) : std::nullopt;
    });
    if (!found)
        return status;
    if (*found == 0)
        return {CodecStatus::OverByteLimit, 0};
    if (chosen)
        *chosen = *found;
    return compressRgb(rgb, width, height, stride, *found, out, abandon, encoding.progressive);
}

} // namespace

std::uint64_t encodingWorkBytes(int width, int height, JpegEncoding encoding)
{
    std::uint64_t work = 0;
    if (encoding.progressive) {
        // A block's 64 coefficients take 128 bytes, and 4:2:0 has half as
        // many chroma blocks as luma ones: 3 bytes a pixel, in whole MCUs.
        const std::uint64_t w = (std::uint64_t(std::max(width, 0)) + 15) / 16 * 16;
        const std::uint64_t h = (std::uint64_t(std::max(height, 0)) + 15) / 16 * 16;
        work = pixelBytes(w, h, 3);
    }
    if (encoding.maxBytes > 0 && !encoding.progressive)
        work = BaselineSizes::bytesFor(width, height);
    return work;
}

CodecStatus compressEncoded(const std::uint8_t *rgb, int width, int height, std::size_t stride, int quality,
                            JpegEncoding encoding, CompressedBytes &out, const std::atomic<bool> *abandon,
                            int *chosen)
{
    if (chosen)
        *chosen = quality;
    if (encoding.maxBytes == 0)
        return compressRgb(rgb, width, height, stride, quality, out, abandon, encoding.progressive);
    out.data.reset();
    out.size = 0;
    // A baseline file's sizes are counted from one transform of the pixels;
    // the one chosen is compressed by the library, and a file of another
    // size than counted (a library whose arithmetic differs) puts the
    // search back to the library's own sizes.
    BaselineSizes sizes;
    if (encoding.progressive || width < 1 || height < 1 || width > 65500 || height > 65500 ||
        !sizes.transform(rgb, width, height, stride, abandon)) {
        if (abandon && abandon->load(std::memory_order_relaxed))
            return {CodecStatus::Abandoned, 0};
        return searchByCompressing(rgb, width, height, stride, quality, encoding, out, abandon, chosen);
    }
    const std::size_t topSize = sizes.sizeAt(quality);
    std::optional<int> found = quality;
    if (topSize == 0 || topSize > encoding.maxBytes)
        found = highestWithin(quality, topSize, encoding.maxBytes, [&](int q) -> std::optional<std::size_t> {
            const std::size_t size = sizes.sizeAt(q);
            return size ? std::optional(size) : std::nullopt;
        });
    if (found && *found > 0) {
        const std::size_t counted = *found == quality ? topSize : sizes.sizeAt(*found);
        const CodecStatus status = compressRgb(rgb, width, height, stride, *found, out, abandon, false);
        if (!status.ok() || out.size == counted) {
            if (status.ok() && chosen)
                *chosen = *found;
            return status;
        }
    } else if (found) {
        // None fits by the count: the library's own size at 1 settles it.
        std::size_t lowest = 0;
        const CodecStatus status = compressedSize(rgb, width, height, stride, 1, false, lowest, abandon);
        if (!status.ok())
            return status;
        if (lowest == sizes.sizeAt(1))
            return {CodecStatus::OverByteLimit, 0};
    }
    out.data.reset();
    out.size = 0;
    return searchByCompressing(rgb, width, height, stride, quality, encoding, out, abandon, chosen);
}

} // namespace pixalune

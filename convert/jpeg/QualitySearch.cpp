// SPDX-License-Identifier: GPL-3.0-or-later
#include "QualitySearch.h"

#include "Memory.h"

#include <algorithm>
#include <cmath>

namespace pixalune {

namespace {

// The qualities of one picture weighed against a limit, each by the size
// the library counts as it compresses the picture into nothing: no memory
// for a stream, and about half the time of writing one.
class Weighing {
public:
    Weighing(const std::uint8_t *rgb, int width, int height, std::size_t stride, JpegEncoding encoding,
             const std::atomic<bool> *abandon)
        : rgb_(rgb), width_(width), height_(height), stride_(stride), encoding_(encoding), abandon_(abandon)
    {
    }

    // Whether quality q keeps within the limit; false too on a failure,
    // which failed() then tells. size() is q's size after it.
    bool fits(int q)
    {
        status_ = compressedSize(rgb_, width_, height_, stride_, q, encoding_.progressive, size_, abandon_);
        return status_.ok() && size_ <= encoding_.maxBytes;
    }
    bool failed() const { return !status_.ok(); }
    const CodecStatus &status() const { return status_; }
    std::size_t size() const { return size_; }

private:
    const std::uint8_t *rgb_;
    int width_, height_;
    std::size_t stride_;
    JpegEncoding encoding_;
    const std::atomic<bool> *abandon_;
    CodecStatus status_;
    std::size_t size_ = 0;
};

// A file may be a few bytes smaller at a quality than at the one below it
// (a DC difference that rounds smaller, a 0xFF byte fewer to stuff), so a
// quality above the next one up from the one found may fit after all: the
// qualities above are weighed for as long as the last size stays within a
// fiftieth (and 16 bytes) of the limit. aboveSize is that of fits + 1.
// 0 on a failure.
int fitsHigherUp(int fits, std::size_t aboveSize, int top, std::uint64_t limit, Weighing &weighing)
{
    const std::uint64_t near = limit + limit / 50 + 16;
    for (int q = fits + 2; q <= top && aboveSize <= near; ++q) {
        if (weighing.fits(q))
            fits = q;
        else if (weighing.failed())
            return 0;
        aboveSize = weighing.size();
    }
    return fits;
}

// libjpeg's scale of the standard tables at a quality (jpeg_quality_scaling),
// and the quality of a scale, between 1 and 100.
double tableScale(int q) { return q < 50 ? 5000.0 / q : 200.0 - 2.0 * q; }
int qualityOfScale(double scale) { return int(std::lround(scale >= 100 ? 5000.0 / scale : (200.0 - scale) / 2)); }

// Where the size reaches limit between two qualities: a file's size falls
// about as a power of the tables' scale, so the point is found on a line
// through the logarithms; with no size known below, of a power 0.8.
int guessBetween(int fits, std::size_t fitsSize, int over, std::size_t overSize, std::uint64_t limit)
{
    const double overScale = std::log(tableScale(over));
    double scale = overScale + std::log(double(overSize) / double(limit)) / 0.8;
    if (fits > 0 && fitsSize < overSize) {
        const double fitsScale = std::log(tableScale(fits));
        const double at = std::log(double(overSize) / double(limit)) / std::log(double(overSize) / double(fitsSize));
        scale = overScale + at * (fitsScale - overScale);
    }
    return std::clamp(qualityOfScale(std::exp(scale)), fits + 1, over - 1);
}

// The highest quality below top whose file keeps within limit, top's size
// being topSize, above it; 0 when none does or on a failure. Each step
// weighs the quality the sizes known point to, then its neighbour, and
// halves the range where that has not narrowed it: on a photo that
// settles it in two or three steps.
int highestWithin(int top, std::size_t topSize, std::uint64_t limit, Weighing &weighing)
{
    int fits = 0;   // the highest quality known to fit; 0 for none yet
    std::size_t fitsSize = 0;
    int over = top; // the lowest known not to
    std::size_t overSize = topSize;
    for (int step = 0; over - fits > 1; ++step) {
        const int middle = step < 3 ? guessBetween(fits, fitsSize, over, overSize, limit) : fits + (over - fits) / 2;
        const bool fitsThere = weighing.fits(middle);
        if (weighing.failed())
            return 0;
        (fitsThere ? fits : over) = middle;
        (fitsThere ? fitsSize : overSize) = weighing.size();
        // Its neighbour on the far side settles a close guess at once.
        const int neighbour = fitsThere ? middle + 1 : middle - 1;
        if (neighbour <= fits || neighbour >= over)
            continue;
        const bool fitsNext = weighing.fits(neighbour);
        if (weighing.failed())
            return 0;
        (fitsNext ? fits : over) = neighbour;
        (fitsNext ? fitsSize : overSize) = weighing.size();
    }
    return fitsHigherUp(fits, overSize, top, limit, weighing);
}

} // namespace

std::uint64_t encodingWorkBytes(int width, int height, JpegEncoding encoding)
{
    const std::uint64_t w = (std::uint64_t(std::max(width, 0)) + 15) / 16 * 16;
    const std::uint64_t h = (std::uint64_t(std::max(height, 0)) + 15) / 16 * 16;
    std::uint64_t work = 0;
    // A progressive encoder keeps every block's coefficients: 128 bytes a
    // block, half as many chroma blocks as luma ones in 4:2:0, 3 bytes a
    // pixel in whole MCUs.
    if (encoding.progressive)
        work += pixelBytes(w, h, 3);
    return work;
}

CodecStatus compressEncoded(const std::uint8_t *rgb, int width, int height, std::size_t stride, int quality,
                            JpegEncoding encoding, CompressedBytes &out, const std::atomic<bool> *abandon,
                            int *chosen)
{
    if (chosen)
        *chosen = quality;
    out.data.reset();
    out.size = 0;
    if (encoding.maxBytes == 0)
        return compressRgb(rgb, width, height, stride, quality, out, abandon, encoding.progressive);
    // Only the quality chosen is compressed whole, once: every other one,
    // the asked-for quality too, is only weighed.
    Weighing weighing(rgb, width, height, stride, encoding, abandon);
    int found = quality;
    if (!weighing.fits(quality)) {
        if (weighing.failed())
            return weighing.status();
        found = highestWithin(quality, weighing.size(), encoding.maxBytes, weighing);
        if (weighing.failed())
            return weighing.status();
        if (found == 0)
            return {CodecStatus::OverByteLimit, 0};
    }
    if (chosen)
        *chosen = found;
    return compressRgb(rgb, width, height, stride, found, out, abandon, encoding.progressive);
}

} // namespace pixalune

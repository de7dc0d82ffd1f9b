// SPDX-License-Identifier: GPL-3.0-or-later
#include "SrgbTransform.h"

#include <lcms2.h>

#include <algorithm>
#include <cstring>
#include <vector>
#include <cstdlib>
#include <deque>
#include <mutex>

namespace pixalune {

namespace {

// A gray pixel in a packed RGB row: its red byte, the other two passed over.
constexpr cmsUInt32Number kGrayInRgb = COLORSPACE_SH(PT_GRAY) | EXTRA_SH(2) | CHANNELS_SH(1) | BYTES_SH(1);

// Within one step of every channel on a grid through the cube: a profile
// that differs from sRGB no more than that is sRGB with rounding.
bool nearlyIdentity(cmsHTRANSFORM transform, cmsUInt32Number input)
{
    constexpr int kSteps = 6;
    std::uint8_t in[kSteps * kSteps * kSteps * 3];
    std::uint8_t out[sizeof in];
    int n = 0;
    for (int r = 0; r < kSteps; ++r)
        for (int g = 0; g < kSteps; ++g)
            for (int b = 0; b < kSteps; ++b, ++n) {
                in[3 * n] = std::uint8_t(r * 255 / (kSteps - 1));
                // A gray profile sees only the first byte of each pixel.
                in[3 * n + 1] = input == kGrayInRgb ? in[3 * n] : std::uint8_t(g * 255 / (kSteps - 1));
                in[3 * n + 2] = input == kGrayInRgb ? in[3 * n] : std::uint8_t(b * 255 / (kSteps - 1));
            }
    cmsDoTransform(transform, in, out, cmsUInt32Number(n));
    for (std::size_t i = 0; i < sizeof in; ++i)
        if (std::abs(int(in[i]) - int(out[i])) > 1)
            return false;
    return true;
}

// Little CMS dates a profile when it makes it, which would make the same
// conversion's bytes differ from one run to the next: a fixed date instead.
void fixDate(SegmentBytes &profile)
{
    const std::uint16_t date[6] = {2022, 11, 1, 0, 0, 0};
    for (int i = 0; i < 6; ++i) {
        profile[std::size_t(24 + 2 * i)] = std::uint8_t(date[i] >> 8);
        profile[std::size_t(25 + 2 * i)] = std::uint8_t(date[i]);
    }
}

// No colour of 24 bits: a slot of the table that holds none.
constexpr std::uint32_t kNoColour = 0xFFFFFFFF;

bool hasIccSignature(const SegmentBytes &profile)
{
    return profile.size() >= 40 && profile[36] == 'a' && profile[37] == 'c' && profile[38] == 's' && profile[39] == 'p';
}

} // namespace

ColourProfileError::ColourProfileError() : Failure(QStringLiteral("JPEG 文件中的 ICC 颜色配置文件无法读取，不能转换到 sRGB")) {}

// A transform made once for a profile and kept for the photos after it
// that carry the same one, as a camera's or an editor's do: making it costs
// about what converting a million pixels does. Made with no cache of the
// last colour, so that the decoders on several threads may use one at once.
struct SrgbTransform::Handles {
    cmsContext context = nullptr;
    cmsHTRANSFORM transform = nullptr;
    cmsUInt32Number input = TYPE_RGB_8;
    Verdict verdict = Verdict::None;

    ~Handles()
    {
        if (transform)
            cmsDeleteTransform(transform);
        if (context)
            cmsDeleteContext(context);
    }
};

namespace {

using Handles = std::shared_ptr<const SrgbTransform::Handles>;

// Profiles up to kCachedProfileBytes, the last kCachedTransforms of them.
constexpr std::size_t kCachedTransforms = 8;
constexpr std::size_t kCachedProfileBytes = 1u << 20;

struct Made {
    SegmentBytes profile;
    bool gray = false;
    Handles handles;
};

// Never destroyed, so that no thread meets it gone as the program ends.
struct Cache {
    std::mutex mutex;
    std::deque<Made> made;
};
Cache &cache()
{
    static Cache *const kept = new Cache;
    return *kept;
}

struct Profile {
    cmsHPROFILE handle = nullptr;
    ~Profile()
    {
        if (handle)
            cmsCloseProfile(handle);
    }
};

Handles makeHandles(const SegmentBytes &profile, std::uint32_t space, bool gray)
{
    auto handles = std::make_shared<SrgbTransform::Handles>();
    // A context of its own: what Little CMS reports of this profile (to a
    // handler, silent by default) stays with it.
    handles->context = cmsCreateContext(nullptr, nullptr);
    if (!handles->context)
        throw OutOfResources();
    Profile source{cmsOpenProfileFromMemTHR(handles->context, profile.data(), cmsUInt32Number(profile.size()))};
    if (!source.handle || cmsGetColorSpace(source.handle) != space)
        throw ColourProfileError();
    Profile srgb{cmsCreate_sRGBProfileTHR(handles->context)};
    if (!srgb.handle)
        throw OutOfResources();
    handles->input = gray ? kGrayInRgb : TYPE_RGB_8;
    handles->transform = cmsCreateTransformTHR(handles->context, source.handle, handles->input, srgb.handle,
                                               TYPE_RGB_8, INTENT_PERCEPTUAL, cmsFLAGS_NOCACHE);
    if (!handles->transform)
        throw ColourProfileError();
    handles->verdict = nearlyIdentity(handles->transform, handles->input) ? SrgbTransform::Verdict::Srgb
                                                                          : SrgbTransform::Verdict::Convert;
    return handles;
}

Handles handlesFor(const SegmentBytes &profile, std::uint32_t space, bool gray)
{
    Cache &kept = cache();
    {
        const std::lock_guard lock(kept.mutex);
        for (const Made &made : kept.made)
            if (made.gray == gray && made.profile == profile)
                return made.handles;
    }
    // Made outside the lock: another decoder may make the same meanwhile,
    // which costs it the time and nothing else.
    Handles handles = makeHandles(profile, space, gray);
    if (profile.size() <= kCachedProfileBytes) {
        const std::lock_guard lock(kept.mutex);
        if (kept.made.size() >= kCachedTransforms)
            kept.made.pop_front();
        kept.made.push_back({profile, gray, handles});
    }
    return handles;
}

} // namespace

SrgbTransform::SrgbTransform(const SourceSegments &source)
{
    if (!source.profileMarked || source.cmyk)
        return;
    // Chunks that do not make one profile, and bytes without an ICC
    // header, are no profile at all: what the pixels mean is not known.
    const std::uint32_t space = profileColourSpace(source.profile);
    if (space == 0 || !hasIccSignature(source.profile))
        throw ColourProfileError();
    const bool rgb = space == cmsSigRgbData;
    const bool gray = space == cmsSigGrayData && source.components == 1;
    if (!rgb && !gray)
        return;
    handles_ = handlesFor(source.profile, space, gray);
    verdict_ = handles_->verdict;
}

SrgbTransform::~SrgbTransform() = default;

void SrgbTransform::apply(std::uint8_t *rows, int width, int height, std::size_t stride) const
{
    if (verdict_ != Verdict::Convert || width < 1 || height < 1)
        return;
    // A photo's neighbouring pixels mostly repeat a few colours: what Little
    // CMS made of a colour is kept in a table by the colour, and only the
    // colours not found there go to it, a row's at a time, so every pixel
    // is what Little CMS makes of it, for a fraction of its time.
    constexpr int kSlotBits = 16;
    std::vector<std::uint32_t> colours(std::size_t(1) << kSlotBits, kNoColour);
    std::vector<std::uint32_t> converted(colours.size());
    std::vector<std::uint8_t> missed(std::size_t(width) * 3), made(missed.size());
    std::vector<int> missedAt(static_cast<std::size_t>(width));
    for (int y = 0; y < height; ++y) {
        std::uint8_t *row = rows + std::size_t(y) * stride;
        int misses = 0;
        for (int x = 0; x < width; ++x) {
            std::uint8_t *p = row + std::size_t(x) * 3;
            const std::uint32_t colour = std::uint32_t(p[0]) | std::uint32_t(p[1]) << 8 | std::uint32_t(p[2]) << 16;
            const std::size_t slot = (colour * 2654435761u) >> (32 - kSlotBits);
            if (colours[slot] == colour) {
                const std::uint32_t to = converted[slot];
                p[0] = std::uint8_t(to), p[1] = std::uint8_t(to >> 8), p[2] = std::uint8_t(to >> 16);
            } else {
                std::memcpy(&missed[std::size_t(misses) * 3], p, 3);
                missedAt[std::size_t(misses++)] = x;
            }
        }
        if (misses == 0)
            continue;
        cmsDoTransform(handles_->transform, missed.data(), made.data(), cmsUInt32Number(misses));
        for (int i = 0; i < misses; ++i) {
            const std::uint8_t *from = &missed[std::size_t(i) * 3], *to = &made[std::size_t(i) * 3];
            const std::uint32_t colour = std::uint32_t(from[0]) | std::uint32_t(from[1]) << 8 | std::uint32_t(from[2]) << 16;
            const std::size_t slot = (colour * 2654435761u) >> (32 - kSlotBits);
            colours[slot] = colour;
            converted[slot] = std::uint32_t(to[0]) | std::uint32_t(to[1]) << 8 | std::uint32_t(to[2]) << 16;
            std::memcpy(row + std::size_t(missedAt[std::size_t(i)]) * 3, to, 3);
        }
    }
}

const SegmentBytes &srgbProfile()
{
    static const SegmentBytes bytes = [] {
        SegmentBytes made;
        cmsContext context = cmsCreateContext(nullptr, nullptr);
        cmsHPROFILE profile = context ? cmsCreate_sRGBProfileTHR(context) : nullptr;
        cmsUInt32Number size = 0;
        if (profile) {
            cmsSetProfileVersion(profile, 2.1);
            if (cmsSaveProfileToMem(profile, nullptr, &size) && size > 0) {
                made.resize(size);
                if (!cmsSaveProfileToMem(profile, made.data(), &size) || size < 36)
                    made.clear();
                else
                    fixDate(made);
            }
            cmsCloseProfile(profile);
        }
        if (context)
            cmsDeleteContext(context);
        return made;
    }();
    return bytes;
}

} // namespace pixalune

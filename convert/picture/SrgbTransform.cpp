// SPDX-License-Identifier: GPL-3.0-or-later
#include "SrgbTransform.h"

#include <lcms2.h>

#include <algorithm>
#include <cstdlib>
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

bool hasIccSignature(const SegmentBytes &profile)
{
    return profile.size() >= 40 && profile[36] == 'a' && profile[37] == 'c' && profile[38] == 's' && profile[39] == 'p';
}

} // namespace

ColourProfileError::ColourProfileError() : Failure(QStringLiteral("JPEG 文件中的 ICC 颜色配置文件无法读取，不能转换到 sRGB")) {}

struct SrgbTransform::Handles {
    cmsContext context = nullptr;
    cmsHPROFILE source = nullptr;
    cmsHPROFILE srgb = nullptr;
    cmsHTRANSFORM transform = nullptr;
    cmsUInt32Number input = TYPE_RGB_8;

    ~Handles()
    {
        if (transform)
            cmsDeleteTransform(transform);
        if (srgb)
            cmsCloseProfile(srgb);
        if (source)
            cmsCloseProfile(source);
        if (context)
            cmsDeleteContext(context);
    }
};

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
    auto handles = std::make_unique<Handles>();
    // A context of its own: its errors (Little CMS reports them to a
    // handler, silent by default) stay with this transform, and the
    // decoders on other threads share nothing with it.
    handles->context = cmsCreateContext(nullptr, nullptr);
    if (!handles->context)
        throw OutOfResources();
    handles->source = cmsOpenProfileFromMemTHR(handles->context, source.profile.data(),
                                               cmsUInt32Number(source.profile.size()));
    if (!handles->source || cmsGetColorSpace(handles->source) != space)
        throw ColourProfileError();
    handles->srgb = cmsCreate_sRGBProfileTHR(handles->context);
    if (!handles->srgb)
        throw OutOfResources();
    handles->input = gray ? kGrayInRgb : TYPE_RGB_8;
    handles->transform = cmsCreateTransformTHR(handles->context, handles->source, handles->input, handles->srgb,
                                               TYPE_RGB_8, INTENT_PERCEPTUAL, 0);
    if (!handles->transform)
        throw ColourProfileError();
    verdict_ = nearlyIdentity(handles->transform, handles->input) ? Verdict::Srgb : Verdict::Convert;
    handles_ = std::move(handles);
}

SrgbTransform::~SrgbTransform() = default;

void SrgbTransform::apply(std::uint8_t *rows, int width, int height, std::size_t stride) const
{
    if (verdict_ != Verdict::Convert || width < 1 || height < 1)
        return;
    // In place: each pixel is read whole before its bytes are written, and
    // both formats take three bytes a pixel.
    cmsDoTransformLineStride(handles_->transform, rows, rows, cmsUInt32Number(width), cmsUInt32Number(height),
                             cmsUInt32Number(stride), cmsUInt32Number(stride), 0, 0);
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
                if (!cmsSaveProfileToMem(profile, made.data(), &size))
                    made.clear();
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

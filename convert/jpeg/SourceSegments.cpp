// SPDX-License-Identifier: GPL-3.0-or-later
#include "SourceSegments.h"

#include "LibjpegError.h"

#include <cstdlib>
#include <cstring>
#include <memory>

namespace pixalune {

namespace {

constexpr std::uint8_t kExifId[] = {'E', 'x', 'i', 'f', 0, 0};
constexpr std::uint8_t kIccId[] = {'I', 'C', 'C', '_', 'P', 'R', 'O', 'F', 'I', 'L', 'E', 0};
constexpr std::uint8_t kXmpId[] = "http://ns.adobe.com/xap/1.0/";       // with its zero
constexpr std::uint8_t kXmpExtensionId[] = "http://ns.adobe.com/xmp/extension/";
constexpr std::uint8_t kPhotoshopId[] = "Photoshop 3.0";

template <std::size_t N>
bool startsWith(const jpeg_saved_marker_ptr marker, const std::uint8_t (&id)[N])
{
    return marker->data_length >= N && std::memcmp(marker->data, id, N) == 0;
}

bool keptBesides(const jpeg_saved_marker_ptr marker)
{
    switch (marker->marker) {
    case JPEG_COM:
        return true;
    case JPEG_APP0 + 1:
        return startsWith(marker, kXmpId) || startsWith(marker, kXmpExtensionId);
    case JPEG_APP0 + 13:
        return startsWith(marker, kPhotoshopId);
    default:
        return false;
    }
}

struct FreeProfile {
    void operator()(JOCTET *p) const noexcept { std::free(p); }
};

} // namespace

CodecStatus readSourceSegments(const std::uint8_t *data, std::size_t size, SourceSegments &segments)
{
    segments = {};
    if (!data || size == 0)
        return {};
    jpeg_decompress_struct cinfo;
    JumpingErrorManager err;
    cinfo.err = &err.pub;
    installErrorManager(err);
    // What the profile is assembled into, malloc'd by the library; kept
    // outside the jump so it is freed on every way out.
    std::unique_ptr<JOCTET, FreeProfile> profile;
    if (setjmp(err.jump)) {
        jpeg_destroy_decompress(&cinfo);
        segments = {};
        return libraryFailure(err);
    }
    jpeg_create_decompress(&cinfo);
    jpeg_mem_src(&cinfo, data, static_cast<unsigned long>(size));
    // The library keeps the segments in its own pool, at most the file's
    // own bytes, and frees them with the struct.
    for (const int marker : {JPEG_APP0 + 1, JPEG_APP0 + 2, JPEG_APP0 + 13, JPEG_COM})
        jpeg_save_markers(&cinfo, marker, 0xFFFF);
    jpeg_read_header(&cinfo, TRUE);
    segments.components = cinfo.num_components;
    segments.cmyk = cinfo.jpeg_color_space == JCS_CMYK || cinfo.jpeg_color_space == JCS_YCCK;
    for (jpeg_saved_marker_ptr marker = cinfo.marker_list; marker; marker = marker->next) {
        if (marker->marker == JPEG_APP0 + 1 && startsWith(marker, kExifId)) {
            if (segments.exif.empty())
                segments.exif.assign(marker->data, marker->data + marker->data_length);
        } else if (marker->marker == JPEG_APP0 + 2 && startsWith(marker, kIccId)) {
            segments.profileMarked = true;
        } else if (keptBesides(marker)) {
            segments.others.push_back(
                {int(marker->marker), SegmentBytes(marker->data, marker->data + marker->data_length)});
        }
    }
    if (segments.profileMarked) {
        // The library checks the chunks' numbering and puts each in its
        // place; a numbering that does not hold is a warning, and nothing.
        JOCTET *assembled = nullptr;
        unsigned int length = 0;
        const bool whole = jpeg_read_icc_profile(&cinfo, &assembled, &length);
        profile.reset(assembled);
        if (whole && assembled)
            segments.profile.assign(assembled, assembled + length);
    }
    jpeg_destroy_decompress(&cinfo);
    return {};
}

std::uint32_t profileColourSpace(const SegmentBytes &profile)
{
    if (profile.size() < 128)
        return 0;
    return std::uint32_t(profile[16]) << 24 | std::uint32_t(profile[17]) << 16 | std::uint32_t(profile[18]) << 8 |
           profile[19];
}

} // namespace pixalune

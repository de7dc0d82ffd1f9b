// SPDX-License-Identifier: GPL-3.0-or-later
#include "ExifFixtures.h"

#include <algorithm>

namespace fixtures {

namespace {

void put16(Bytes &out, std::uint32_t value, bool bigEndian)
{
    const auto hi = std::uint8_t(value >> 8 & 0xFF), lo = std::uint8_t(value & 0xFF);
    out.push_back(bigEndian ? hi : lo);
    out.push_back(bigEndian ? lo : hi);
}

void put32(Bytes &out, std::uint32_t value, bool bigEndian)
{
    put16(out, bigEndian ? value >> 16 : value & 0xFFFF, bigEndian);
    put16(out, bigEndian ? value & 0xFFFF : value >> 16, bigEndian);
}

} // namespace

Bytes exifPayload(const ExifRecipe &recipe)
{
    const bool be = recipe.bigEndian;
    Bytes tiff;
    tiff.push_back(be ? 'M' : 'I');
    tiff.push_back(be ? 'M' : 'I');
    put16(tiff, 42, be);
    put32(tiff, recipe.claimedIfdOffset >= 0 ? std::uint32_t(recipe.claimedIfdOffset) : recipe.ifdOffset, be);
    tiff.resize(std::max<std::size_t>(tiff.size(), recipe.ifdOffset), 0);
    put16(tiff, recipe.claimedEntries >= 0 ? std::uint32_t(recipe.claimedEntries) : std::uint32_t(recipe.entries.size()),
          be);
    for (const IfdEntry &entry : recipe.entries) {
        put16(tiff, entry.tag, be);
        put16(tiff, entry.type, be);
        put32(tiff, entry.count, be);
        if (entry.type == 3 && entry.count == 1) {
            put16(tiff, entry.value, be);
            put16(tiff, 0, be);
        } else {
            put32(tiff, entry.value, be);
        }
    }
    put32(tiff, recipe.nextIfd, be);
    Bytes payload(6 + tiff.size(), 0);
    const char exif[] = "Exif"; // and two zero bytes
    std::copy(exif, exif + 4, payload.begin());
    std::copy(tiff.begin(), tiff.end(), payload.begin() + 6);
    return payload;
}

Bytes cameraExif(int orientation, bool bigEndian)
{
    // Make, XResolution and YResolution point at data past the IFD, which
    // nothing here reads; ExifIFD points at a sub-IFD, never followed.
    return exifPayload({.bigEndian = bigEndian,
                        .entries = {{0x010F, 2, 6, 200}, {0x0112, 3, 1, std::uint32_t(orientation)},
                                    {0x011A, 5, 1, 208}, {0x011B, 5, 1, 216}}});
}

Bytes withApp1(const Bytes &jpeg, const Bytes &payload)
{
    Bytes out(jpeg.begin(), jpeg.begin() + 2); // SOI
    const std::size_t length = payload.size() + 2;
    out.push_back(0xFF);
    out.push_back(0xE1);
    out.push_back(std::uint8_t(length >> 8));
    out.push_back(std::uint8_t(length & 0xFF));
    out.insert(out.end(), payload.begin(), payload.end());
    out.insert(out.end(), jpeg.begin() + 2, jpeg.end());
    return out;
}

} // namespace fixtures

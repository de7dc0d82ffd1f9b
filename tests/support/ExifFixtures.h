// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Exif segments made in the test, as cameras write them and as a hostile
// file may: the payload of an APP1 segment, and a JPEG file carrying one.

#include "JpegFixtures.h"

#include <cstdint>
#include <vector>

namespace fixtures {

struct IfdEntry {
    std::uint16_t tag = 0;
    std::uint16_t type = 3; // SHORT
    std::uint32_t count = 1;
    std::uint32_t value = 0; // a SHORT in the first two bytes of the field
};

struct ExifRecipe {
    bool bigEndian = false;
    std::uint32_t ifdOffset = 8; // from the TIFF header, where the IFD is put
    std::int64_t claimedIfdOffset = -1; // what the header says; -1 for ifdOffset
    std::vector<IfdEntry> entries;
    std::uint32_t nextIfd = 0;
    int claimedEntries = -1; // the IFD's count of entries; -1 for the true one
};

// "Exif\0\0", the TIFF header, the IFD where ifdOffset says (padded with
// zeros up to it), then its next-IFD link.
Bytes exifPayload(const ExifRecipe &recipe);
// As a camera writes it: the resolution, the orientation and a link to
// the Exif sub-IFD around it.
Bytes cameraExif(int orientation, bool bigEndian = false);

// The file with an APP1 segment of that payload right after its SOI.
Bytes withApp1(const Bytes &jpeg, const Bytes &payload);

} // namespace fixtures

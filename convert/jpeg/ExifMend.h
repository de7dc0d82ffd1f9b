// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// An Exif segment made true of a converted picture, nothing else changed:
// the thumbnail (IFD1, a picture of the old size and shape) left out and,
// for a picture turned upright, the orientation 1.

#include <cstddef>
#include <cstdint>
#include <vector>

namespace pixalune {

// The payload of an APP1 segment ("Exif\0\0" and a TIFF block) as it goes
// into the output. The first IFD's link to the next becomes 0, so no
// reader finds the thumbnail, and the bytes past everything the first IFD,
// the Exif, GPS and interoperability IFDs and their values take are cut
// off where the thumbnail's IFD and its picture lie wholly after them. With
// upright, the first IFD's orientation (a SHORT) becomes 1. Every read is
// checked against the payload's size and every IFD is visited at most
// once, so a hostile segment gives back what could be mended of it, and a
// payload that is not Exif comes back as it is.
std::vector<std::uint8_t> mendedExif(const std::uint8_t *payload, std::size_t size, bool upright);

} // namespace pixalune

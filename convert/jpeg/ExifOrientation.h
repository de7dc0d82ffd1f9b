// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The orientation a camera records in a JPEG file's Exif segment: how the
// stored picture must be turned or mirrored to stand upright.

#include <cstddef>
#include <cstdint>

namespace pixalune {

// The values of the Exif orientation tag; anything else reads as upright.
//   1 upright            2 mirrored left to right   3 turned half round
//   4 mirrored top to bottom                        5 mirrored along the
//   diagonal from top left (transposed)             6 to be turned a
//   quarter clockwise    7 mirrored along the other diagonal (transversed)
//   8 to be turned a quarter anticlockwise
inline constexpr int kUpright = 1;

// The tag from an APP1 segment's payload (the bytes after its length
// field): "Exif\0\0", then a TIFF header in either byte order and its
// first IFD. Only that IFD is read, never a link out of it, so no offset
// can lead it round in a loop; every read is checked against size. 1 for
// a payload that is not Exif, is cut short, points outside itself, or
// holds no such tag or a value outside 1 to 8.
int exifOrientation(const std::uint8_t *payload, std::size_t size);

// The tag of the first Exif APP1 segment before a JPEG file's first scan;
// 1 when there is none, and for a header libjpeg rejects (decoding reports
// that). Reads the markers again, nothing decoded.
int readJpegOrientation(const std::uint8_t *data, std::size_t size);

} // namespace pixalune

// SPDX-License-Identifier: GPL-3.0-or-later
#include "ExifOrientation.h"

#include "LibjpegError.h"

#include <cstring>

namespace pixalune {

namespace {

constexpr std::uint16_t kOrientationTag = 0x0112;
constexpr std::uint16_t kShortType = 3;
constexpr std::size_t kExifHeader = 6; // "Exif\0\0"
constexpr std::size_t kEntryBytes = 12;

// The TIFF block after the Exif header, read in its own byte order; every
// read outside it gives nothing.
class TiffReader {
public:
    TiffReader(const std::uint8_t *data, std::size_t size) : data_(data), size_(size) {}

    bool bigEndian() const { return bigEndian_; }
    bool readByteOrder()
    {
        if (size_ < 8)
            return false;
        if (data_[0] == 'I' && data_[1] == 'I')
            bigEndian_ = false;
        else if (data_[0] == 'M' && data_[1] == 'M')
            bigEndian_ = true;
        else
            return false;
        std::uint16_t magic = 0;
        return u16(2, magic) && magic == 42;
    }
    bool u16(std::size_t at, std::uint16_t &value) const
    {
        if (at > size_ || size_ - at < 2)
            return false;
        const std::uint8_t *p = data_ + at;
        value = bigEndian_ ? std::uint16_t(p[0] << 8 | p[1]) : std::uint16_t(p[1] << 8 | p[0]);
        return true;
    }
    bool u32(std::size_t at, std::uint32_t &value) const
    {
        std::uint16_t first = 0, second = 0;
        if (!u16(at, first) || !u16(at + 2, second))
            return false;
        value = bigEndian_ ? std::uint32_t(first) << 16 | second : std::uint32_t(second) << 16 | first;
        return true;
    }
    std::size_t size() const { return size_; }

private:
    const std::uint8_t *data_;
    std::size_t size_;
    bool bigEndian_ = false;
};

} // namespace

int exifOrientation(const std::uint8_t *payload, std::size_t size)
{
    if (!payload || size < kExifHeader || std::memcmp(payload, "Exif\0\0", kExifHeader) != 0)
        return kUpright;
    TiffReader tiff(payload + kExifHeader, size - kExifHeader);
    std::uint32_t ifd = 0;
    std::uint16_t entries = 0;
    if (!tiff.readByteOrder() || !tiff.u32(4, ifd) || !tiff.u16(ifd, entries))
        return kUpright;
    // The count is checked against the bytes there are, not trusted.
    const std::size_t first = std::size_t(ifd) + 2;
    if ((tiff.size() - first) / kEntryBytes < entries)
        return kUpright;
    for (std::size_t i = 0; i < entries; ++i) {
        const std::size_t at = first + i * kEntryBytes;
        std::uint16_t tag = 0, type = 0, value = 0;
        std::uint32_t count = 0;
        if (!tiff.u16(at, tag) || tag != kOrientationTag)
            continue;
        // A SHORT fits in the entry itself, in its first two bytes.
        if (!tiff.u16(at + 2, type) || !tiff.u32(at + 4, count) || !tiff.u16(at + 8, value))
            return kUpright;
        if (type != kShortType || count != 1 || value < 1 || value > 8)
            return kUpright;
        return value;
    }
    return kUpright;
}

namespace {

// The libjpeg sequence, its setjmp included; *found stays as it was when
// the header is rejected.
void readMarkers(const std::uint8_t *data, std::size_t size, int *found)
{
    jpeg_decompress_struct cinfo;
    JumpingErrorManager err;
    cinfo.err = &err.pub;
    installErrorManager(err);
    if (setjmp(err.jump)) {
        jpeg_destroy_decompress(&cinfo);
        return;
    }
    jpeg_create_decompress(&cinfo);
    jpeg_mem_src(&cinfo, data, static_cast<unsigned long>(size));
    // The library keeps the segments' bytes in its own pool, at most the
    // file's own bytes, and frees them with the struct.
    jpeg_save_markers(&cinfo, JPEG_APP0 + 1, 0xFFFF);
    jpeg_read_header(&cinfo, TRUE);
    for (jpeg_saved_marker_ptr marker = cinfo.marker_list; marker; marker = marker->next) {
        if (marker->marker != JPEG_APP0 + 1 || marker->data_length < kExifHeader ||
            std::memcmp(marker->data, "Exif\0\0", kExifHeader) != 0)
            continue;
        *found = exifOrientation(marker->data, marker->data_length);
        break;
    }
    jpeg_destroy_decompress(&cinfo);
}

} // namespace

int readJpegOrientation(const std::uint8_t *data, std::size_t size)
{
    int orientation = kUpright;
    if (data && size > 0)
        readMarkers(data, size, &orientation);
    return orientation;
}

} // namespace pixalune

// SPDX-License-Identifier: GPL-3.0-or-later
#include "ExifMend.h"

#include <algorithm>
#include <cstring>

namespace pixalune {

namespace {

constexpr std::size_t kExifHeader = 6; // "Exif\0\0"
constexpr std::size_t kEntryBytes = 12;
constexpr std::uint16_t kOrientationTag = 0x0112;
constexpr std::uint16_t kExifIfdTag = 0x8769;
constexpr std::uint16_t kGpsIfdTag = 0x8825;
constexpr std::uint16_t kInteropIfdTag = 0xA005;
constexpr std::uint16_t kThumbnailOffsetTag = 0x0201;
constexpr std::uint16_t kStripOffsetsTag = 0x0111;
constexpr std::uint16_t kShortType = 3;

// Bytes of one value of each TIFF type; 0 for a type no reader knows.
std::uint64_t typeBytes(std::uint16_t type)
{
    switch (type) {
    case 1: case 2: case 6: case 7: return 1; // BYTE ASCII SBYTE UNDEFINED
    case 3: case 8: return 2;                 // SHORT SSHORT
    case 4: case 9: case 11: case 13: return 4; // LONG SLONG FLOAT IFD
    case 5: case 10: case 12: return 8;       // RATIONAL SRATIONAL DOUBLE
    default: return 0;
    }
}

// The TIFF block, in its own byte order, every access checked.
class Tiff {
public:
    Tiff(std::uint8_t *data, std::size_t size) : data_(data), size_(size) {}

    bool readByteOrder()
    {
        if (size_ < 8 || !(data_[0] == data_[1] && (data_[0] == 'I' || data_[0] == 'M')))
            return false;
        big_ = data_[0] == 'M';
        std::uint16_t magic = 0;
        return u16(2, magic) && magic == 42;
    }
    bool u16(std::uint64_t at, std::uint16_t &value) const
    {
        if (at > size_ || size_ - at < 2)
            return false;
        const std::uint8_t *p = data_ + at;
        value = big_ ? std::uint16_t(p[0] << 8 | p[1]) : std::uint16_t(p[1] << 8 | p[0]);
        return true;
    }
    bool u32(std::uint64_t at, std::uint32_t &value) const
    {
        std::uint16_t a = 0, b = 0;
        if (!u16(at, a) || !u16(at + 2, b))
            return false;
        value = big_ ? std::uint32_t(a) << 16 | b : std::uint32_t(b) << 16 | a;
        return true;
    }
    void put16(std::uint64_t at, std::uint16_t value)
    {
        data_[at] = std::uint8_t(big_ ? value >> 8 : value);
        data_[at + 1] = std::uint8_t(big_ ? value : value >> 8);
    }
    void put32(std::uint64_t at, std::uint32_t value)
    {
        put16(at + (big_ ? 2 : 0), std::uint16_t(value));
        put16(at + (big_ ? 0 : 2), std::uint16_t(value >> 16));
    }
    std::size_t size() const { return size_; }

private:
    std::uint8_t *data_;
    std::size_t size_;
    bool big_ = false;
};

struct Entry {
    std::uint16_t tag = 0, type = 0;
    std::uint32_t count = 0, field = 0;
    std::uint64_t at = 0; // where the entry lies
};

// An IFD's entries, or false where its count passes the bytes there are.
bool entriesOf(const Tiff &tiff, std::uint32_t ifd, std::vector<Entry> &entries, std::uint64_t &end)
{
    std::uint16_t count = 0;
    if (ifd < 8 || !tiff.u16(ifd, count))
        return false;
    const std::uint64_t first = std::uint64_t(ifd) + 2;
    end = first + std::uint64_t(count) * kEntryBytes + 4;
    if (end > tiff.size())
        return false;
    entries.clear();
    for (std::uint16_t i = 0; i < count; ++i) {
        Entry e;
        e.at = first + std::uint64_t(i) * kEntryBytes;
        tiff.u16(e.at, e.tag);
        tiff.u16(e.at + 2, e.type);
        tiff.u32(e.at + 4, e.count);
        tiff.u32(e.at + 8, e.field);
        entries.push_back(e);
    }
    return true;
}

// The end of what an IFD and its values take, following its links to the
// Exif, GPS and interoperability IFDs; false where anything lies outside
// the block or cannot be read, so that nothing is cut.
bool extentOf(const Tiff &tiff, std::uint32_t ifd, std::vector<std::uint32_t> &visited, std::uint64_t &extent)
{
    // Each IFD once, and no more than the four there are: links that lead
    // round, or to many IFDs, end here.
    if (std::find(visited.begin(), visited.end(), ifd) != visited.end())
        return true;
    if (visited.size() >= 4)
        return false;
    visited.push_back(ifd);
    std::vector<Entry> entries;
    std::uint64_t end = 0;
    if (!entriesOf(tiff, ifd, entries, end))
        return false;
    extent = std::max(extent, end);
    for (const Entry &e : entries) {
        const std::uint64_t bytes = typeBytes(e.type) * e.count;
        if (bytes > 4) {
            if (std::uint64_t(e.field) + bytes > tiff.size())
                return false;
            extent = std::max(extent, std::uint64_t(e.field) + bytes);
        }
        if ((e.tag == kExifIfdTag || e.tag == kGpsIfdTag || e.tag == kInteropIfdTag) &&
            !extentOf(tiff, e.field, visited, extent))
            return false;
    }
    return true;
}

// Where the thumbnail's IFD and its picture begin, the first of them; 0
// where they cannot be read.
std::uint64_t thumbnailStart(const Tiff &tiff, std::uint32_t ifd1)
{
    std::vector<Entry> entries;
    std::uint64_t end = 0;
    if (!entriesOf(tiff, ifd1, entries, end))
        return 0;
    std::uint64_t start = ifd1;
    for (const Entry &e : entries) {
        const std::uint64_t bytes = typeBytes(e.type) * e.count;
        // A value beyond four bytes, and the thumbnail's own picture,
        // lie where the field points.
        if (bytes > 4 || e.tag == kThumbnailOffsetTag || e.tag == kStripOffsetsTag)
            start = std::min<std::uint64_t>(start, e.field);
    }
    return start;
}

} // namespace

std::vector<std::uint8_t> mendedExif(const std::uint8_t *payload, std::size_t size, bool upright)
{
    std::vector<std::uint8_t> out(payload, payload + size);
    if (size < kExifHeader || std::memcmp(payload, "Exif\0\0", kExifHeader) != 0)
        return out;
    Tiff tiff(out.data() + kExifHeader, size - kExifHeader);
    std::uint32_t ifd0 = 0;
    std::vector<Entry> entries;
    std::uint64_t end = 0;
    if (!tiff.readByteOrder() || !tiff.u32(4, ifd0) || !entriesOf(tiff, ifd0, entries, end))
        return out;
    if (upright)
        for (const Entry &e : entries)
            if (e.tag == kOrientationTag && e.type == kShortType && e.count == 1)
                tiff.put16(e.at + 8, 1);
    const std::uint64_t link = end - 4;
    std::uint32_t ifd1 = 0;
    tiff.u32(link, ifd1);
    if (ifd1 == 0)
        return out;
    tiff.put32(link, 0);
    // Cut only where the thumbnail provably lies after all that stays.
    std::uint64_t extent = 0;
    std::vector<std::uint32_t> visited;
    const std::uint64_t thumbnail = thumbnailStart(tiff, ifd1);
    if (extentOf(tiff, ifd0, visited, extent) && thumbnail >= extent && extent >= 8)
        out.resize(kExifHeader + extent);
    return out;
}

} // namespace pixalune

// SPDX-License-Identifier: GPL-3.0-or-later
#include "OutputSegments.h"

#include <cstring>
#include <new>

namespace pixalune {

namespace {

constexpr std::size_t kLargestPayload = 65535 - 2;
constexpr std::uint8_t kIccId[] = {'I', 'C', 'C', '_', 'P', 'R', 'O', 'F', 'I', 'L', 'E', 0};

} // namespace

void SegmentList::add(int marker, const std::uint8_t *payload, std::size_t size)
{
    if (size > kLargestPayload)
        return;
    const std::size_t length = size + 2;
    bytes_.insert(bytes_.end(), {0xFF, std::uint8_t(marker), std::uint8_t(length >> 8), std::uint8_t(length)});
    bytes_.insert(bytes_.end(), payload, payload + size);
}

void SegmentList::addProfile(const SegmentBytes &profile)
{
    if (profile.empty() || profile.size() > kLargestProfile)
        return;
    const std::size_t chunks = (profile.size() + kIccChunkBytes - 1) / kIccChunkBytes;
    SegmentBytes chunk;
    for (std::size_t i = 0; i < chunks; ++i) {
        const std::size_t from = i * kIccChunkBytes;
        const std::size_t bytes = std::min(kIccChunkBytes, profile.size() - from);
        chunk.assign(std::begin(kIccId), std::end(kIccId));
        chunk.push_back(std::uint8_t(i + 1));
        chunk.push_back(std::uint8_t(chunks));
        chunk.insert(chunk.end(), profile.begin() + std::ptrdiff_t(from), profile.begin() + std::ptrdiff_t(from + bytes));
        add(0xE2, chunk.data(), chunk.size());
    }
}

bool insertAfterJfif(CompressedBytes &stream, const SegmentList &segments)
{
    const std::uint8_t *s = stream.data.get();
    if (segments.empty())
        return true;
    if (!s || stream.size < 6 || s[0] != 0xFF || s[1] != 0xD8 || s[2] != 0xFF || s[3] != 0xE0)
        return false;
    const std::size_t at = 4 + (std::size_t(s[4]) << 8 | s[5]);
    if (at > stream.size)
        return false;
    const SegmentBytes &extra = segments.bytes();
    ByteBuffer joined = allocatePixels(std::uint64_t(stream.size) + extra.size());
    if (!joined)
        throw std::bad_alloc();
    std::memcpy(joined.get(), s, at);
    std::memcpy(joined.get() + at, extra.data(), extra.size());
    std::memcpy(joined.get() + at + extra.size(), s + at, stream.size - at);
    stream.data = std::move(joined);
    stream.size += extra.size();
    return true;
}

} // namespace pixalune

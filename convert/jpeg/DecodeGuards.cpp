// SPDX-License-Identifier: GPL-3.0-or-later
#include "DecodeGuards.h"

#include "JpegLimits.h"
#include "LibjpegError.h"
#include "Memory.h"

#include <algorithm>
#include <climits>
#include <cstring>

#include <jerror.h>

namespace pixalune {

namespace {

// The source's read position as an offset into the file; past the end the
// memory source hands out a fake EOI of its own, outside our bytes.
std::size_t readOffset(const jpeg_decompress_struct &cinfo, const DecodeWatch &watch)
{
    const auto at = reinterpret_cast<std::uintptr_t>(cinfo.src->next_input_byte);
    const auto begin = reinterpret_cast<std::uintptr_t>(watch.data);
    return at >= begin && at - begin <= watch.size ? std::size_t(at - begin) : watch.size;
}

std::uint64_t bitsFrom(std::size_t from, std::size_t to) { return to > from ? std::uint64_t(to - from) * 8 : 0; }

std::uint64_t componentBlocks(const jpeg_component_info &comp)
{
    return std::uint64_t(comp.width_in_blocks) * comp.height_in_blocks;
}

// The blocks that the scans so far have swept: every earlier scan whole,
// the current one as far as its rows of blocks have come.
std::uint64_t blocksSwept(const jpeg_decompress_struct &cinfo, DecodeWatch &watch)
{
    if (cinfo.input_scan_number != watch.scan) {
        watch.earlierScansBlocks += watch.scanBlocks;
        watch.scan = cinfo.input_scan_number;
        watch.scanBlocks = 0;
        for (int i = 0; i < cinfo.comps_in_scan; ++i)
            watch.scanBlocks += componentBlocks(*cinfo.cur_comp_info[i]);
    }
    const JDIMENSION rows = std::min(cinfo.input_iMCU_row, cinfo.total_iMCU_rows);
    return watch.earlierScansBlocks + watch.scanBlocks * rows / std::max<JDIMENSION>(cinfo.total_iMCU_rows, 1);
}

// The most blocks that scans may sweep on the bits read so far.
std::uint64_t sweepsAllowed(const DecodeWatch &watch, std::uint64_t bitsRead)
{
    return watch.pictureBlocks + kFreeScanWork + kScanWorkPerBit * bitsRead;
}

// libjpeg calls the monitor before each row of blocks it takes in, and
// once for each row it puts out.
void watchRows(j_common_ptr common)
{
    if (!common->is_decompressor)
        return;
    auto *cinfo = reinterpret_cast<j_decompress_ptr>(common);
    auto *watch = reinterpret_cast<DecodeWatch *>(cinfo->progress);
    const std::uint64_t bitsRead = bitsFrom(watch->scanDataStart, readOffset(*cinfo, *watch));
    CodecStatus::Kind refusal = CodecStatus::Ok;
    if (watch->abandon && watch->abandon->load(std::memory_order_relaxed))
        refusal = CodecStatus::Abandoned;
    else if (cinfo->input_scan_number > kMaxScans)
        refusal = CodecStatus::TooManyScans;
    else if (watch->sweepsPaidInBits && blocksSwept(*cinfo, *watch) > sweepsAllowed(*watch, bitsRead))
        refusal = CodecStatus::ClaimExceedsData;
    if (refusal != CodecStatus::Ok)
        refuse(common, refusal);
}

// Where the entropy-coded data that begins at `from` ends: at the first
// marker other than a restart (0xFF 0x00 is a stuffed data byte, a run of
// 0xFF fills before a marker), or at the end of the bytes of a file cut
// inside it.
std::size_t scanDataEnd(const std::uint8_t *data, std::size_t size, std::size_t from)
{
    for (std::size_t at = from; at + 1 < size; ++at) {
        const void *mark = std::memchr(data + at, 0xFF, size - 1 - at);
        if (!mark)
            break;
        at = std::size_t(static_cast<const std::uint8_t *>(mark) - data);
        const std::uint8_t next = data[at + 1];
        const bool restart = next >= JPEG_RST0 && next <= JPEG_RST0 + 7;
        if (next != 0x00 && next != 0xFF && !restart)
            return at;
    }
    return size;
}

// Whether libjpeg takes in every scan before the first row comes out, into
// whole-image coefficients; after the header. A file in one scan ends, for
// the decoder, with its last row.
bool inSeveralScans(const jpeg_decompress_struct &cinfo)
{
    return cinfo.progressive_mode || cinfo.comps_in_scan < cinfo.num_components;
}

std::uint64_t scanBlocks(const jpeg_decompress_struct &cinfo)
{
    std::uint64_t blocks = 0;
    for (int i = 0; i < cinfo.comps_in_scan; ++i)
        blocks += componentBlocks(*cinfo.cur_comp_info[i]);
    return blocks;
}

// What the scans will sweep, read from their headers without decoding:
// the blocks of every scan before the last one counted, and none past scan
// kMaxScans, after which the watch refuses TooManyScans. At the start of
// that last scan the watch has seen at least these sweeps on at most all
// the file's bits, so it would refuse what this count refuses. Up to EOI or
// the end of the bytes; a header libjpeg would reject ends the count there,
// as it would end the decoding.
std::uint64_t sweptBeforeLastScan(const jpeg_decompress_struct &cinfo, const DecodeWatch &watch)
{
    const std::uint8_t *data = watch.data;
    std::uint64_t swept = 0;
    std::uint64_t blocks = scanBlocks(cinfo); // of the scan numbered `scan`
    std::size_t at = watch.scanDataStart;
    for (int scan = 1; scan < kMaxScans;) {
        at = scanDataEnd(data, watch.size, at);
        if (at + 4 > watch.size || data[at + 1] == JPEG_EOI)
            break;
        const std::size_t length = std::size_t(data[at + 2]) << 8 | data[at + 3];
        if (data[at + 1] == 0xDA) { // SOS: count, then its components
            swept += blocks;
            ++scan;
            blocks = 0;
            if (at + 5 > watch.size || at + 5 + 2 * std::size_t(data[at + 4]) > watch.size)
                break;
            const int count = data[at + 4];
            for (int i = 0; i < count; ++i) {
                const jpeg_component_info *comp = nullptr;
                for (int c = 0; c < cinfo.num_components && !comp; ++c)
                    if (cinfo.comp_info[c].component_id == data[at + 5 + 2 * std::size_t(i)])
                        comp = &cinfo.comp_info[c];
                if (!comp)
                    return swept;
                blocks += componentBlocks(*comp);
            }
        }
        at += 2 + std::max<std::size_t>(length, 2);
    }
    return swept;
}

// Whether the bytes can hold the picture that a header claims, for a
// picture beyond kTrustedDecodeBytes (JpegLimits.h tells why these bounds);
// after jpeg_read_header, which leaves the first scan's components in
// cur_comp_info and the source at its data.
bool claimFitsData(const jpeg_decompress_struct &cinfo, const DecodeWatch &watch)
{
    if (watch.pictureBlocks > kBlocksPerBit * bitsFrom(watch.scanDataStart, watch.size))
        return false;
    if (inSeveralScans(cinfo) &&
        sweptBeforeLastScan(cinfo, watch) > sweepsAllowed(watch, bitsFrom(watch.scanDataStart, watch.size)))
        return false;
    if (cinfo.arith_code)
        return true;
    const std::size_t firstScanEnd = scanDataEnd(watch.data, watch.size, watch.scanDataStart);
    return scanBlocks(cinfo) <= kBlocksPerBit * bitsFrom(watch.scanDataStart, firstScanEnd);
}

// What decoding will hold at once: the output pixels and, for a file whose
// components come in several scans, the library's whole-image coefficients.
std::uint64_t coefficientNeeds(const jpeg_decompress_struct &cinfo)
{
    std::uint64_t need = 0;
    if (inSeveralScans(cinfo)) {
        for (int c = 0; c < cinfo.num_components; ++c)
            need += pixelBytes(componentBlocks(cinfo.comp_info[c]), 1, sizeof(JBLOCK));
    }
    return need;
}

} // namespace

// A gray picture is kept as an index a pixel, any other as RGB. At full
// size whatever the output's scale, so that a smooth decoding, which
// scales, is trusted with a file exactly as the others are.
std::uint64_t decodingNeeds(const jpeg_decompress_struct &cinfo)
{
    const std::uint64_t channels = cinfo.num_components == 1 ? 1 : 3;
    const std::uint64_t need = pixelBytes(cinfo.image_width, cinfo.image_height, channels);
    if (need == 0)
        return UINT64_MAX;
    return need + coefficientNeeds(cinfo);
}

// A sampled decoding keeps no picture, only the coefficients of a file in
// several scans and the library's rows of blocks: a generous 64 bytes a
// column for each component covers its sample rows, context included.
std::uint64_t samplingNeeds(const jpeg_decompress_struct &cinfo)
{
    const std::uint64_t rows = pixelBytes(cinfo.output_width, std::uint64_t(cinfo.num_components), 64);
    if (rows == 0)
        return UINT64_MAX;
    return rows + coefficientNeeds(cinfo);
}

void watchDecoding(jpeg_decompress_struct &cinfo, DecodeWatch &watch, const std::uint8_t *data, std::size_t size,
                   const std::atomic<bool> *abandon)
{
    watch.pub.progress_monitor = watchRows;
    watch.data = data;
    watch.size = size;
    watch.abandon = abandon;
    cinfo.progress = &watch.pub;
}

CodecStatus guardBeforeStart(jpeg_decompress_struct &cinfo, DecodeWatch &watch, bool sampled)
{
    watch.scanDataStart = readOffset(cinfo, watch);
    for (int c = 0; c < cinfo.num_components; ++c)
        watch.pictureBlocks += componentBlocks(cinfo.comp_info[c]);

    // Trust is judged by what decoding the whole picture needs, however it
    // is decoded here, so that a file converts alike in a run and in a
    // single save.
    const std::uint64_t fullNeed = decodingNeeds(cinfo);
    const std::uint64_t need = sampled ? samplingNeeds(cinfo) : fullNeed;
    const std::uint64_t budget = availableMemoryFor(need);
    if (need > budget)
        return {CodecStatus::NoMemory, 0};
    const bool trusted = fullNeed <= kTrustedDecodeBytes;
    if (!trusted && !claimFitsData(cinfo, watch))
        return {CodecStatus::ClaimExceedsData, 0};
    watch.sweepsPaidInBits = !trusted || !cinfo.arith_code;
    // A backstop for what the estimate above does not see: the library then
    // refuses its whole-image buffers instead of over-committing memory.
    cinfo.mem->max_memory_to_use = long(std::min<std::uint64_t>(budget, std::uint64_t(LONG_MAX)));
    return {};
}

} // namespace pixalune

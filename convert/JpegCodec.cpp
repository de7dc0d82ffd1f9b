// SPDX-License-Identifier: GPL-3.0-or-later
#include "JpegCodec.h"

#include "Failure.h"
#include "PointSample.h"

#include <algorithm>
#include <climits>
#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <jpeglib.h>
#include <jerror.h>
// The library's own module interfaces: the inverse DCT's method table.
#include <jpegint.h>

namespace pixalune {

void CodecStatus::throwIfFailed() const
{
    switch (kind) {
    case Ok:
        return;
    case Library:
        throw JpegError(code);
    case NoMemory:
    case Abandoned: // only a read-ahead abandons, and it drops what it made
        throw OutOfResources();
    case TooManyScans:
        throw TooManyScansError(kMaxScans);
    case ClaimExceedsData:
        throw ClaimExceedsDataError();
    }
}

namespace {

constexpr int kGrayLevels = 236;

struct JumpingErrorManager {
    jpeg_error_mgr pub;
    std::jmp_buf jump;
    CodecStatus::Kind refusal; // set by a check of ours before it jumps
};

[[noreturn]] void jumpOut(j_common_ptr cinfo)
{
    auto *err = reinterpret_cast<JumpingErrorManager *>(cinfo->err);
    std::longjmp(err->jump, 1);
}

void ignoreMessage(j_common_ptr, int) {}
void ignoreOutput(j_common_ptr) {}

void installErrorManager(JumpingErrorManager &err)
{
    jpeg_std_error(&err.pub);
    err.refusal = CodecStatus::Ok;
    err.pub.error_exit = jumpOut;
    err.pub.emit_message = ignoreMessage;
    err.pub.output_message = ignoreOutput;
}

CodecStatus libraryFailure(const JumpingErrorManager &err)
{
    if (err.refusal != CodecStatus::Ok)
        return {err.refusal, 0};
    return {CodecStatus::Library, err.pub.msg_code};
}

// What one decoding's progress monitor keeps; libjpeg hands back &pub.
struct DecodeWatch {
    jpeg_progress_mgr pub;
    const std::uint8_t *data;
    std::size_t size;
    std::size_t scanDataStart; // where the first scan's entropy-coded data begins
    std::uint64_t pictureBlocks;
    bool sweepsPaidInBits;            // whether the scans' sweeps are held against their bits
    int scan;                         // the scan whose blocks scanBlocks counts
    std::uint64_t scanBlocks;
    std::uint64_t earlierScansBlocks; // swept by the scans before it
    const std::atomic<bool> *abandon; // a read-ahead that no longer wants the picture
    // Where only some columns are taken: for each component, its blocks in a
    // row, 1 for those a taken pixel depends on, and the library's inverse
    // DCT, which only those go through.
    const std::uint8_t *takenBlocks[MAX_COMPONENTS];
    std::size_t blocksInRow[MAX_COMPONENTS];
    inverse_DCT_method_ptr inverseDct[MAX_COMPONENTS];
};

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
void watchDecoding(j_common_ptr common)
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
    if (refusal != CodecStatus::Ok) {
        auto *err = reinterpret_cast<JumpingErrorManager *>(cinfo->err);
        err->refusal = refusal;
        std::longjmp(err->jump, 1);
    }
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
// picture beyond kTrustedDecodeBytes (JpegCodec.h tells why these bounds);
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

std::uint64_t decodingNeeds(const jpeg_decompress_struct &cinfo, int channels)
{
    const std::uint64_t need = pixelBytes(cinfo.output_width, cinfo.output_height, std::uint64_t(channels));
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

// The output every decoding asks for; after the header. True for a CMYK
// or YCCK source, which comes out in four channels to be turned into RGB.
bool configureOutput(jpeg_decompress_struct &cinfo)
{
    cinfo.dct_method = JDCT_FLOAT;
    const bool cmyk = cinfo.jpeg_color_space == JCS_CMYK || cinfo.jpeg_color_space == JCS_YCCK;
    if (cinfo.num_components == 1) {
        cinfo.out_color_space = JCS_GRAYSCALE;
        cinfo.quantize_colors = TRUE;
        cinfo.desired_number_of_colors = kGrayLevels;
        cinfo.dither_mode = JDITHER_FS;
        cinfo.two_pass_quantize = FALSE;
    } else if (cmyk) {
        cinfo.out_color_space = JCS_CMYK;
    } else {
        cinfo.out_color_space = JCS_RGB;
    }
    jpeg_calc_output_dimensions(&cinfo);
    return cmyk;
}

int outputChannels(const jpeg_decompress_struct &cinfo) { return cinfo.num_components == 1 ? 1 : 3; }

std::uint8_t mulDiv255(unsigned a, unsigned b) { return std::uint8_t((a * b + 127) / 255); }

// The output owns a malloc'd buffer that grows by doubling; unlike
// jpeg_mem_dest it never leaves the caller a dangling pointer when the
// library fails half-way.
struct GrowingDestination {
    jpeg_destination_mgr pub;
    CompressedBytes *out;
    std::size_t capacity;
};

void initDestination(j_compress_ptr cinfo)
{
    auto *dest = reinterpret_cast<GrowingDestination *>(cinfo->dest);
    dest->capacity = 64 * 1024;
    dest->out->data.reset(static_cast<std::uint8_t *>(std::malloc(dest->capacity)));
    if (!dest->out->data)
        ERREXIT1(cinfo, JERR_OUT_OF_MEMORY, 0);
    dest->pub.next_output_byte = dest->out->data.get();
    dest->pub.free_in_buffer = dest->capacity;
}

boolean growDestination(j_compress_ptr cinfo)
{
    auto *dest = reinterpret_cast<GrowingDestination *>(cinfo->dest);
    const std::size_t bigger = dest->capacity * 2;
    void *grown = std::realloc(dest->out->data.get(), bigger);
    if (!grown)
        ERREXIT1(cinfo, JERR_OUT_OF_MEMORY, 1);
    (void)dest->out->data.release();
    dest->out->data.reset(static_cast<std::uint8_t *>(grown));
    dest->pub.next_output_byte = dest->out->data.get() + dest->capacity;
    dest->pub.free_in_buffer = bigger - dest->capacity;
    dest->capacity = bigger;
    return TRUE;
}

void termDestination(j_compress_ptr cinfo)
{
    auto *dest = reinterpret_cast<GrowingDestination *>(cinfo->dest);
    dest->out->size = dest->capacity - dest->pub.free_in_buffer;
    // Up to half the doubled buffer is unused; a stream that waits for its
    // turn keeps only its bytes. Shrinking in place cannot fail but may
    // give nothing back.
    if (void *fitted = std::realloc(dest->out->data.get(), std::max<std::size_t>(dest->out->size, 1))) {
        (void)dest->out->data.release();
        dest->out->data.reset(static_cast<std::uint8_t *>(fitted));
    }
}

} // namespace

CodecStatus readJpegHeader(const std::uint8_t *data, std::size_t size, JpegHeader &header)
{
    jpeg_decompress_struct cinfo;
    JumpingErrorManager err;
    cinfo.err = &err.pub;
    installErrorManager(err);
    if (setjmp(err.jump)) {
        jpeg_destroy_decompress(&cinfo);
        return libraryFailure(err);
    }
    jpeg_create_decompress(&cinfo);
    jpeg_mem_src(&cinfo, data, static_cast<unsigned long>(size));
    jpeg_read_header(&cinfo, TRUE);
    header.width = int(cinfo.image_width);
    header.height = int(cinfo.image_height);
    header.components = cinfo.num_components;
    configureOutput(cinfo);
    header.decodeBytes = decodingNeeds(cinfo, outputChannels(cinfo));
    header.sampleBytes = samplingNeeds(cinfo);
    jpeg_destroy_decompress(&cinfo);
    return {};
}

namespace {

// What every decoding does before its first row, the guards against hostile
// files included. Called under its caller's setjmp, so it holds nothing a
// jump would skip. Ok once the library has started decompressing.
CodecStatus startDecoding(jpeg_decompress_struct &cinfo, DecodeWatch &watch, const std::uint8_t *data,
                          std::size_t size, const std::atomic<bool> *abandon, bool sampled)
{
    watch.pub.progress_monitor = watchDecoding;
    watch.data = data;
    watch.size = size;
    watch.abandon = abandon;
    cinfo.progress = &watch.pub;
    jpeg_mem_src(&cinfo, data, static_cast<unsigned long>(size));
    jpeg_read_header(&cinfo, TRUE);
    watch.scanDataStart = readOffset(cinfo, watch);
    for (int c = 0; c < cinfo.num_components; ++c)
        watch.pictureBlocks += componentBlocks(cinfo.comp_info[c]);

    configureOutput(cinfo);
    const std::uint64_t budget = availableMemory();
    // Trust is judged by what decoding the whole picture needs, however it
    // is decoded here, so that a file converts alike in a run and in a
    // single save.
    const std::uint64_t fullNeed = decodingNeeds(cinfo, outputChannels(cinfo));
    if ((sampled ? samplingNeeds(cinfo) : fullNeed) > budget)
        return {CodecStatus::NoMemory, 0};
    // Before jpeg_start_decompress, which makes the whole-image buffers of
    // a progressive file and reads all its scans.
    const bool trusted = fullNeed <= kTrustedDecodeBytes;
    if (!trusted && !claimFitsData(cinfo, watch))
        return {CodecStatus::ClaimExceedsData, 0};
    watch.sweepsPaidInBits = !trusted || !cinfo.arith_code;
    // A backstop for what the estimate above does not see: the library then
    // refuses its whole-image buffers instead of over-committing memory.
    cinfo.mem->max_memory_to_use = long(std::min<std::uint64_t>(budget, std::uint64_t(LONG_MAX)));
    jpeg_start_decompress(&cinfo);
    return {};
}

// Whether jpeg_skip_scanlines() hands out the very rows that reading every
// row would: with libjpeg-turbo 2.1 it does for components that are not
// stretched vertically and for those its fancy upsampling doubles, but
// rows that the plain upsampler repeats (3 or 4 times, or twice beside a
// 4-fold width) come out of a skip as other rows. Floyd-Steinberg carries
// each row's error into the next, and a skipped row would pass none on, so
// a dithered picture never skips. The tests hold each kind to this.
bool skippingIsExact(const jpeg_decompress_struct &cinfo)
{
    if (cinfo.quantize_colors)
        return false;
    for (int c = 0; c < cinfo.num_components; ++c) {
        const jpeg_component_info &comp = cinfo.comp_info[c];
        const int vertical = cinfo.max_v_samp_factor / std::max(comp.v_samp_factor, 1);
        const int horizontal = cinfo.max_h_samp_factor / std::max(comp.h_samp_factor, 1);
        if (vertical == 1)
            continue;
        const bool fancy = vertical == 2 && horizontal <= 2 && comp.downsampled_width > 2;
        if (!fancy)
            return false;
    }
    return true;
}

// The library calls the inverse DCT block by block, with the block's first
// column in its component; a block no taken pixel depends on is left as
// the buffer had it, since nothing taken is made from it.
void inverseDctWhereTaken(j_decompress_ptr cinfo, jpeg_component_info *comp, JCOEFPTR coefficients,
                          JSAMPARRAY output, JDIMENSION column)
{
    const auto *watch = reinterpret_cast<const DecodeWatch *>(cinfo->progress);
    const int c = comp->component_index;
    const std::size_t block = column / JDIMENSION(std::max(comp->DCT_scaled_size, 1));
    if (block < watch->blocksInRow[c] && !watch->takenBlocks[c][block])
        return;
    watch->inverseDct[c](cinfo, comp, coefficients, output, column);
}

// After jpeg_start_decompress, which chooses the library's methods: only
// the blocks that the taken columns come from are transformed. Reducing a
// wide picture to a narrow target leaves most blocks untouched; the rest is
// the same arithmetic on the same coefficients, so every taken pixel is
// the one the full decoding gives. Each colour is made from its own pixel
// alone, but an upsampled component's pixel also from its neighbours on
// either side, which are taken along. Not for the dithering quantiser,
// whose error runs along the row from every pixel into the next.
// columns[x] is the byte offset in an output row of the pixel that target
// column x takes, channels bytes a pixel.
void transformOnlyTakenBlocks(jpeg_decompress_struct &cinfo, DecodeWatch &watch, const std::size_t *columns,
                              int width, std::size_t channels)
{
    if (cinfo.quantize_colors)
        return;
    const auto common = reinterpret_cast<j_common_ptr>(&cinfo);
    for (int c = 0; c < cinfo.num_components; ++c) {
        const jpeg_component_info &comp = cinfo.comp_info[c];
        const int stretch = cinfo.max_h_samp_factor / std::max(comp.h_samp_factor, 1);
        const auto blockWidth = JDIMENSION(std::max(comp.DCT_scaled_size, 1));
        const std::size_t blocks = comp.width_in_blocks;
        auto *taken = static_cast<std::uint8_t *>((*cinfo.mem->alloc_small)(common, JPOOL_IMAGE, blocks));
        std::memset(taken, 0, blocks);
        const JDIMENSION last = std::max<JDIMENSION>(comp.downsampled_width, 1) - 1;
        const int reach = stretch > 1 ? 1 : 0;
        for (int x = 0; x < width; ++x) {
            const auto at = JDIMENSION(columns[x] / channels) / JDIMENSION(stretch);
            const JDIMENSION from = at >= JDIMENSION(reach) ? at - JDIMENSION(reach) : 0;
            const JDIMENSION to = std::min(at + JDIMENSION(reach), last);
            for (JDIMENSION column = from; column <= to; ++column)
                if (column / blockWidth < blocks)
                    taken[column / blockWidth] = 1;
        }
        // Where every block is taken, as at most targets, the library's own
        // method is called directly.
        if (std::find(taken, taken + blocks, 0) == taken + blocks)
            continue;
        watch.takenBlocks[c] = taken;
        watch.blocksInRow[c] = blocks;
        watch.inverseDct[c] = cinfo.idct->inverse_DCT[c];
        cinfo.idct->inverse_DCT[c] = inverseDctWhereTaken;
    }
}

// Adobe writes inverted CMYK, as nearly every such file is: a stored value
// of 255 means no ink, so red is C·K scaled.
void cmykToRgb(const std::uint8_t *in, std::uint8_t *out)
{
    out[0] = mulDiv255(in[0], in[3]);
    out[1] = mulDiv255(in[1], in[3]);
    out[2] = mulDiv255(in[2], in[3]);
}

} // namespace

CodecStatus decodeJpeg(const std::uint8_t *data, std::size_t size, PixelImage &image,
                       const std::atomic<bool> *abandon)
{
    jpeg_decompress_struct cinfo;
    JumpingErrorManager err;
    cinfo.err = &err.pub;
    installErrorManager(err);
    if (setjmp(err.jump)) {
        jpeg_destroy_decompress(&cinfo);
        image.pixels.reset();
        return libraryFailure(err);
    }
    jpeg_create_decompress(&cinfo);
    DecodeWatch watch{};
    const CodecStatus started = startDecoding(cinfo, watch, data, size, abandon, false);
    if (!started.ok()) {
        jpeg_destroy_decompress(&cinfo);
        return started;
    }
    const bool cmyk = cinfo.out_color_space == JCS_CMYK;
    const bool gray = cinfo.num_components == 1;

    image.width = int(cinfo.output_width);
    image.height = int(cinfo.output_height);
    image.format = gray ? PixelFormat::GrayIndexed : PixelFormat::Rgb;
    const int channels = gray ? 1 : 3;
    image.stride = std::size_t(cinfo.output_width) * std::size_t(channels);
    image.pixels = allocatePixels(pixelBytes(cinfo.output_width, cinfo.output_height, std::uint64_t(channels)));
    if (!image.pixels) {
        jpeg_destroy_decompress(&cinfo);
        return {CodecStatus::NoMemory, 0};
    }
    if (gray) {
        image.paletteSize = cinfo.actual_number_of_colors;
        for (int i = 0; i < cinfo.actual_number_of_colors; ++i) {
            const std::uint8_t level = cinfo.colormap[0][i];
            image.palette[std::size_t(i)] = {level, level, level};
        }
    }

    // CMYK rows pass through a library-owned scratch row, freed with the struct.
    JSAMPARRAY cmykRow = cmyk ? (*cinfo.mem->alloc_sarray)(reinterpret_cast<j_common_ptr>(&cinfo), JPOOL_IMAGE,
                                                           cinfo.output_width * 4, 1)
                              : nullptr;
    while (cinfo.output_scanline < cinfo.output_height) {
        std::uint8_t *target = image.pixels.get() + std::size_t(cinfo.output_scanline) * image.stride;
        if (!cmyk) {
            JSAMPROW rows[1] = {target};
            jpeg_read_scanlines(&cinfo, rows, 1);
            continue;
        }
        jpeg_read_scanlines(&cinfo, cmykRow, 1);
        const std::uint8_t *in = cmykRow[0];
        for (JDIMENSION x = 0; x < cinfo.output_width; ++x, in += 4, target += 3)
            cmykToRgb(in, target);
    }
    // No jpeg_finish_decompress: every row is out, and whatever follows the
    // last scan cannot change a pixel, only turn a good picture into an error.
    jpeg_destroy_decompress(&cinfo);
    return {};
}

CodecStatus decodeJpegSampled(const std::uint8_t *data, std::size_t size, std::uint8_t *target, int width,
                              int height, std::size_t stride, const std::atomic<bool> *abandon, RowSkipping skipping)
{
    jpeg_decompress_struct cinfo;
    JumpingErrorManager err;
    cinfo.err = &err.pub;
    installErrorManager(err);
    if (setjmp(err.jump)) {
        jpeg_destroy_decompress(&cinfo);
        return libraryFailure(err);
    }
    jpeg_create_decompress(&cinfo);
    DecodeWatch watch{};
    const CodecStatus started = startDecoding(cinfo, watch, data, size, abandon, true);
    if (!started.ok() || width < 1 || height < 1) {
        jpeg_destroy_decompress(&cinfo);
        return started;
    }
    const bool cmyk = cinfo.out_color_space == JCS_CMYK;
    const bool gray = cinfo.num_components == 1;
    const JDIMENSION sourceWidth = cinfo.output_width;
    const JDIMENSION sourceHeight = cinfo.output_height;
    const std::size_t channels = std::size_t(cinfo.output_components);
    // Library-owned, freed with the struct on every way out.
    const auto common = reinterpret_cast<j_common_ptr>(&cinfo);
    auto *columns = static_cast<std::size_t *>(
        (*cinfo.mem->alloc_large)(common, JPOOL_IMAGE, sizeof(std::size_t) * std::size_t(width)));
    for (int x = 0; x < width; ++x)
        columns[x] = std::size_t(pointSampleIndex(x, sourceWidth, width)) * channels;
    JSAMPARRAY row = (*cinfo.mem->alloc_sarray)(common, JPOOL_IMAGE, sourceWidth * JDIMENSION(channels), 1);
    // Where skipping is not exact, every row up to the last one taken is
    // decoded; rows after it never are.
    const bool maySkip = skipping == RowSkipping::WhereExact && skippingIsExact(cinfo);
    if (skipping == RowSkipping::WhereExact)
        transformOnlyTakenBlocks(cinfo, watch, columns, width, channels);

    for (int y = 0; y < height;) {
        const auto wanted = JDIMENSION(pointSampleIndex(y, sourceHeight, height));
        if (maySkip && cinfo.output_scanline < wanted)
            jpeg_skip_scanlines(&cinfo, wanted - cinfo.output_scanline);
        while (cinfo.output_scanline < wanted)
            jpeg_read_scanlines(&cinfo, row, 1);
        jpeg_read_scanlines(&cinfo, row, 1);
        const std::uint8_t *in = row[0];
        std::uint8_t *out = target + std::size_t(y) * stride;
        if (gray) {
            for (int x = 0; x < width; ++x, out += 3)
                out[0] = out[1] = out[2] = cinfo.colormap[0][in[columns[x]]];
        } else if (cmyk) {
            for (int x = 0; x < width; ++x, out += 3)
                cmykToRgb(in + columns[x], out);
        } else {
            for (int x = 0; x < width; ++x, out += 3) {
                const std::uint8_t *p = in + columns[x];
                out[0] = p[0];
                out[1] = p[1];
                out[2] = p[2];
            }
        }
        // Enlarging takes a source row more than once.
        const std::uint8_t *taken = target + std::size_t(y) * stride;
        for (++y; y < height && JDIMENSION(pointSampleIndex(y, sourceHeight, height)) == wanted; ++y)
            std::memcpy(target + std::size_t(y) * stride, taken, std::size_t(width) * 3);
    }
    // Neither the rows below the last one taken nor what follows them can
    // change a pixel of the target.
    jpeg_destroy_decompress(&cinfo);
    return {};
}

CodecStatus checkEncodableSize(int width, int height)
{
    if (width > JPEG_MAX_DIMENSION || height > JPEG_MAX_DIMENSION)
        return {CodecStatus::Library, JERR_IMAGE_TOO_BIG};
    return {};
}

CodecStatus compressRgb(const std::uint8_t *rgb, int width, int height, std::size_t stride, int quality,
                        CompressedBytes &out, const std::atomic<bool> *abandon)
{
    jpeg_compress_struct cinfo;
    JumpingErrorManager err;
    GrowingDestination dest;
    cinfo.err = &err.pub;
    installErrorManager(err);
    out.data.reset();
    out.size = 0;
    if (setjmp(err.jump)) {
        jpeg_destroy_compress(&cinfo);
        out.data.reset();
        out.size = 0;
        return libraryFailure(err);
    }
    jpeg_create_compress(&cinfo);
    dest.pub.init_destination = initDestination;
    dest.pub.empty_output_buffer = growDestination;
    dest.pub.term_destination = termDestination;
    dest.out = &out;
    dest.capacity = 0;
    cinfo.dest = &dest.pub;

    cinfo.image_width = JDIMENSION(width);
    cinfo.image_height = JDIMENSION(height);
    cinfo.input_components = 3;
    cinfo.in_color_space = JCS_RGB;
    jpeg_set_defaults(&cinfo);
    cinfo.dct_method = JDCT_FLOAT;
    jpeg_set_quality(&cinfo, quality, TRUE);
    jpeg_start_compress(&cinfo, TRUE);
    while (cinfo.next_scanline < cinfo.image_height) {
        if (abandon && abandon->load(std::memory_order_relaxed)) {
            jpeg_destroy_compress(&cinfo);
            out.data.reset();
            out.size = 0;
            return {CodecStatus::Abandoned, 0};
        }
        JSAMPROW rows[1] = {const_cast<JSAMPLE *>(rgb + std::size_t(cinfo.next_scanline) * stride)};
        jpeg_write_scanlines(&cinfo, rows, 1);
    }
    jpeg_finish_compress(&cinfo);
    jpeg_destroy_compress(&cinfo);
    return {};
}

} // namespace pixalune

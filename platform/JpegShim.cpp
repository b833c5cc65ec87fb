// setjmp/longjmp live only in this file. Every function keeps its libjpeg
// objects in plain structs, so a longjmp skips no destructor, and frees them
// on both the normal and the error path.
#include "JpegShim.h"

#include <algorithm>
#include <cmath>
#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <jerror.h>
#include <jpeglib.h>

namespace {

// More than a slide ever needs; a stream that would make libjpeg hold more
// (a huge progressive picture) fails with libjpeg's own error instead.
constexpr long kMaxDecoderMemory = 512L * 1024 * 1024;
// Rows handed to jpeg_write_scanlines at once.
constexpr int kEncodeBatchRows = 16;
// First guess of the encoded size, grown by doubling: the larger of a
// floor and half a byte per pixel, more than quality 90 usually needs, so a
// large picture is not copied while it grows (unused pages cost nothing).
constexpr size_t kInitialOutputBytes = 64 * 1024;
constexpr int kOutputPixelsPerByte = 2;

struct ErrorManager {
    jpeg_error_mgr pub;
    std::jmp_buf jump;
};

[[noreturn]] void ErrorExit(j_common_ptr cinfo) {
    // msg_code is already set by the library's ERREXIT macros.
    std::longjmp(reinterpret_cast<ErrorManager*>(cinfo->err)->jump, 1);
}

// Warnings are ignored: corrupt but decodable data is drawn as decoded.
void IgnoreMessage(j_common_ptr, int) {}
void IgnoreOutput(j_common_ptr) {}

void InitErrors(ErrorManager& err) {
    jpeg_std_error(&err.pub);
    err.pub.error_exit = ErrorExit;
    err.pub.emit_message = IgnoreMessage;
    err.pub.output_message = IgnoreOutput;
}

int ErrorCode(const ErrorManager& err) {
    // A fatal error always carries a code; keep 0 for success only.
    return err.pub.msg_code != 0 ? err.pub.msg_code : JERR_UNKNOWN_MARKER;
}

// libjpeg turns CMYK and YCCK streams into CMYK only, never into RGB, so
// those are decoded as CMYK and ReadRows makes RGB of each row. Others keep
// libjpeg's default output (grey or RGB) unless `rgb` asks for RGB.
void ChooseOutputColours(j_decompress_ptr cinfo, bool rgb) {
    if (cinfo->jpeg_color_space == JCS_CMYK || cinfo->jpeg_color_space == JCS_YCCK) cinfo->out_color_space = JCS_CMYK;
    else if (rgb) cinfo->out_color_space = JCS_RGB;
}

// Samples per pixel of the rows ReadRows hands out.
int RowComponents(j_decompress_ptr cinfo) {
    return cinfo->out_color_space == JCS_CMYK ? 3 : cinfo->output_components;
}

// x * y / 255, rounded, for 8-bit x and y.
inline JSAMPLE Product(int x, int y) {
    const int t = x * y + 128;
    return static_cast<JSAMPLE>((t + (t >> 8)) >> 8);
}

// Turns a row of CMYK pixels into RGB in place (the RGB row is shorter):
// each channel is what its ink and the black ink leave of white. Adobe's
// programs store every ink inverted (255 is none) and mark such a stream
// with their APP14 marker, which is how it is told apart.
void CmykRowToRgb(JSAMPROW row, JDIMENSION width, bool inverted) {
    for (JDIMENSION x = 0; x < width; ++x) {
        int c = row[4 * x], m = row[4 * x + 1], y = row[4 * x + 2], k = row[4 * x + 3];
        if (!inverted) {
            c = 255 - c;
            m = 255 - m;
            y = 255 - y;
            k = 255 - k;
        }
        row[3 * x] = Product(c, k);
        row[3 * x + 1] = Product(m, k);
        row[3 * x + 2] = Product(y, k);
    }
}

// jpeg_read_scanlines, with CMYK rows made RGB.
int ReadRows(j_decompress_ptr cinfo, JSAMPARRAY rows, int count) {
    const JDIMENSION got = jpeg_read_scanlines(cinfo, rows, static_cast<JDIMENSION>(count));
    if (cinfo->out_color_space == JCS_CMYK)
        for (JDIMENSION i = 0; i < got; ++i) CmykRowToRgb(rows[i], cinfo->output_width, cinfo->saw_Adobe_marker);
    return static_cast<int>(got);
}

// Reads and hands out rows, skipping those the sink does not want where
// libjpeg can do so without changing the rows that are read.
void DecodeLoop(j_decompress_ptr cinfo, const JpegDecodeOptions& options, JpegRowSink& sink) {
    const int components = RowComponents(cinfo);
    const int batch = cinfo->rec_outbuf_height;
    JSAMPARRAY rows = (*cinfo->mem->alloc_sarray)(reinterpret_cast<j_common_ptr>(cinfo), JPOOL_IMAGE,
                                                  cinfo->output_width * cinfo->output_components, batch);
    const int height = static_cast<int>(cinfo->output_height);
    // Dithering carries error from row to row, so a quantised picture reads every row.
    const bool canSkip = options.skipUnused && !cinfo->quantize_colors;
    int next = sink.NextRow();
    while (next < height) {
        const int first = static_cast<int>(cinfo->output_scanline);
        if (canSkip && next > first) {
            jpeg_skip_scanlines(cinfo, static_cast<JDIMENSION>(next - first));
            continue;
        }
        const int got = ReadRows(cinfo, rows, batch);
        if (got == 0) break;  // only when a sink asks for a row already passed
        for (int i = 0; i < got && next < height; ++i) {
            if (first + i != next) continue;
            sink.Row(rows[i], components, cinfo->colormap);
            next = sink.NextRow();
        }
    }
}

struct MemoryDestination {
    jpeg_destination_mgr pub;
    uint8_t* data;
    size_t capacity;
};

void InitDestination(j_compress_ptr) {}

boolean GrowDestination(j_compress_ptr cinfo) {
    auto* dest = reinterpret_cast<MemoryDestination*>(cinfo->dest);
    const size_t used = dest->capacity;
    auto* bigger = static_cast<uint8_t*>(std::realloc(dest->data, used * 2));
    if (!bigger) ERREXIT1(cinfo, JERR_OUT_OF_MEMORY, 0);
    dest->data = bigger;
    dest->capacity = used * 2;
    dest->pub.next_output_byte = bigger + used;
    dest->pub.free_in_buffer = used;
    return TRUE;
}

void TermDestination(j_compress_ptr) {}

void WriteRows(j_compress_ptr cinfo, JpegRowSource& source) {
    JSAMPROW rows[kEncodeBatchRows];
    while (cinfo->next_scanline < cinfo->image_height) {
        const int first = static_cast<int>(cinfo->next_scanline);
        const int n = static_cast<int>(
            std::min<JDIMENSION>(kEncodeBatchRows, cinfo->image_height - cinfo->next_scanline));
        for (int i = 0; i < n; ++i) rows[i] = const_cast<JSAMPROW>(source.Row(first + i));
        jpeg_write_scanlines(cinfo, rows, static_cast<JDIMENSION>(n));
    }
}


void TakeOutput(const MemoryDestination& dest, JpegBuffer* out) {
    out->data = dest.data;
    out->size = dest.capacity - dest.pub.free_in_buffer;
}

size_t FirstOutputGuess(int width, int height) {
    return std::max(kInitialOutputBytes, static_cast<size_t>(int64_t{width} * height / kOutputPixelsPerByte));
}

bool AllocateDestination(MemoryDestination& dest, int width, int height) {
    dest.capacity = FirstOutputGuess(width, height);
    dest.data = static_cast<uint8_t*>(std::malloc(dest.capacity));
    return dest.data != nullptr;
}

// Grows a buffer allocated before the picture's size was known to the first
// guess for that size. Like GrowDestination it changes the buffer only
// through `dest`, so the function holding the setjmp frees what is held.
void ReserveDestination(j_common_ptr cinfo, MemoryDestination* dest, int width, int height) {
    const size_t wanted = FirstOutputGuess(width, height);
    if (wanted <= dest->capacity) return;
    auto* bigger = static_cast<uint8_t*>(std::realloc(dest->data, wanted));
    if (!bigger) ERREXIT1(cinfo, JERR_OUT_OF_MEMORY, 0);
    dest->data = bigger;
    dest->capacity = wanted;
}

void StartEncoder(j_compress_ptr cinfo, MemoryDestination& dest, int width, int height, int quality,
                  bool fullChroma = false) {
    jpeg_create_compress(cinfo);
    dest.pub.next_output_byte = dest.data;
    dest.pub.free_in_buffer = dest.capacity;
    dest.pub.init_destination = InitDestination;
    dest.pub.empty_output_buffer = GrowDestination;
    dest.pub.term_destination = TermDestination;
    cinfo->dest = &dest.pub;
    cinfo->image_width = static_cast<JDIMENSION>(width);
    cinfo->image_height = static_cast<JDIMENSION>(height);
    cinfo->input_components = 3;
    cinfo->in_color_space = JCS_RGB;
    jpeg_set_defaults(cinfo);
    jpeg_set_quality(cinfo, quality, TRUE);
    if (fullChroma) cinfo->comp_info[0].h_samp_factor = cinfo->comp_info[0].v_samp_factor = 1;
    jpeg_start_compress(cinfo, TRUE);
}

// Starts a full-size decode with the default settings; grayscale streams are
// quantised to `grayscaleColors` colours when that is not 0. Read its rows
// with ReadRows.
void StartDecoder(j_decompress_ptr cinfo, const uint8_t* data, size_t size, int grayscaleColors, int scaleNum = 8) {
    jpeg_create_decompress(cinfo);
    cinfo->mem->max_memory_to_use = kMaxDecoderMemory;
    jpeg_mem_src(cinfo, data, static_cast<unsigned long>(size));
    jpeg_read_header(cinfo, TRUE);
    ChooseOutputColours(cinfo, false);
    cinfo->scale_num = static_cast<unsigned>(scaleNum);
    cinfo->scale_denom = 8;
    if (grayscaleColors > 0 && cinfo->jpeg_color_space == JCS_GRAYSCALE) {
        cinfo->quantize_colors = TRUE;
        cinfo->desired_number_of_colors = grayscaleColors;
    }
    jpeg_start_decompress(cinfo);
}

// Hands out source rows in increasing order from the decoder's batches,
// skipping rows nobody asks for where that cannot change the others.
struct SourceRows {
    j_decompress_ptr cinfo;
    JSAMPARRAY batch;
    int first = 0;  // scanline of batch[0]
    int count = 0;  // rows held in batch
    bool canSkip;

    SourceRows(j_decompress_ptr info, bool skipUnused)
        : cinfo(info),
          batch((*info->mem->alloc_sarray)(reinterpret_cast<j_common_ptr>(info), JPOOL_IMAGE,
                                           info->output_width * info->output_components, info->rec_outbuf_height)),
          // Dithering carries error from row to row, so a quantised picture reads every row.
          canSkip(skipUnused && !info->quantize_colors) {}

    // Row `y`, which is never before the row asked for last.
    const JSAMPLE* Get(int y) {
        while (y >= first + count) {
            const int next = static_cast<int>(cinfo->output_scanline);
            if (canSkip && y > next) jpeg_skip_scanlines(cinfo, static_cast<JDIMENSION>(y - next));
            first = static_cast<int>(cinfo->output_scanline);
            count = ReadRows(cinfo, batch, cinfo->rec_outbuf_height);
            if (count == 0) ERREXIT(cinfo, JERR_BAD_STATE);  // cannot happen with a buffered source
        }
        return batch[y - first];
    }
};

// Target columns whose source pixels follow each other in the source row:
// their bytes are copied together.
struct ColumnRun {
    int source;  // sample offset of the first source pixel
    int bytes;   // three per pixel
};

// One target row from one source row: the pixel of each target column's
// source column, three-sample pixels as they are, one-sample pixels (grey,
// or a grey palette index) through `levels` to grey RGB. (Layouts libjpeg
// cannot decode as grey, RGB or CMYK give their first sample as grey.)
//
// Copies are wider than a pixel and may spill up to kCopySpill bytes past
// it, which the next copy overwrites (`dst` has that much spare room); only
// copies whose source bytes stay inside the row are made wide.
struct RowMapper {
    static constexpr int kCopySpill = 7;
    const int* offsets;  // sample offset of each target column's source pixel
    int width;
    int components;
    int wideColumns;  // columns copied four bytes at a time, from the left
    const ColumnRun* runs;  // when not null, three-sample rows are copied by runs
    int runCount;
    int wideRuns;  // runs copied eight bytes at a time, from the left
    const JSAMPLE* levels;

    void Map(const JSAMPLE* src, JSAMPLE* dst) const {
        if (components != 3) {
            for (int x = 0; x < width; ++x, dst += 3) dst[0] = dst[1] = dst[2] = levels[src[offsets[x]]];
        } else if (runs) {
            int i = 0;
            for (; i < wideRuns; dst += runs[i++].bytes)
                for (int k = 0; k < runs[i].bytes; k += 8) std::memcpy(dst + k, src + runs[i].source + k, 8);
            for (; i < runCount; dst += runs[i++].bytes) std::memcpy(dst, src + runs[i].source, runs[i].bytes);
        } else {
            int x = 0;
            for (; x < wideColumns; ++x, dst += 3) std::memcpy(dst, src + offsets[x], 4);
            for (; x < width; ++x, dst += 3) std::memcpy(dst, src + offsets[x], 3);
        }
    }
};

// Copying by runs pays once the runs are this long on average (enlarging);
// shorter ones are copied pixel by pixel.
constexpr int kMinAverageRun = 3;

// Groups the columns into runs and keeps them when they are long enough.
void SetUpRuns(j_decompress_ptr dinfo, RowMapper& m, int rowBytes) {
    auto* runs = static_cast<ColumnRun*>((*dinfo->mem->alloc_large)(reinterpret_cast<j_common_ptr>(dinfo), JPOOL_IMAGE,
                                                                   sizeof(ColumnRun) * static_cast<size_t>(m.width)));
    int count = 0;
    for (int x = 0; x < m.width; ++x) {
        if (count > 0 && runs[count - 1].source + runs[count - 1].bytes == m.offsets[x]) runs[count - 1].bytes += 3;
        else runs[count++] = ColumnRun{m.offsets[x], 3};
    }
    if (count * kMinAverageRun > m.width) return;
    m.runs = runs;
    m.runCount = count;
    while (m.wideRuns < count && runs[m.wideRuns].source + (runs[m.wideRuns].bytes + 7) / 8 * 8 <= rowBytes)
        ++m.wideRuns;
}

RowMapper MakeRowMapper(j_decompress_ptr dinfo, int width) {
    const auto pool = reinterpret_cast<j_common_ptr>(dinfo);
    const int64_t sw = dinfo->output_width;
    const int components = RowComponents(dinfo);
    const int rowBytes = static_cast<int>(sw) * components;
    RowMapper m{};
    m.width = width;
    m.components = components;
    auto* offsets = static_cast<int*>((*dinfo->mem->alloc_large)(pool, JPOOL_IMAGE, sizeof(int) * static_cast<size_t>(width)));
    for (int x = 0; x < width; ++x) offsets[x] = static_cast<int>(x * sw / width) * components;
    m.offsets = offsets;
    while (m.wideColumns < width && offsets[m.wideColumns] + 4 <= rowBytes) ++m.wideColumns;

    if (components == 3) SetUpRuns(dinfo, m, rowBytes);
    // Only grayscale streams are quantised, so a palette has one grey row.
    auto* levels = static_cast<JSAMPLE*>((*dinfo->mem->alloc_small)(pool, JPOOL_IMAGE, 256));
    for (int v = 0; v < 256; ++v)
        levels[v] = dinfo->colormap && v < dinfo->actual_number_of_colors ? dinfo->colormap[0][v] : static_cast<JSAMPLE>(v);
    m.levels = levels;
    return m;
}

// Decodes, stretches and encodes row by row. A run of target rows taking the
// same source row reuses the row made for the first of them.
void StretchRows(j_decompress_ptr dinfo, j_compress_ptr cinfo, bool skipUnused) {
    const int64_t sh = dinfo->output_height;
    const int width = static_cast<int>(cinfo->image_width), height = static_cast<int>(cinfo->image_height);
    const RowMapper mapper = MakeRowMapper(dinfo, width);
    JSAMPROW row = (*dinfo->mem->alloc_sarray)(reinterpret_cast<j_common_ptr>(dinfo), JPOOL_IMAGE,
                                               static_cast<JDIMENSION>(width) * 3 + RowMapper::kCopySpill, 1)[0];
    SourceRows source(dinfo, skipUnused);
    int mapped = -1;  // the source row `row` holds
    for (int y = 0; y < height; ++y) {
        const int sy = static_cast<int>(y * sh / height);
        if (sy != mapped) {
            mapper.Map(source.Get(sy), row);
            mapped = sy;
        }
        jpeg_write_scanlines(cinfo, &row, 1);
    }
}

}  // namespace

int JpegReadHeaderInfo(const uint8_t* data, size_t size, JpegHeaderInfo* info) {
    jpeg_decompress_struct cinfo{};
    ErrorManager err;
    InitErrors(err);
    cinfo.err = &err.pub;
    if (setjmp(err.jump)) {
        jpeg_destroy_decompress(&cinfo);
        return ErrorCode(err);
    }
    jpeg_create_decompress(&cinfo);
    jpeg_mem_src(&cinfo, data, static_cast<unsigned long>(size));
    jpeg_read_header(&cinfo, TRUE);
    info->width = static_cast<int>(cinfo.image_width);
    info->height = static_cast<int>(cinfo.image_height);
    info->grayscale = cinfo.jpeg_color_space == JCS_GRAYSCALE;
    info->progressive = cinfo.progressive_mode != 0;
    jpeg_destroy_decompress(&cinfo);
    return 0;
}

int JpegDecodeRows(const uint8_t* data, size_t size, const JpegDecodeOptions& options, JpegRowSink& sink) {
    jpeg_decompress_struct cinfo{};
    ErrorManager err;
    InitErrors(err);
    cinfo.err = &err.pub;
    if (setjmp(err.jump)) {
        jpeg_destroy_decompress(&cinfo);
        return ErrorCode(err);
    }
    StartDecoder(&cinfo, data, size, options.quantize ? options.quantizeColors : 0, options.scaleNum);
    DecodeLoop(&cinfo, options, sink);
    // Rows after the last one wanted change nothing drawn: stop there
    // (destroying also aborts the decompression).
    jpeg_destroy_decompress(&cinfo);
    return 0;
}

int JpegEncodeRgb(int width, int height, int quality, JpegRowSource& source, JpegBuffer* out, bool fullChroma) {
    jpeg_compress_struct cinfo{};
    ErrorManager err;
    MemoryDestination dest{};
    InitErrors(err);
    cinfo.err = &err.pub;
    // Allocated before setjmp so the error path sees the buffer libjpeg last grew.
    if (!AllocateDestination(dest, width, height)) return JERR_OUT_OF_MEMORY;
    if (setjmp(err.jump)) {
        jpeg_destroy_compress(&cinfo);
        std::free(dest.data);
        return ErrorCode(err);
    }
    StartEncoder(&cinfo, dest, width, height, quality, fullChroma);
    WriteRows(&cinfo, source);
    jpeg_finish_compress(&cinfo);
    TakeOutput(dest, out);
    jpeg_destroy_compress(&cinfo);
    return 0;
}

int JpegStretchRecode(const uint8_t* data, size_t size, const JpegStretchOptions& options, JpegBuffer* out) {
    jpeg_decompress_struct dinfo{};
    jpeg_compress_struct cinfo{};
    ErrorManager err;
    MemoryDestination dest{};
    InitErrors(err);
    dinfo.err = &err.pub;
    cinfo.err = &err.pub;
    const bool empty = options.width <= 0 || options.height <= 0;
    if (!empty && !AllocateDestination(dest, options.width, options.height)) return JERR_OUT_OF_MEMORY;
    if (setjmp(err.jump)) {
        jpeg_destroy_compress(&cinfo);
        jpeg_destroy_decompress(&dinfo);
        std::free(dest.data);
        return ErrorCode(err);
    }
    StartDecoder(&dinfo, data, size, options.grayscaleColors);
    if (!empty) {
        StartEncoder(&cinfo, dest, options.width, options.height, options.quality);
        StretchRows(&dinfo, &cinfo, options.skipUnused);
        jpeg_finish_compress(&cinfo);
        TakeOutput(dest, out);
        jpeg_destroy_compress(&cinfo);
    }
    // Source rows after the last one used change nothing: stop there.
    jpeg_destroy_decompress(&dinfo);
    return 0;
}

namespace {

// Sets the decode scale JpegFitDecodeScale chooses and the output size it gives.
void ChooseDecodeScale(j_decompress_ptr dinfo, int tw, int th, int margin) {
    dinfo->scale_num = static_cast<unsigned>(JpegFitDecodeScale(static_cast<int>(dinfo->image_width),
                                                                static_cast<int>(dinfo->image_height), tw, th, margin));
    dinfo->scale_denom = 8;
    jpeg_calc_output_dimensions(dinfo);
}

// Weights are fixed point with kWeightBits fraction bits. A target row is
// first combined down from its source rows into 16-bit samples with
// kDownBits of fraction (a tent's weights are never negative and sum to
// one, so they stay below 256 << kDownBits), then filtered across.
constexpr int kWeightBits = 14;
constexpr int kDownBits = 8;
constexpr int kAcrossShift = kWeightBits + kDownBits;

// The source pixels [first, first + stride) of each target pixel (column or
// row) and their weights, `stride` per target pixel, each set summing to
// 1 << kWeightBits; the same number of taps for every target pixel, with
// zero weights where a tent is narrower, so the loop over them has a fixed
// length. Arrays live in the decoder's memory pool.
struct TapTable {
    int* first;
    int16_t* weights;
    int stride;
};

// A tent as wide as two target pixels, centred on the target pixel's centre
// mapped into the decoded picture. `extent` is the picture's size at the
// decoded scale before libjpeg rounds it up to whole pixels (`size`), so
// the centres fall where they do in the full-size picture. Taps that would
// lie past the picture's edge are left out and the rest renormalised.
TapTable MakeTaps(j_common_ptr pool, int size, double extent, int target) {
    const double scale = extent / target;
    const double radius = std::max(scale, 1.0);
    TapTable t{};
    // At most this many source pixels lie strictly inside a tent.
    t.stride = std::min(size, static_cast<int>(std::ceil(2 * radius)));
    const size_t n = static_cast<size_t>(target);
    t.first = static_cast<int*>((*pool->mem->alloc_large)(pool, JPOOL_IMAGE, n * sizeof(int)));
    t.weights = static_cast<int16_t*>(
        (*pool->mem->alloc_large)(pool, JPOOL_IMAGE, n * static_cast<size_t>(t.stride) * sizeof(int16_t)));
    for (int i = 0; i < target; ++i) {
        const double centre = (i + 0.5) * scale - 0.5;
        // Only pixels strictly inside the tent: its ends weigh nothing.
        const int first = std::max(0, static_cast<int>(std::floor(centre - radius)) + 1);
        const int last = std::min({size - 1, static_cast<int>(std::ceil(centre + radius)) - 1, first + t.stride - 1});
        // Near the far edge the taps start earlier, with zero weights first.
        t.first[i] = std::min(first, size - t.stride);
        double sum = 0;
        for (int s = first; s <= last; ++s) sum += 1.0 - std::abs(s - centre) / radius;
        // Each weight is the step between rounded running totals, so the
        // weights sum to exactly 1 << kWeightBits (rounding neither
        // brightens nor darkens), none is negative, and each is within 1 of
        // its exact value however many there are.
        int16_t* q = t.weights + static_cast<size_t>(i) * t.stride;
        double running = 0;
        long before = 0;
        for (int k = 0; k < t.stride; ++k) {
            const int s = t.first[i] + k;
            if (s >= first && s <= last) running += (1.0 - std::abs(s - centre) / radius) / sum;
            const long after = s >= last ? long{1} << kWeightBits : std::lround(running * (1 << kWeightBits));
            q[k] = static_cast<int16_t>(after - before);
            before = after;
        }
    }
    return t;
}

// Reduces decoded RGB rows, which arrive in order, by the tent. They are
// read into a ring that holds the last few; once the last source row of a
// target row is in, that row is combined down from the ring and then
// filtered across. Down first, because combining whole rows is a loop the
// compiler vectorises, and filtering across, which it does not, is then
// done for the (fewer) target rows only. Its arrays live in the decoder's
// memory pool.
struct Reducer {
    int sw, sh, tw, th;
    TapTable across, down;
    JSAMPARRAY ring;  // down.stride decoded rows
    uint16_t* combined;  // sw * 3 samples of the target row combined down, kDownBits of fraction
    uint8_t* row;     // tw * 3 finished samples
};

// The high half of a 16 x 16 bit product, which SIMD units give for eight
// samples in one instruction.
inline uint16_t MulHigh(uint16_t a, uint16_t b) { return static_cast<uint16_t>((uint32_t{a} * b) >> 16); }

// Combines target row `y` down from its source rows in the ring: one pass
// over the whole row for each source row with a weight, in 16 bits (loops
// the compiler vectorises). A sample shifted up by 8 bits times a weight
// below one with 16 bits of fraction, high half, is their product with 8
// bits of fraction, truncated.
void CombineDown(const Reducer& r, int y) {
    static_assert(kDownBits == 8 && kWeightBits <= 16);
    const int n = r.sw * 3;
    const int16_t* w = r.down.weights + static_cast<size_t>(y) * r.down.stride;
    const auto source = [&r, y](int k) -> const JSAMPLE* { return r.ring[(r.down.first[y] + k) % r.down.stride]; };
    const auto weight = [w](int k) { return static_cast<uint16_t>(w[k] << (16 - kWeightBits)); };
    // The weights sum to one, so at least one is not zero; with two or
    // more, each is below one.
    int lo = 0, hi = r.down.stride - 1;
    while (w[lo] == 0) ++lo;
    while (w[hi] == 0) --hi;
    uint16_t* __restrict combined = r.combined;
    const JSAMPLE* __restrict in = source(lo);
    if (lo == hi) {
        for (int i = 0; i < n; ++i) combined[i] = static_cast<uint16_t>(in[i] << kDownBits);
        return;
    }
    const uint16_t w0 = weight(lo);
    for (int i = 0; i < n; ++i) combined[i] = MulHigh(static_cast<uint16_t>(in[i] << 8), w0);
    for (int k = lo + 1; k <= hi; ++k) {
        if (w[k] == 0) continue;
        const JSAMPLE* __restrict more = source(k);
        const uint16_t wk = weight(k);
        for (int i = 0; i < n; ++i)
            combined[i] = static_cast<uint16_t>(combined[i] + MulHigh(static_cast<uint16_t>(more[i] << 8), wk));
    }
}

// The combined row filtered across into the finished row, `Taps` taps per
// target pixel (a constant where the compiler can unroll the loop by it).
// A tent's weights are never negative and sum to one, so every sum stays
// within 0..255 without clamping.
template <int Taps>
void FilterAcross(const Reducer& r, int taps) {
    if constexpr (Taps > 0) taps = Taps;
    const uint16_t* __restrict in = r.combined;
    uint8_t* __restrict out = r.row;
    constexpr int32_t half = int32_t{1} << (kAcrossShift - 1);
    for (int x = 0; x < r.tw; ++x) {
        const uint16_t* s = in + 3 * r.across.first[x];
        const int16_t* w = r.across.weights + static_cast<size_t>(x) * taps;
        int32_t red = half, green = half, blue = half;
        for (int k = 0; k < taps; ++k) {
            red += w[k] * s[3 * k];
            green += w[k] * s[3 * k + 1];
            blue += w[k] * s[3 * k + 2];
        }
        out[3 * x] = static_cast<uint8_t>(red >> kAcrossShift);
        out[3 * x + 1] = static_cast<uint8_t>(green >> kAcrossShift);
        out[3 * x + 2] = static_cast<uint8_t>(blue >> kAcrossShift);
    }
}

void MakeTargetRow(const Reducer& r, int y) {
    CombineDown(r, y);
    // Reductions by up to 4 (after scaled decoding) need at most 8 taps.
    switch (r.across.stride) {
    case 1: FilterAcross<1>(r, 1); break;
    case 2: FilterAcross<2>(r, 2); break;
    case 3: FilterAcross<3>(r, 3); break;
    case 4: FilterAcross<4>(r, 4); break;
    case 5: FilterAcross<5>(r, 5); break;
    case 6: FilterAcross<6>(r, 6); break;
    case 7: FilterAcross<7>(r, 7); break;
    case 8: FilterAcross<8>(r, 8); break;
    default: FilterAcross<0>(r, r.across.stride); break;
    }
}

void ReduceRows(j_decompress_ptr dinfo, j_compress_ptr cinfo, Reducer& r) {
    if (r.sw == r.tw && r.sh == r.th) {
        // Already the size wanted: the decoded rows go straight to the encoder.
        JSAMPARRAY batch = (*dinfo->mem->alloc_sarray)(reinterpret_cast<j_common_ptr>(dinfo), JPOOL_IMAGE,
                                                       dinfo->output_width * dinfo->output_components,
                                                       dinfo->rec_outbuf_height);
        while (dinfo->output_scanline < dinfo->output_height) {
            const int got = ReadRows(dinfo, batch, dinfo->rec_outbuf_height);
            jpeg_write_scanlines(cinfo, batch, static_cast<JDIMENSION>(got));
        }
        return;
    }
    int y = 0;
    while (y < r.th && dinfo->output_scanline < dinfo->output_height) {
        const int sourceRow = static_cast<int>(dinfo->output_scanline);
        // One row at a time straight into the ring (libjpeg allows fewer
        // rows than rec_outbuf_height; it keeps the rest for the next call).
        if (ReadRows(dinfo, r.ring + sourceRow % r.down.stride, 1) == 0) break;
        while (y < r.th && r.down.first[y] + r.down.stride - 1 <= sourceRow) {
            MakeTargetRow(r, y);
            JSAMPROW out = r.row;
            jpeg_write_scanlines(cinfo, &out, 1);
            ++y;
        }
    }
}

// Reads the header, chooses the result's size and the decode scale, starts
// decoding and sets up the reducer.
Reducer StartFit(j_decompress_ptr dinfo, const uint8_t* data, size_t size, const JpegFitOptions& options) {
    Reducer r{};
    jpeg_create_decompress(dinfo);
    dinfo->mem->max_memory_to_use = kMaxDecoderMemory;
    jpeg_mem_src(dinfo, data, static_cast<unsigned long>(size));
    jpeg_read_header(dinfo, TRUE);
    if (options.boxWidth <= 0 || options.boxHeight <= 0) ERREXIT(dinfo, JERR_EMPTY_IMAGE);
    JpegFitSize(static_cast<int>(dinfo->image_width), static_cast<int>(dinfo->image_height), options.boxWidth,
                options.boxHeight, &r.tw, &r.th);
    ChooseOutputColours(dinfo, true);
    ChooseDecodeScale(dinfo, r.tw, r.th, std::max(options.decodeMargin, 1));
    jpeg_start_decompress(dinfo);
    r.sw = static_cast<int>(dinfo->output_width);
    r.sh = static_cast<int>(dinfo->output_height);
    if (r.sw == r.tw && r.sh == r.th) return r;
    const double scale = static_cast<double>(dinfo->scale_num) / dinfo->scale_denom;
    const auto pool = reinterpret_cast<j_common_ptr>(dinfo);
    r.across = MakeTaps(pool, r.sw, dinfo->image_width * scale, r.tw);
    r.down = MakeTaps(pool, r.sh, dinfo->image_height * scale, r.th);
    // Room for CMYK rows, which ReadRows makes RGB in place.
    r.ring = (*dinfo->mem->alloc_sarray)(pool, JPOOL_IMAGE, dinfo->output_width * dinfo->output_components,
                                         static_cast<JDIMENSION>(r.down.stride));
    const size_t samples = static_cast<size_t>(r.sw) * 3;
    r.combined = static_cast<uint16_t*>((*dinfo->mem->alloc_large)(pool, JPOOL_IMAGE, samples * sizeof(uint16_t)));
    r.row = static_cast<uint8_t*>((*dinfo->mem->alloc_large)(pool, JPOOL_IMAGE, static_cast<size_t>(r.tw) * 3));
    return r;
}

}  // namespace

int JpegFitDecodeScale(int width, int height, int targetWidth, int targetHeight, int margin) {
    const int64_t w = width, h = height, tw = targetWidth, th = targetHeight;
    for (int n = 1; n < 8; ++n)
        if (w * n == tw * 8 && h * n == th * 8) return n;
    // libjpeg rounds a scaled size up to whole pixels.
    for (int n = 1; n < 8; n *= 2)
        if ((w * n + 7) / 8 >= margin * tw && (h * n + 7) / 8 >= margin * th) return n;
    return 8;
}

void JpegFitSize(int w, int h, int boxW, int boxH, int* width, int* height) {
    if (w <= boxW && h <= boxH) {
        *width = w;
        *height = h;
        return;
    }
    // Compare w/h with boxW/boxH without rounding; round the other side.
    if (int64_t{w} * boxH >= int64_t{h} * boxW) {
        *width = boxW;
        *height = static_cast<int>(std::max<int64_t>(1, (int64_t{h} * boxW + w / 2) / w));
    } else {
        *height = boxH;
        *width = static_cast<int>(std::max<int64_t>(1, (int64_t{w} * boxH + h / 2) / h));
    }
}

int JpegFitRecode(const uint8_t* data, size_t size, const JpegFitOptions& options, JpegBuffer* out, int* width,
                  int* height) {
    jpeg_decompress_struct dinfo{};
    jpeg_compress_struct cinfo{};
    ErrorManager err;
    MemoryDestination dest{};
    InitErrors(err);
    dinfo.err = &err.pub;
    cinfo.err = &err.pub;
    // Allocated before setjmp and changed only through `dest` after it, so
    // the error path frees the block last held; the reducer's arrays live
    // in the decoder's pool and go with it.
    if (!AllocateDestination(dest, 0, 0)) return JERR_OUT_OF_MEMORY;
    if (setjmp(err.jump)) {
        jpeg_destroy_compress(&cinfo);
        jpeg_destroy_decompress(&dinfo);
        std::free(dest.data);
        return ErrorCode(err);
    }
    Reducer r = StartFit(&dinfo, data, size, options);
    ReserveDestination(reinterpret_cast<j_common_ptr>(&dinfo), &dest, r.tw, r.th);
    StartEncoder(&cinfo, dest, r.tw, r.th, options.quality, options.fullChroma);
    ReduceRows(&dinfo, &cinfo, r);
    jpeg_finish_compress(&cinfo);
    TakeOutput(dest, out);
    *width = r.tw;
    *height = r.th;
    jpeg_destroy_compress(&cinfo);
    jpeg_destroy_decompress(&dinfo);
    return 0;
}

int JpegFitEncodeRgb(int width, int height, const JpegFitOptions& options, JpegRowSource& source, JpegBuffer* out,
                     int* outWidth, int* outHeight) {
    if (width <= 0 || height <= 0 || options.boxWidth <= 0 || options.boxHeight <= 0) return JERR_EMPTY_IMAGE;
    Reducer r{};
    r.sw = width;
    r.sh = height;
    JpegFitSize(width, height, options.boxWidth, options.boxHeight, &r.tw, &r.th);
    jpeg_compress_struct cinfo{};
    ErrorManager err;
    MemoryDestination dest{};
    InitErrors(err);
    cinfo.err = &err.pub;
    if (!AllocateDestination(dest, r.tw, r.th)) return JERR_OUT_OF_MEMORY;
    if (setjmp(err.jump)) {
        jpeg_destroy_compress(&cinfo);
        std::free(dest.data);
        return ErrorCode(err);
    }
    StartEncoder(&cinfo, dest, r.tw, r.th, options.quality, options.fullChroma);
    if (r.sw == r.tw && r.sh == r.th) {
        WriteRows(&cinfo, source);
    } else {
        // The encoder's pool holds the reducer's arrays; the rows are
        // copied into its ring as they are read, as decoded rows are.
        const auto pool = reinterpret_cast<j_common_ptr>(&cinfo);
        r.across = MakeTaps(pool, r.sw, r.sw, r.tw);
        r.down = MakeTaps(pool, r.sh, r.sh, r.th);
        const size_t samples = static_cast<size_t>(r.sw) * 3;
        r.ring = (*cinfo.mem->alloc_sarray)(pool, JPOOL_IMAGE, static_cast<JDIMENSION>(samples),
                                            static_cast<JDIMENSION>(r.down.stride));
        r.combined = static_cast<uint16_t*>((*cinfo.mem->alloc_large)(pool, JPOOL_IMAGE, samples * sizeof(uint16_t)));
        r.row = static_cast<uint8_t*>((*cinfo.mem->alloc_large)(pool, JPOOL_IMAGE, static_cast<size_t>(r.tw) * 3));
        int y = 0;
        for (int sourceRow = 0; sourceRow < r.sh && y < r.th; ++sourceRow) {
            std::memcpy(r.ring[sourceRow % r.down.stride], source.Row(sourceRow), samples);
            while (y < r.th && r.down.first[y] + r.down.stride - 1 <= sourceRow) {
                MakeTargetRow(r, y);
                JSAMPROW row = r.row;
                jpeg_write_scanlines(&cinfo, &row, 1);
                ++y;
            }
        }
    }
    jpeg_finish_compress(&cinfo);
    TakeOutput(dest, out);
    *outWidth = r.tw;
    *outHeight = r.th;
    jpeg_destroy_compress(&cinfo);
    return 0;
}

// setjmp/longjmp live only in this file. Every function keeps its libjpeg
// objects in plain structs, so a longjmp skips no destructor, and frees them
// on both the normal and the error path.
#include "JpegShim.h"

#include <algorithm>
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
// First guess of the encoded size, grown by doubling.
constexpr size_t kInitialOutputBytes = 64 * 1024;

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

// Reads and hands out rows, skipping those the sink does not want where
// libjpeg can do so without changing the rows that are read.
void DecodeLoop(j_decompress_ptr cinfo, const JpegDecodeOptions& options, JpegRowSink& sink) {
    const int components = cinfo->output_components;
    const int batch = cinfo->rec_outbuf_height;
    JSAMPARRAY rows = (*cinfo->mem->alloc_sarray)(reinterpret_cast<j_common_ptr>(cinfo), JPOOL_IMAGE,
                                                  cinfo->output_width * components, batch);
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
        const int got = static_cast<int>(jpeg_read_scanlines(cinfo, rows, batch));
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
    jpeg_create_decompress(&cinfo);
    cinfo.mem->max_memory_to_use = kMaxDecoderMemory;
    jpeg_mem_src(&cinfo, data, static_cast<unsigned long>(size));
    jpeg_read_header(&cinfo, TRUE);
    if (options.quantize) {
        cinfo.quantize_colors = TRUE;
        cinfo.desired_number_of_colors = options.quantizeColors;
    }
    jpeg_start_decompress(&cinfo);
    DecodeLoop(&cinfo, options, sink);
    // Rows after the last one wanted change nothing drawn: stop there
    // (destroying also aborts the decompression).
    jpeg_destroy_decompress(&cinfo);
    return 0;
}

int JpegEncodeRgb(int width, int height, int quality, JpegRowSource& source, JpegBuffer* out) {
    jpeg_compress_struct cinfo{};
    ErrorManager err;
    MemoryDestination dest{};
    InitErrors(err);
    cinfo.err = &err.pub;
    // Allocated before setjmp so the error path sees the buffer libjpeg last grew.
    dest.capacity = kInitialOutputBytes;
    dest.data = static_cast<uint8_t*>(std::malloc(dest.capacity));
    if (!dest.data) return JERR_OUT_OF_MEMORY;
    if (setjmp(err.jump)) {
        jpeg_destroy_compress(&cinfo);
        std::free(dest.data);
        return ErrorCode(err);
    }
    jpeg_create_compress(&cinfo);
    dest.pub.next_output_byte = dest.data;
    dest.pub.free_in_buffer = dest.capacity;
    dest.pub.init_destination = InitDestination;
    dest.pub.empty_output_buffer = GrowDestination;
    dest.pub.term_destination = TermDestination;
    cinfo.dest = &dest.pub;
    cinfo.image_width = static_cast<JDIMENSION>(width);
    cinfo.image_height = static_cast<JDIMENSION>(height);
    cinfo.input_components = 3;
    cinfo.in_color_space = JCS_RGB;
    jpeg_set_defaults(&cinfo);
    jpeg_set_quality(&cinfo, quality, TRUE);
    jpeg_start_compress(&cinfo, TRUE);
    WriteRows(&cinfo, source);
    jpeg_finish_compress(&cinfo);
    out->data = dest.data;
    out->size = dest.capacity - dest.pub.free_in_buffer;
    jpeg_destroy_compress(&cinfo);
    return 0;
}

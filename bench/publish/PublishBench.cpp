// Slide publishing in one process: ScaleJpegFile against the floor of the
// same work done by libjpeg alone (a full-size decode of the slide into a
// scratch row plus the encode of a ready target picture), and the decode
// and stretch with and without skipping the rows no target row uses.
// The slides are read from $KELVANE_BENCH_SLIDES (see run.sh).
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <jpeglib.h>
#include <string>
#include <unistd.h>

#include "Files.h"
#include "Jpeg.h"
#include "Publish.h"

namespace {

const char* const kSlides[] = {"c1024", "c1920", "g1920", "c4000"};
const std::pair<int, int> kTargets[] = {{393, 289}, {1280, 720}};

// libjpeg's default error handler exits: the slides are known to be good.
void FloorDecode(const std::string& bytes) {
    jpeg_decompress_struct cinfo;
    jpeg_error_mgr err;
    cinfo.err = jpeg_std_error(&err);
    jpeg_create_decompress(&cinfo);
    jpeg_mem_src(&cinfo, reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
    jpeg_read_header(&cinfo, TRUE);
    if (cinfo.jpeg_color_space == JCS_GRAYSCALE) {  // the decode publishing requires
        cinfo.quantize_colors = TRUE;
        cinfo.desired_number_of_colors = kJpegGrayscaleColors;
    }
    jpeg_start_decompress(&cinfo);
    JSAMPARRAY rows = (*cinfo.mem->alloc_sarray)(reinterpret_cast<j_common_ptr>(&cinfo), JPOOL_IMAGE,
                                                 cinfo.output_width * cinfo.output_components,
                                                 cinfo.rec_outbuf_height);
    while (cinfo.output_scanline < cinfo.output_height) jpeg_read_scanlines(&cinfo, rows, cinfo.rec_outbuf_height);
    benchmark::DoNotOptimize(rows[0][0]);
    jpeg_finish_decompress(&cinfo);
    jpeg_destroy_decompress(&cinfo);
}

void FloorEncode(const TBitmap& picture) {
    jpeg_compress_struct cinfo;
    jpeg_error_mgr err;
    cinfo.err = jpeg_std_error(&err);
    jpeg_create_compress(&cinfo);
    unsigned char* out = nullptr;
    unsigned long size = 0;
    jpeg_mem_dest(&cinfo, &out, &size);
    cinfo.image_width = static_cast<JDIMENSION>(picture.Width());
    cinfo.image_height = static_cast<JDIMENSION>(picture.Height());
    cinfo.input_components = 3;
    cinfo.in_color_space = JCS_RGB;
    jpeg_set_defaults(&cinfo);
    jpeg_set_quality(&cinfo, kSlideQuality, TRUE);
    jpeg_start_compress(&cinfo, TRUE);
    while (cinfo.next_scanline < cinfo.image_height) {
        JSAMPROW row = const_cast<JSAMPROW>(picture.ScanLine(static_cast<int>(cinfo.next_scanline)));
        jpeg_write_scanlines(&cinfo, &row, 1);
    }
    jpeg_finish_compress(&cinfo);
    benchmark::DoNotOptimize(size);
    jpeg_destroy_compress(&cinfo);
    std::free(out);
}

TBitmap Stretched(const TJPEGImage& jpeg, int width, int height) {
    TBitmap bitmap;
    bitmap.SetSize(width, height);
    jpeg.StretchDraw(bitmap, QRect(0, 0, width, height));
    return bitmap;
}

std::string SlidePath(const std::string& name) {
    const char* dir = std::getenv("KELVANE_BENCH_SLIDES");
    return std::string(dir ? dir : ".") + "/" + name + ".jpg";
}

void Register(const std::string& slide, int width, int height) {
    const std::string source = SlidePath(slide);
    const std::string suffix = "/" + slide + "/" + std::to_string(width) + "x" + std::to_string(height);
    const std::string dest = "/tmp/kelvane-bench-slide-" + std::to_string(::getpid()) + ".jpg";
    benchmark::RegisterBenchmark(("ScaleJpegFile" + suffix).c_str(), [=](benchmark::State& state) {
        for (auto _ : state) ScaleJpegFile(source, dest, height, width);
        ::unlink(dest.c_str());
    })->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark(("Floor" + suffix).c_str(), [=](benchmark::State& state) {
        const std::string bytes = ReadWholeFile(source);
        TJPEGImage jpeg;
        jpeg.LoadFromBytes(bytes);
        const TBitmap target = Stretched(jpeg, width, height);
        for (auto _ : state) {
            FloorDecode(bytes);
            FloorEncode(target);
        }
    })->Unit(benchmark::kMillisecond);
    for (const bool skip : {true, false})
        benchmark::RegisterBenchmark(((skip ? "DecodeStretch" : "DecodeStretchNoSkip") + suffix).c_str(),
                                     [=](benchmark::State& state) {
                                         TJPEGImage jpeg;
                                         jpeg.LoadFromFile(source);
                                         jpeg.SetSkipUnusedRows(skip);
                                         for (auto _ : state) benchmark::DoNotOptimize(Stretched(jpeg, width, height));
                                     })
            ->Unit(benchmark::kMillisecond);
}

}  // namespace

int main(int argc, char** argv) {
    for (const char* slide : kSlides)
        for (const auto& [w, h] : kTargets) Register(slide, w, h);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}

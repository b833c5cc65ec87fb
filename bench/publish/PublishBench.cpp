// Slide publishing in one process: ScaleJpegFile against the floor of the
// same work done by libjpeg alone (a full-size decode of the slide into a
// scratch row plus the encode of a ready target picture), and the decode
// and stretch with and without skipping the rows no target row uses.
// The slides are read from $KELVANE_BENCH_SLIDES (see run.sh).
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>

#include "Files.h"
#include "Jpeg.h"
#include "JpegFloor.h"
#include "Publish.h"

namespace {

const char* const kSlides[] = {"c1024", "c1920", "g1920", "c4000"};
const std::pair<int, int> kTargets[] = {{393, 289}, {1280, 720}};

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
            FloorEncode(target, kSlideQuality);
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

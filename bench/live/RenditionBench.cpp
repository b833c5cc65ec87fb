// The live rendition of a slide against the least libjpeg alone needs for
// a picture of the same size: a decode at the same reduced scale into a
// scratch row and an encode of a ready picture with the same settings.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "Files.h"
#include "JpegShim.h"
#include "LiveRendition.h"

namespace {

std::string Slide(const char* name) {
    const char* dir = std::getenv("KELVANE_BENCH_SLIDES");
    return ReadWholeFile(std::string(dir ? dir : ".") + "/" + name + ".jpg");
}

struct NullSink : JpegRowSink {
    int next = 0, height = 0;
    int NextRow() noexcept override { return next < height ? next : height; }
    void Row(const uint8_t*, int, uint8_t* const*) noexcept override { ++next; }
};

// The finished picture, ready before timing starts: the floor encodes the
// same content as the rendition, since an encoder's cost depends on it.
struct ReadyRows : JpegRowSource, JpegRowSink {
    std::vector<uint8_t> pixels;
    int width = 0, next = 0, height = 0;
    const uint8_t* Row(int y) noexcept override { return pixels.data() + static_cast<size_t>(y) * width * 3; }
    int NextRow() noexcept override { return next; }
    void Row(const uint8_t* samples, int, uint8_t* const*) noexcept override {
        std::copy_n(samples, static_cast<size_t>(width) * 3, pixels.data() + static_cast<size_t>(next) * width * 3);
        ++next;
    }
};

void Rendition(benchmark::State& state, const char* name) {
    const std::string bytes = Slide(name);
    for (auto _ : state) benchmark::DoNotOptimize(RenditionOfJpegBytes(bytes, kDefaultLiveBox));
}

void Floor(benchmark::State& state, const char* name) {
    const std::string bytes = Slide(name);
    JpegHeaderInfo info;
    JpegReadHeaderInfo(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), &info);
    const PictureSize fit = FitInBox({info.width, info.height}, kDefaultLiveBox);
    // The same reduced decode the rendition uses. Without it the floor
    // would decode more (or less) than we do.
    const int scale = JpegFitDecodeScale(info.width, info.height, fit.width, fit.height, JpegFitOptions{}.decodeMargin);
    ReadyRows rows;
    const std::string rendition = RenditionOfJpegBytes(bytes, kDefaultLiveBox);
    rows.width = fit.width;
    rows.pixels.resize(static_cast<size_t>(fit.width) * fit.height * 3);
    JpegDecodeRows(reinterpret_cast<const uint8_t*>(rendition.data()), rendition.size(), {}, rows);
    for (auto _ : state) {
        NullSink sink;
        sink.height = info.height;
        JpegDecodeOptions options;
        options.skipUnused = false;
        options.scaleNum = scale;
        JpegDecodeRows(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), options, sink);
        JpegBuffer out;
        JpegEncodeRgb(fit.width, fit.height, kLiveQuality, rows, &out, kLiveFullChroma);
        std::free(out.data);
    }
}

}  // namespace

BENCHMARK_CAPTURE(Rendition, c1024, "c1024")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(Floor, c1024, "c1024")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(Rendition, c1920, "c1920")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(Floor, c1920, "c1920")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(Rendition, c4000, "c4000")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(Floor, c4000, "c4000")->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();

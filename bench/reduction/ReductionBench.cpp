// CPU time per picture of the live renditions' reduction (JpegFitRecode at
// the live settings, quality 85 and 4:4:4, decode and encode included) on
// the files bench/reduction/run.sh makes in $KELVANE_BENCH_SLIDES: a talk
// slide's live version to the phones' 1280 and 800, its slide file to the
// remote's 960 (exactly half: libjpeg's scaled decoding alone) and 320, a
// photograph's live version to 1280, 2400x1350 and 2560x1440 photographs
// to the live box (1920-wide renditions, the second exactly 6/8) and a
// 4000x3000 one (to 1440x1080).
//
// "Shim" is JpegFitRecode with its defaults. The file uses nothing else
// the shim did not have before the tent filter, so it also builds against
// that shim (bench/README.md) for the old times; built against a shim with
// a decode margin, it times margins 1 and 3 and the full-size decode too.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <string>

#include "Files.h"
#include "JpegShim.h"
#include "LiveRendition.h"

namespace {

// Whether the shim built against has a decode margin (a template, so that
// a shim without one makes it false rather than an error).
template <class Options>
constexpr bool kHasMargin = requires(Options o) { o.decodeMargin; };

std::string Slide(const std::string& name) {
    const char* dir = std::getenv("KELVANE_BENCH_SLIDES");
    return ReadWholeFile(std::string(dir ? dir : ".") + "/" + name);
}

template <class Options>
void SetMargin(Options& options, int margin) {
    if constexpr (kHasMargin<Options>) options.decodeMargin = margin;
}

void Reduce(benchmark::State& state, const std::string& file, PictureSize box, int margin) {
    const std::string jpeg = Slide(file);
    JpegFitOptions options;
    options.boxWidth = box.width;
    options.boxHeight = box.height;
    options.quality = kLiveQuality;
    options.fullChroma = kLiveFullChroma;
    if (margin > 0) SetMargin(options, margin);
    for (auto _ : state) {
        JpegBuffer out;
        int width = 0, height = 0;
        if (JpegFitRecode(reinterpret_cast<const uint8_t*>(jpeg.data()), jpeg.size(), options, &out, &width, &height))
            state.SkipWithError("JPEG error");
        std::free(out.data);
    }
}

void Register(const char* name, const char* file, PictureSize box) {
    benchmark::RegisterBenchmark((std::string("Shim/") + name).c_str(), Reduce, file, box, 0)
        ->Unit(benchmark::kMillisecond);
    if (!kHasMargin<JpegFitOptions>) return;
    for (const auto& [label, margin] : {std::pair<const char*, int>{"Margin1", 1}, {"Margin3", 3}, {"FullDecode", 1000}})
        benchmark::RegisterBenchmark((std::string(label) + "/" + name).c_str(), Reduce, file, box, margin)
            ->Unit(benchmark::kMillisecond);
}

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    Register("slide_to_1280", "live10.jpg", {1280, 4320});
    Register("slide_to_800", "live10.jpg", {800, 4320});
    Register("slide_file_to_960", "Slide10.jpg", {960, 960});
    Register("slide_file_to_320", "Slide10.jpg", {320, 320});
    Register("photo_to_1280", "live-c1920.jpg", {1280, 4320});
    Register("photo_2400_to_1920", "c2400.jpg", kDefaultLiveBox);
    Register("photo_2560_to_1920", "c2560.jpg", kDefaultLiveBox);
    Register("photo_4000_to_1440", "c4000.jpg", kDefaultLiveBox);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}

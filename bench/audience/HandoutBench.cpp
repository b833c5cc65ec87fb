// The audience's handout of a 100-slide talk: HandoutPdf over the live
// versions of 100 different talk slides (TalkSlides.h), in one process.
// Two sets: the 1920x1080 versions the presenter publishes by default, and
// the same slides published at 1280x720 (LiveWidth=1280), about 100 KB each;
// and the 1920 set shown five times over (500 pages).
// Counters: the JPEG bytes going in, the PDF's bytes, what the PDF adds
// over the pictures (total and per page), and the page faults per call
// (memory the call touched for the first time). Beside it, the floor of
// any PDF made in memory: the pictures' bytes copied once into new memory.
//
//   handout_bench [benchmark flags] [--write=DIR] [--pictures=DIR]
//
// --write=DIR also writes each set's PDF (DIR/handout-W.pdf) and pictures
// (DIR/W/NNN.jpg), for qpdf --check and for comparing the image streams in
// the PDF with the pictures byte for byte. --pictures=DIR takes the sets
// from a folder --write filled instead of painting them.
#include <benchmark/benchmark.h>

#include <QGuiApplication>
#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <malloc.h>
#include <map>
#include <memory>
#include <string>
#include <sys/mman.h>
#include <sys/resource.h>
#include <vector>

#include "Files.h"
#include "Handout.h"
#include "LiveRendition.h"
#include "TalkSlides.h"

namespace {

constexpr int kSlides = 100;

using Pictures = std::vector<std::shared_ptr<const std::string>>;

// Where --pictures said the sets are; empty: they are painted.
std::string gPictureDir;

// The talk's live versions at `width` (1920: as painted; less: the
// presenter's rendition for a smaller live box), made once per width.
const Pictures& TalkPictures(int width) {
    static std::map<int, Pictures> sets;
    Pictures& set = sets[width];
    if (set.empty() && !gPictureDir.empty())
        for (int n = 0; n < kSlides; ++n) {
            char name[32];
            std::snprintf(name, sizeof name, "/%d/%03d.jpg", width, n);
            set.push_back(std::make_shared<const std::string>(ReadWholeFile(gPictureDir + name)));
        }
    if (set.empty())
        for (int n = 0; n < kSlides; ++n) {
            std::string jpeg = LiveJpeg(PaintTalkSlide(n, kSlides));
            if (width < kSlideWidth) jpeg = RenditionOfJpegBytes(jpeg, {width, width * 9 / 16});
            set.push_back(std::make_shared<const std::string>(std::move(jpeg)));
        }
    return set;
}

long MinorFaults() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_minflt;
}

size_t SumOf(const Pictures& pictures) {
    size_t sum = 0;
    for (const auto& picture : pictures) sum += picture->size();
    return sum;
}

// The first `count` pictures of the talk at `width`, from the start again
// after the hundredth (a longer talk that showed them again).
Pictures TalkOf(int count, int width) {
    const Pictures& talk = TalkPictures(width);
    Pictures pictures;
    for (int i = 0; i < count; ++i) pictures.push_back(talk[i % talk.size()]);
    return pictures;
}

// `cold`: the memory freed by the last call is given back to the kernel
// before each call (untimed), so the call touches fresh memory as the
// presenter's first handout after a while does; otherwise the allocator
// hands each call the memory the previous one freed.
void Handout(benchmark::State& state, bool cold) {
    const Pictures pictures = TalkOf(static_cast<int>(state.range(0)), static_cast<int>(state.range(1)));
    const int count = static_cast<int>(pictures.size());
    size_t pdfBytes = 0;
    long faults = 0;
    for (auto _ : state) {
        if (cold) {
            state.PauseTiming();
            malloc_trim(0);
            state.ResumeTiming();
        }
        const long faultsBefore = MinorFaults();
        const std::string pdf = HandoutPdf(pictures);
        faults += MinorFaults() - faultsBefore;
        pdfBytes = pdf.size();
        benchmark::DoNotOptimize(pdf.data());
    }
    state.counters["faults"] = static_cast<double>(faults) / static_cast<double>(state.iterations());
    const double jpegBytes = static_cast<double>(SumOf(pictures));
    state.counters["jpeg_bytes"] = jpegBytes;
    state.counters["pdf_bytes"] = static_cast<double>(pdfBytes);
    state.counters["added_pct"] = 100.0 * (static_cast<double>(pdfBytes) - jpegBytes) / jpegBytes;
    state.counters["added_per_page"] = (static_cast<double>(pdfBytes) - jpegBytes) / count;
    state.counters["mean_jpeg"] = jpegBytes / count;
}

// The least any in-memory PDF of these pictures costs: their bytes copied
// once into new memory of the PDF's size (its first touch included, as a
// buffer this large is fresh from the kernel), with no PDF structure at all.
void CopyFloor(benchmark::State& state) {
    const Pictures pictures = TalkOf(static_cast<int>(state.range(0)), static_cast<int>(state.range(1)));
    const size_t size = SumOf(pictures) + 500 * pictures.size();
    const long faultsBefore = MinorFaults();
    for (auto _ : state) {
        void* memory = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (memory == MAP_FAILED) {
            state.SkipWithError("no memory");
            break;
        }
        char* out = static_cast<char*>(memory);
        for (const auto& picture : pictures) out = std::copy(picture->begin(), picture->end(), out);
        benchmark::DoNotOptimize(memory);
        munmap(memory, size);
    }
    state.counters["faults"] =
        static_cast<double>(MinorFaults() - faultsBefore) / static_cast<double>(state.iterations());
}

// Pictures, width: the talk of 100 slides in both sets, and a talk of 500
// showings for how the time grows.
BENCHMARK_CAPTURE(Handout, warm, false)
    ->ArgNames({"pictures", "width"})
    ->Args({100, 1920})
    ->Args({100, 1280})
    ->Args({500, 1920})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK_CAPTURE(Handout, cold, true)
    ->ArgNames({"pictures", "width"})
    ->Args({100, 1920})
    ->Args({100, 1280})
    ->Args({500, 1920})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(CopyFloor)
    ->ArgNames({"pictures", "width"})
    ->Args({100, 1920})
    ->Args({100, 1280})
    ->Args({500, 1920})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

void Write(const std::string& dir) {
    for (const int width : {1920, 1280}) {
        const Pictures& pictures = TalkPictures(width);
        const std::string folder = dir + "/" + std::to_string(width);
        std::filesystem::create_directories(folder);
        for (int i = 0; i < static_cast<int>(pictures.size()); ++i) {
            char name[32];
            std::snprintf(name, sizeof name, "/%03d.jpg", i);
            WriteFileAtomic(folder + name, *pictures[i]);
        }
        WriteFileAtomic(dir + "/handout-" + std::to_string(width) + ".pdf", HandoutPdf(pictures));
    }
}

}  // namespace

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    std::string writeDir;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg.rfind("--pictures=", 0) == 0) {
            gPictureDir = arg.substr(11);
        } else if (arg.rfind("--write=", 0) == 0) {
            writeDir = arg.substr(8);
        } else {
            std::fprintf(stderr, "handout_bench: unknown argument %s\n", arg.c_str());
            return 2;
        }
    }
    // The pictures are made before timing starts.
    TalkPictures(1920);
    TalkPictures(1280);
    if (!writeDir.empty()) Write(writeDir);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}

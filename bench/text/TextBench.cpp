// In one process: OCR time per 1920x1080 slide (the recogniser made once,
// as the worker keeps it) and PdfText time per page of an open document.
// Usage: text_bench DECK.pdf [benchmark flags]
#include <QGuiApplication>
#include <benchmark/benchmark.h>
#include <cstdio>
#include <cstdlib>

#include "BenchSlides.h"
#include "PdfText.h"
#include "SlideOcr.h"

namespace {

const char* deckPath = nullptr;

void OcrSlide(benchmark::State& state, const std::string& jpeg) {
    static SlideOcr ocr("eng");
    if (!ocr.Ready()) {
        state.SkipWithError(ocr.Problem().c_str());
        return;
    }
    size_t words = 0;
    for (auto _ : state) {
        const SlideText text = ocr.Read(jpeg);
        words = 0;
        for (const SlideLine& line : text.lines) words += line.words.size();
        benchmark::DoNotOptimize(words);
    }
    state.counters["words"] = static_cast<double>(words);
    state.counters["jpeg_KB"] = static_cast<double>(jpeg.size()) / 1000;
}

void PdfPages(benchmark::State& state) {
    PdfText pdf(deckPath);
    if (!pdf.Ok() || pdf.Pages() == 0) {
        state.SkipWithError("the deck does not open");
        return;
    }
    int page = 0;
    size_t words = 0;
    for (auto _ : state) {
        const SlideText text = pdf.Page(page);
        for (const SlideLine& line : text.lines) words += line.words.size();
        page = (page + 1) % pdf.Pages();
    }
    state.counters["words_per_page"] = static_cast<double>(words) / static_cast<double>(state.iterations());
}

void PdfOpenAndPage(benchmark::State& state) {
    for (auto _ : state) benchmark::DoNotOptimize(PdfPageText(deckPath, 0));
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2 || argv[1][0] == '-') {
        std::fprintf(stderr, "Usage: text_bench DECK.pdf [benchmark flags]\n");
        return 2;
    }
    deckPath = argv[1];
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    QGuiApplication app(argc, argv);
    for (const BenchSlide& slide : BenchSlides()) {
        const std::string jpeg = BenchJpeg(slide.image);
        benchmark::RegisterBenchmark(("ocr/" + slide.name).c_str(), OcrSlide, jpeg)
            ->Unit(benchmark::kMillisecond)
            ->MeasureProcessCPUTime()
            ->UseRealTime();
    }
    benchmark::RegisterBenchmark("pdf_text/page_of_open_deck", PdfPages)->Unit(benchmark::kMicrosecond);
    benchmark::RegisterBenchmark("pdf_text/open_and_first_page", PdfOpenAndPage)->Unit(benchmark::kMicrosecond);
    argv[1] = argv[0];
    int rest = argc - 1;
    benchmark::Initialize(&rest, argv + 1);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}

// One capture tick of screen capture mode, in one process on a real X
// display, against its floor: the same grab, one libjpeg quality-25 encode of
// the screen (the capture alone), plus the publish floor (a full-size decode
// of the capture into a scratch row and the encode of a ready target picture).
#include <benchmark/benchmark.h>

#include <QApplication>
#include <cstdlib>
#include <unistd.h>

#include "Capture.h"
#include "Files.h"
#include "Jpeg.h"
#include "JpegFloor.h"
#include "Publish.h"

namespace {

const std::pair<int, int> kTargets[] = {{393, 289}, {1280, 720}};

std::string Scratch(const std::string& name) { return "/tmp/kelvane-capture-bench-" + std::to_string(::getpid()) + name; }

void Register(int width, int height) {
    const std::string suffix = "/" + std::to_string(width) + "x" + std::to_string(height);
    // What a tick does: grab, write the capture file, publish it as slide.jpg.
    benchmark::RegisterBenchmark(("CaptureTick" + suffix).c_str(), [=](benchmark::State& state) {
        QtScreenSource screen;
        const std::string capture = Scratch("-Slide1.jpg"), slide = Scratch("-slide.jpg");
        for (auto _ : state) {
            SaveBitmapAsJpeg(TBitmap(screen.GrabPrimaryScreen()), kCaptureQuality, capture);
            ScaleJpegFile(capture, slide, height, width);
        }
        ::unlink(capture.c_str());
        ::unlink(slide.c_str());
    })->Unit(benchmark::kMillisecond)->UseRealTime();
    benchmark::RegisterBenchmark(("Floor" + suffix).c_str(), [=](benchmark::State& state) {
        QtScreenSource screen;
        TJPEGImage jpeg;
        jpeg.Assign(TBitmap(screen.GrabPrimaryScreen()));
        jpeg.SetCompressionQuality(kCaptureQuality);
        const std::string captured = jpeg.SaveToBytes();
        jpeg.LoadFromBytes(captured);
        TBitmap target;
        target.SetSize(width, height);
        jpeg.StretchDraw(target, QRect(0, 0, width, height));
        for (auto _ : state) {
            const TBitmap grabbed(screen.GrabPrimaryScreen());
            benchmark::DoNotOptimize(FloorEncode(grabbed, kCaptureQuality));
            FloorDecode(captured);
            benchmark::DoNotOptimize(FloorEncode(target, kSlideQuality));
        }
    })->Unit(benchmark::kMillisecond)->UseRealTime();
    // The grab alone, to show where the time goes.
    benchmark::RegisterBenchmark("Grab", [](benchmark::State& state) {
        QtScreenSource screen;
        for (auto _ : state) benchmark::DoNotOptimize(screen.GrabPrimaryScreen());
    })->Unit(benchmark::kMillisecond)->UseRealTime();
}

}  // namespace

int main(int argc, char** argv) {
    setenv("QT_QPA_PLATFORM", "xcb", 0);
    QApplication app(argc, argv);
    for (const auto& [w, h] : kTargets) Register(w, h);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}

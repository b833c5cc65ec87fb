// One capture tick through the desktop portal, in one process inside a
// Wayland session (run.sh starts a headless one): take the stream's newest
// frame, write the quality-25 capture file, publish it as slide.jpg. Beside
// it the same floor as the X11 tick's, over the portal's frame.
#include <benchmark/benchmark.h>

#include <QApplication>
#include <cstdio>
#include <unistd.h>

#include "Files.h"
#include "Jpeg.h"
#include "JpegFloor.h"
#include "PortalScreenSource.h"
#include "Publish.h"

namespace {

const std::pair<int, int> kTargets[] = {{393, 289}, {1280, 720}};

std::string Scratch(const std::string& name) { return "/tmp/kelvane-portal-bench-" + std::to_string(::getpid()) + name; }

void Register(PortalScreenSource& screen, int width, int height) {
    const std::string suffix = "/" + std::to_string(width) + "x" + std::to_string(height);
    benchmark::RegisterBenchmark(("PortalTick" + suffix).c_str(), [=, &screen](benchmark::State& state) {
        const std::string capture = Scratch("-Slide1.jpg"), slide = Scratch("-slide.jpg");
        for (auto _ : state) {
            SaveBitmapAsJpeg(TBitmap(screen.GrabPrimaryScreen()), kCaptureQuality, capture);
            ScaleJpegFile(capture, slide, height, width);
        }
        ::unlink(capture.c_str());
        ::unlink(slide.c_str());
    })->Unit(benchmark::kMillisecond)->UseRealTime();
    benchmark::RegisterBenchmark(("PortalFloor" + suffix).c_str(), [=, &screen](benchmark::State& state) {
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
}

}  // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    const std::string settings = Scratch(".ini");
    PortalScreenSource screen(settings);
    screen.Open();
    const QImage first = screen.GrabPrimaryScreen();
    std::printf("portal frames: %dx%d\n", first.width(), first.height());
    for (const auto& [w, h] : kTargets) Register(screen, w, h);
    // Taking the newest frame alone: conversion to the capture's picture.
    benchmark::RegisterBenchmark("PortalGrab", [&screen](benchmark::State& state) {
        for (auto _ : state) benchmark::DoNotOptimize(screen.GrabPrimaryScreen());
    })->Unit(benchmark::kMillisecond)->UseRealTime();
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    screen.Close();
    ::unlink(settings.c_str());
    return 0;
}

// step-beside-ocr [STEPS]: what OCR in the background does to a step. A
// foreground thread does a step's picture work every 100 ms (decode a
// 1920x1080 slide and encode its 1280x720 live rendition, JpegFitRecode)
// and times it, while OCR of a page of prose runs
//   none:   not at all;
//   worker: on a TextWorker (SCHED_IDLE, one thread), kept busy;
//   normal: on a plain thread at normal priority (what SCHED_IDLE saves).
// The modes take turns in rounds, so other work on the machine weighs on
// each alike. Prints the median, p95 and largest step time per mode.
#include <QGuiApplication>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "BenchSlides.h"
#include "JpegShim.h"
#include "SlideOcr.h"
#include "TextWorker.h"

namespace {

using Clock = std::chrono::steady_clock;

double StepMs(const std::string& jpeg) {
    const Clock::time_point start = Clock::now();
    JpegFitOptions options;
    options.boxWidth = 1280;
    options.boxHeight = 720;
    JpegBuffer out;
    int width = 0, height = 0;
    JpegFitRecode(reinterpret_cast<const uint8_t*>(jpeg.data()), jpeg.size(), options, &out, &width, &height);
    std::free(out.data);
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

void Steps(const std::string& jpeg, int count, std::vector<double>& times) {
    for (int i = 0; i < count; ++i) {
        times.push_back(StepMs(jpeg));
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
}

double Quantile(std::vector<double> values, double q) {
    std::sort(values.begin(), values.end());
    return values[static_cast<size_t>(q * static_cast<double>(values.size() - 1) + 0.5)];
}

}  // namespace

int main(int argc, char** argv) {
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    QGuiApplication app(argc, argv);
    const int perRound = argc > 1 ? std::atoi(argv[1]) : 30;
    std::string step, prose;
    for (const BenchSlide& slide : BenchSlides()) {
        if (slide.name == "bullets") step = BenchJpeg(slide.image);
        if (slide.name == "dense") prose = BenchJpeg(slide.image);
    }
    const auto shared = std::make_shared<const std::string>(prose);
    std::map<std::string, std::vector<double>> times;
    std::atomic<int> ocrDone{0};
    for (int round = 0; round < 3; ++round) {
        Steps(step, perRound, times["none"]);
        {
            std::atomic<int> next{0};
            std::unique_ptr<TextWorker> worker;
            // Each result submits the next picture: the worker never rests.
            worker = std::make_unique<TextWorker>("eng", [&](const std::string&, const SlideText&, int) {
                ++ocrDone;
                TextJob job;
                job.version = "v";
                job.version += std::to_string(++next);
                job.jpeg = shared;
                worker->Submit(std::move(job));
            });
            TextJob first;
            first.version = "v0";
            first.jpeg = shared;
            worker->Submit(std::move(first));
            std::this_thread::sleep_for(std::chrono::milliseconds(300));  // into recognition
            Steps(step, perRound, times["worker"]);
            worker.reset();
        }
        {
            std::atomic<bool> stop{false};
            std::thread normal([&] {
                SlideOcr ocr("eng");
                while (!stop) {
                    ocr.Read(prose, [&] { return stop.load(); });
                    ++ocrDone;
                }
            });
            std::this_thread::sleep_for(std::chrono::milliseconds(300));
            Steps(step, perRound, times["normal"]);
            stop = true;
            normal.join();
        }
    }
    std::printf("| OCR beside the steps | steps | median ms | p95 ms | largest ms |\n|---|---|---|---|---|\n");
    for (const char* mode : {"none", "worker", "normal"}) {
        const std::vector<double>& t = times[mode];
        std::printf("| %s | %zu | %.2f | %.2f | %.2f |\n", mode, t.size(), Quantile(t, 0.5), Quantile(t, 0.95),
                    *std::max_element(t.begin(), t.end()));
    }
    std::printf("(%d pages of prose read meanwhile)\n", ocrDone.load());
    return 0;
}

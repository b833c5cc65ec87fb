// A shared screen larger than the live box, reduced to it for the live
// picture: Qt's smooth scaling then the encoder (as it was), against the
// shim's tent filter on the screen's rows (JpegFitEncodeRgb, as it is now).
// CPU time per picture, bytes and PSNR against the double-precision tent
// (the tests' reference) as counters. Screens: a talk slide painted at
// 2560x1440 and at 3840x2160 (a HiDPI laptop), and a photograph at 3840x2160.
#include <benchmark/benchmark.h>

#include <QGuiApplication>
#include <QPainter>
#include <cstdlib>

#include "JpegShim.h"
#include "LiveRendition.h"
#include "TalkSlides.h"
#include "TentReference.h"

namespace {

QImage Screen(bool photo, int width, int height) {
    if (photo) return PaintPhoto(7, width, height, 6).convertToFormat(QImage::Format_RGB888);
    // The slide painted at the screen's size, so its text is as sharp as a
    // HiDPI screen shows it.
    QImage screen(width, height, QImage::Format_RGB888);
    QPainter p(&screen);
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    p.scale(static_cast<double>(width) / kSlideWidth, static_cast<double>(height) / kSlideHeight);
    p.drawImage(0, 0, PaintTalkSlide(3, 10));
    return screen;
}

std::string Old(const QImage& rgb, PictureSize box) {
    const QImage fitted = rgb.scaled(box.width, box.height, Qt::KeepAspectRatio, Qt::SmoothTransformation);
    return RenditionOfRgb(fitted.width(), fitted.height(), [&fitted](int y) { return fitted.constScanLine(y); });
}

std::string New(const QImage& rgb, PictureSize box) {
    return RenditionOfRgb(rgb.width(), rgb.height(), [&rgb](int y) { return rgb.constScanLine(y); }, box);
}

void Reduce(benchmark::State& state, bool photo, int width, int height, bool tent) {
    const QImage screen = Screen(photo, width, height);
    std::string jpeg;
    for (auto _ : state) {
        jpeg = tent ? New(screen, kDefaultLiveBox) : Old(screen, kDefaultLiveBox);
        benchmark::DoNotOptimize(jpeg.data());
    }
    QImage got = QImage::fromData(reinterpret_cast<const uchar*>(jpeg.data()), static_cast<int>(jpeg.size()), "JPEG")
                     .convertToFormat(QImage::Format_RGB888);
    const auto want = tentreference::Reduced(tentreference::FromImage(screen), got.width(), got.height());
    state.counters["bytes"] = static_cast<double>(jpeg.size());
    state.counters["psnr_db"] = tentreference::Psnr(got, want);
}

}  // namespace

int main(int argc, char** argv) {
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    QGuiApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    const struct {
        const char* name;
        bool photo;
        int width, height;
    } screens[] = {{"slide_2560x1440", false, 2560, 1440}, {"slide_3840x2160", false, 3840, 2160},
                   {"photo_3840x2160", true, 3840, 2160}};
    for (const auto& s : screens)
        for (const bool tent : {false, true})
            benchmark::RegisterBenchmark((std::string(tent ? "Tent/" : "QtSmooth/") + s.name).c_str(), Reduce, s.photo,
                                         s.width, s.height, tent)
                ->Unit(benchmark::kMillisecond);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}

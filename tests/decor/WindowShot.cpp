// Shows a plain form with the main window's background (silver at the top
// to navy at the bottom) at a given client size on the display Qt is told
// to use, waits for it to be painted, and saves what the X server holds for
// the window as a PNG. Exit codes: 0 saved, 2 bad arguments, 3 an error
// box, 4 the window was never painted, 5 the screen has fewer than 24 bits,
// 6 the file could not be written.
#include <QApplication>
#include <QElapsedTimer>
#include <QPixmap>
#include <QScreen>
#include <QWidget>
#include <QWindow>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "Application.h"
#include "Forms.h"
#include "dxfBackGround.h"

namespace {

constexpr int kTrueColorDepth = 24;
constexpr int kPaintTimeoutMs = 20000;
// Time for any repaint the mapping brought to finish before the pixels are read.
constexpr int kSettleMs = 200;

// Runs the event loop until `done` holds or `ms` pass; whether it held.
template <class F> bool Pump(F done, int ms) {
    QElapsedTimer timer;
    timer.start();
    while (!done()) {
        if (timer.elapsed() >= ms) return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 20);
    }
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 4) {
        std::fprintf(stderr, "usage: %s OUT.png WIDTH HEIGHT\n", argv[0]);
        return 2;
    }
    const int width = std::atoi(argv[2]);
    const int height = std::atoi(argv[3]);
    QApplication app(argc, argv);
    Application().SetExceptionHandler([](const std::string& message) {
        std::fprintf(stderr, "error box: %s\n", message.c_str());
        std::exit(3);
    });
    if (QGuiApplication::primaryScreen()->depth() < kTrueColorDepth) {
        std::fprintf(stderr, "screen depth %d\n", QGuiApplication::primaryScreen()->depth());
        return 5;
    }

    TForm form(nullptr);
    form.SetCaption("Kelvane background");
    int paints = 0;
    form.OnPaint = [&](TObject*) { ++paints; };  // runs after the background
    auto* painter = new TdxfBackGround(&form);
    painter->BkColor().SetBeginColor(clSilver);
    painter->BkColor().SetEndColor(clNavy);
    painter->BkColor().SetFillStyle(fsVert);
    painter->BkAnimate().SetSpeed(700);
    form.SetClientWidth(width);
    form.SetClientHeight(height);
    form.Show();
    QWidget* window = form.Handle();
    if (!Pump([&] { return paints > 0 && window->windowHandle() && window->windowHandle()->isExposed(); },
              kPaintTimeoutMs))
        return 4;
    Pump([] { return false; }, kSettleMs);
    // One whole paint at the final size before the grab: a slow (sanitizer)
    // build can still be between the first paint and the resize's.
    window->repaint();
    QCoreApplication::processEvents();
    const QPixmap shot = window->screen()->grabWindow(window->winId());
    if (!shot.save(QString::fromLocal8Bit(argv[1]), "PNG")) return 6;
    std::printf("client %dx%d, shot %dx%d, paints %d\n", form.ClientWidth(), form.ClientHeight(), shot.width(),
                shot.height(), paints);
    return 0;
}

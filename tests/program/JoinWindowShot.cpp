// Shows the join window on the display Qt is told to use, at a given size
// (or its smallest), waits for it to be painted, and saves what the X server
// holds for it as a PNG. Prints "url: " and the URL the window shows.
// Exit codes: 0 saved, 2 bad arguments, 4 the window was never painted,
// 5 the screen has fewer than 24 bits, 6 the file could not be written.
#include <QApplication>
#include <QElapsedTimer>
#include <QPixmap>
#include <QScreen>
#include <QWindow>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "JoinWindow.h"

namespace {

constexpr int kTrueColorDepth = 24;
constexpr int kPaintTimeoutMs = 20000;
// Time for any repaint the mapping brought to finish before the pixels are read.
constexpr int kSettleMs = 300;

template <class F> bool Pump(F done, int ms) {
    QElapsedTimer timer;
    timer.start();
    while (!done()) {
        if (timer.elapsed() >= ms) return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 20);
    }
    return true;
}

class CountedJoinWindow : public JoinWindow {
public:
    int paints = 0;

protected:
    void paintEvent(QPaintEvent* event) override {
        JoinWindow::paintEvent(event);
        ++paints;
    }
};

}  // namespace

int main(int argc, char** argv) {
    if (argc < 7) {
        std::fprintf(stderr, "usage: %s OUT.png X Y WIDTHxHEIGHT|min PORT ADDRESS...\n", argv[0]);
        return 2;
    }
    QApplication app(argc, argv);
    if (QGuiApplication::primaryScreen()->depth() < kTrueColorDepth) {
        std::fprintf(stderr, "screen depth %d\n", QGuiApplication::primaryScreen()->depth());
        return 5;
    }
    JoinAddressList list;
    for (int i = 6; i < argc; ++i) list.addresses.push_back(argv[i]);
    CountedJoinWindow window;
    window.SetAddresses(list, std::atoi(argv[5]));
    const std::string size = argv[4];
    const size_t x = size.find('x');
    if (size == "min")
        window.resize(window.minimumSize());
    else if (x != std::string::npos)
        window.resize(std::atoi(size.substr(0, x).c_str()), std::atoi(size.substr(x + 1).c_str()));
    else
        return 2;
    window.move(std::atoi(argv[2]), std::atoi(argv[3]));
    window.show();
    if (!Pump([&] { return window.paints > 0 && window.windowHandle() && window.windowHandle()->isExposed(); },
              kPaintTimeoutMs))
        return 4;
    Pump([] { return false; }, kSettleMs);
    const QPixmap shot = window.screen()->grabWindow(window.winId());
    if (!shot.save(QString::fromLocal8Bit(argv[1]), "PNG")) return 6;
    std::printf("url: %s\nwindow %dx%d, shot %dx%d\n", window.ShownUrl().c_str(), window.width(), window.height(),
                shot.width(), shot.height());
    return 0;
}

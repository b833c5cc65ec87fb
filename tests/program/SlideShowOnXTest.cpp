// The slide show on a laptop and a projector: an X display of its own with
// one 3840x1080 screen split into two monitors, the built program started on
// a three-page PDF, keys typed through the X server.
#include <gtest/gtest.h>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QProcess>
#include <QThread>
#include <functional>
#include <regex>

#include "Ink.h"
#include "RawClient.h"
#include "TestPdfs.h"
#include "TestPictures.h"
#include "TestSupport.h"

using testpictures::DecodeBytes;
using testpictures::Near;

namespace {

const QColor kPages[] = {QColor(200, 30, 30), QColor(30, 160, 40), QColor(40, 60, 210)};
const QRect kLaptop(0, 0, 1920, 1080);
const QRect kProjector(1920, 0, 1920, 1080);

// An Xvfb display of its own: one screen of `size`, or (TwoMonitors) two
// RandR monitors side by side; -noreset keeps them when the last client
// leaves.
class TwoMonitorDisplay {
public:
    explicit TwoMonitorDisplay(QSize size = QSize(3840, 1080), bool twoMonitors = true) {
        // Xvfb picks a free display itself and names it once it takes
        // clients, so tests started at the same moment never share one.
        const QString screen = QString("%1x%2x24").arg(size.width()).arg(size.height());
        server_.start("Xvfb", {"-displayfd", "1", "-screen", "0", screen, "-noreset", "-nolisten", "tcp"});
        server_.waitForStarted();
        QByteArray number;
        while (!number.contains('\n') && server_.waitForReadyRead(20000)) number += server_.readAllStandardOutput();
        name_ = ":" + QString::fromLatin1(number.trimmed());
        if (!twoMonitors) return;
        // The output's own monitor becomes the laptop, so there are two, not three.
        Run("xrandr", {"--setmonitor", "laptop", "1920/508x1080/286+0+0", "screen"});
        Run("xrandr", {"--setmonitor", "projector", "1920/508x1080/286+1920+0", "none"});
    }
    ~TwoMonitorDisplay() {
        server_.kill();
        server_.waitForFinished();
    }
    const QString& Name() const { return name_; }
    QProcessEnvironment Environment() const {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("DISPLAY", name_);
        env.insert("QT_QPA_PLATFORM", "xcb");
        env.remove("WAYLAND_DISPLAY");
        return env;
    }
    // Runs an X client on this display; its standard output.
    std::string Run(const QString& program, const QStringList& args) const {
        QProcess p;
        p.setProcessEnvironment(Environment());
        p.start(program, args);
        p.waitForFinished(20000);
        return p.readAllStandardOutput().toStdString();
    }
    QImage Screenshot(const std::string& path) const {
        Run("import", {"-window", "root", QString::fromStdString(path)});
        return QImage(QString::fromStdString(path));
    }

private:
    QString name_;
    QProcess server_;
};

// How many pixels of `area` are near `colour`.
int Count(const QImage& shot, const QRect& area, const QColor& colour) {
    int count = 0;
    if (!shot.rect().contains(area)) return 0;
    for (int y = area.top(); y <= area.bottom(); y += 4)
        for (int x = area.left(); x <= area.right(); x += 4)
            if (Near(shot.pixelColor(x, y), colour, 20)) ++count;
    return count;
}

// The live viewer's picture on show now.
QColor LiveColour(int port) {
    const std::string current = ResponseBody(HttpGet(port, "/live/current"));
    std::smatch version;
    if (!std::regex_search(current, version, std::regex("\"version\":\"([^\"]+)\""))) return {};
    const TBitmap picture = DecodeBytes(ResponseBody(HttpGet(port, "/live/v/" + version[1].str() + ".jpg")));
    const QImage image = picture.ToImage();
    return image.pixelColor(image.width() / 2, image.height() / 2);
}

// The built program on `display`, started on a three-page PDF with its
// main window at the top left, serving and focused; killed at the end.
struct ProgramOnDisplay {
    explicit ProgramOnDisplay(const TwoMonitorDisplay& d) : display(d) {}
    ~ProgramOnDisplay() {
        program.kill();
        program.waitForFinished();
    }
    bool Start() {
        const std::string pdf = folder.File("lecture.pdf");
        std::vector<testpdfs::Page> pages;
        for (const QColor& colour : kPages)
            pages.push_back(
                {QSizeF(960, 540), [colour](QPainter& p, QSizeF size) { p.fillRect(QRectF(QPointF(), size), colour); }});
        testpdfs::WritePdf(pdf, pages);
        HeldPort held;
        port = held.Port();
        folder.Write("kelvane.ini", "[Settings]\nPort=" + std::to_string(port) + "\nLeft=100\nTop=100\n");
        const QString exe = QString::fromStdString(folder.File("kelvane"));
        QFile::copy(KELVANE_PROGRAM, exe);
        program.setProcessEnvironment(display.Environment());
        program.setProcessChannelMode(QProcess::ForwardedChannels);
        program.start(exe, {QString::fromStdString(pdf)});
        if (!program.waitForStarted() || !PumpUntil([&] { return CanConnect(port); }, std::chrono::seconds(30)))
            return false;
        held.Release();
        if (!PumpUntil([&] { return LiveColour(port).isValid(); }, std::chrono::seconds(10))) return false;
        std::string window;
        if (!PumpUntil([&] { return !(window = display.Run("xdotool", {"search", "--name", "^Kelvane from"})).empty(); },
                       std::chrono::seconds(10)))
            return false;
        const QString id = QString::fromStdString(window.substr(0, window.find('\n')));
        display.Run("xdotool", {"windowfocus", "--sync", id});
        return true;
    }
    const TwoMonitorDisplay& display;
    TempDir folder;
    QProcess program;
    int port = 0;
};

TEST(SlideShowOnX, LaptopAndProjectorFollowTheKeysAndTheViewers) {
    TwoMonitorDisplay display;
    ASSERT_NE(display.Run("xrandr", {"--listmonitors"}).find("projector"), std::string::npos);
    ProgramOnDisplay running(display);
    ASSERT_TRUE(running.Start());
    const int port = running.port;
    QProcess& program = running.program;
    auto key = [&](const QString& name) { display.Run("xdotool", {"key", name}); };
    const std::string build = QDir::currentPath().toStdString() + "/";
    // Screenshots until `ready` holds (a slow build takes its time); the
    // last one is kept in the build folder and checked.
    auto shot = [&](const std::string& name, const std::function<bool(const QImage&)>& ready) {
        QImage screen;
        PumpUntil([&] { return ready(screen = display.Screenshot(build + "show-" + name + ".png")); },
                  std::chrono::seconds(20));
        return screen;
    };
    auto liveShows = [&](const QColor& colour) {
        return PumpUntil([&] { return Near(LiveColour(port), colour, 20); }, std::chrono::seconds(10));
    };
    const int samples = (1920 / 4) * (1080 / 4);
    auto centre = [](const QImage& screen, const QRect& monitor) {
        return screen.isNull() ? QColor() : screen.pixelColor(monitor.center());
    };

    key("F5");
    QImage screen = shot("1-started", [&](const QImage& s) {
        return Near(centre(s, kProjector), kPages[0], 20) && Count(s, kLaptop, kPages[1]) > 1000;
    });
    ASSERT_EQ(screen.size(), QSize(3840, 1080));
    // The projector: page 1 over the whole monitor, drawn at its size.
    EXPECT_GT(Count(screen, kProjector, kPages[0]), samples * 99 / 100);
    EXPECT_TRUE(Near(screen.pixelColor(1922, 2), kPages[0], 20));
    EXPECT_TRUE(Near(screen.pixelColor(3837, 1077), kPages[0], 20));
    // The console: page 1 large, page 2 small, nothing of page 3.
    const int current = Count(screen, kLaptop, kPages[0]), next = Count(screen, kLaptop, kPages[1]);
    EXPECT_GT(current, next);
    EXPECT_GT(next, 1000);
    EXPECT_EQ(Count(screen, kLaptop, kPages[2]), 0);

    key("Right");
    screen = shot("2-right", [&](const QImage& s) {
        return Near(centre(s, kProjector), kPages[1], 20) && Count(s, kLaptop, kPages[2]) > 1000;
    });
    EXPECT_TRUE(Near(centre(screen, kProjector), kPages[1], 20));
    EXPECT_GT(Count(screen, kLaptop, kPages[1]), Count(screen, kLaptop, kPages[2]));
    EXPECT_GT(Count(screen, kLaptop, kPages[2]), 1000);
    EXPECT_TRUE(liveShows(kPages[1]));

    // Black on the projector only: the viewers keep the slide.
    key("b");
    screen = shot("3-black", [&](const QImage& s) { return centre(s, kProjector) == QColor(Qt::black); });
    EXPECT_EQ(centre(screen, kProjector), QColor(Qt::black));
    EXPECT_GT(Count(screen, kLaptop, kPages[1]), 1000);
    EXPECT_TRUE(Near(LiveColour(port), kPages[1], 20));
    key("b");

    key("3");
    key("Return");
    screen = shot("4-jump", [&](const QImage& s) { return Near(centre(s, kProjector), kPages[2], 20); });
    EXPECT_TRUE(Near(centre(screen, kProjector), kPages[2], 20));
    EXPECT_TRUE(liveShows(kPages[2]));

    // The projector unplugged: the slides take the laptop's screen; back
    // again, they return to it and the console to the laptop.
    display.Run("xrandr", {"--delmonitor", "projector"});
    screen = shot("5-unplugged", [&](const QImage& s) { return Count(s, kLaptop, kPages[2]) > samples * 99 / 100; });
    EXPECT_GT(Count(screen, kLaptop, kPages[2]), samples * 99 / 100);
    display.Run("xrandr", {"--setmonitor", "projector", "1920/508x1080/286+1920+0", "none"});
    screen = shot("6-plugged", [&](const QImage& s) {
        return Count(s, kProjector, kPages[2]) > samples * 99 / 100 && Count(s, kLaptop, kPages[2]) < samples / 2;
    });
    EXPECT_GT(Count(screen, kProjector, kPages[2]), samples * 99 / 100);
    EXPECT_LT(Count(screen, kLaptop, kPages[2]), samples / 2);
    EXPECT_TRUE(Near(LiveColour(port), kPages[2], 20));

    key("Escape");
    screen = shot("7-ended", [&](const QImage& s) { return !s.isNull() && Count(s, kProjector, kPages[2]) == 0; });
    EXPECT_EQ(Count(screen, kProjector, kPages[2]), 0);
    EXPECT_TRUE(program.state() == QProcess::Running);
}

// Where the console shows the current slide: the box of `colour` in the
// laptop's left three fifths (the next slide is in the column beside).
QRect ConsoleSlide(const QImage& shot, const QColor& colour) {
    QRect box;
    for (int y = 0; y < kLaptop.height(); y += 2)
        for (int x = 0; x < kLaptop.width() * 3 / 5; x += 2)
            if (Near(shot.pixelColor(x, y), colour, 20)) box |= QRect(x, y, 2, 2);
    return box;
}

TEST(SlideShowOnX, APenStrokeAndThePointerOnTheConsoleReachTheProjectorsPixels) {
    TwoMonitorDisplay display;
    ProgramOnDisplay running(display);
    ASSERT_TRUE(running.Start());
    auto x = [&](const QStringList& args) { display.Run("xdotool", args); };
    const std::string build = QDir::currentPath().toStdString() + "/";
    QImage screen;
    auto shotUntil = [&](const std::string& name, const std::function<bool(const QImage&)>& ready) {
        return PumpUntil([&] { return ready(screen = display.Screenshot(build + "ink-" + name + ".png")); },
                         std::chrono::seconds(20));
    };
    // Page 2, green, so the red pen stands out.
    x({"key", "F5"});
    ASSERT_TRUE(shotUntil("1-started", [](const QImage& s) { return Near(s.pixelColor(kProjector.center()), kPages[0], 20); }));
    x({"key", "Right"});
    ASSERT_TRUE(shotUntil("2-page2", [](const QImage& s) {
        return Near(s.pixelColor(kProjector.center()), kPages[1], 20) && ConsoleSlide(s, kPages[1]).width() > 300;
    }));
    const QRect slide = ConsoleSlide(screen, kPages[1]);
    auto on = [&](double fx, double fy) {
        return QStringList{QString::number(int(slide.left() + fx * slide.width())),
                           QString::number(int(slide.top() + fy * slide.height()))};
    };
    const QColor pen(LookOf(InkTool::Pen).red, LookOf(InkTool::Pen).green, LookOf(InkTool::Pen).blue);
    const QColor dot(kPointerLook.red, kPointerLook.green, kPointerLook.blue);
    const QRect penStrip(kProjector.left() + 1920 * 3 / 10, 540 - 10, 1920 * 4 / 10, 21);

    // D, then a drag across the middle of the console's slide.
    x({"key", "d"});
    x(QStringList{"mousemove"} + on(0.25, 0.5) + QStringList{"mousedown", "1"});
    for (const double fx : {0.35, 0.45, 0.55, 0.65, 0.75})
        x(QStringList{"mousemove"} + on(fx, 0.5) + QStringList{"sleep", "0.03"});
    x({"mouseup", "1"});
    ASSERT_TRUE(shotUntil("3-stroke", [&](const QImage& s) { return Count(s, penStrip, pen) > 80; }))
        << "the stroke on the projector: " << Count(screen, penStrip, pen);
    EXPECT_GT(Count(screen, penStrip, pen), 90) << "all along the stroke";
    EXPECT_EQ(Count(screen, penStrip.translated(0, -100), pen), 0) << "nowhere else";
    EXPECT_EQ(Count(screen, penStrip.translated(0, 100), pen), 0) << "nowhere else";
    // It begins and ends where the drag did, at a quarter and three quarters.
    EXPECT_EQ(Count(screen, QRect(kProjector.left() + 1920 / 20, 530, 1920 * 3 / 20, 21), pen), 0) << "before it";
    EXPECT_EQ(Count(screen, QRect(kProjector.left() + 1920 * 8 / 10, 530, 1920 * 3 / 20, 21), pen), 0) << "after it";
    EXPECT_GT(Count(screen, kLaptop, pen), 20) << "the console shows it too";
    // The viewers' picture carries no ink.
    EXPECT_TRUE(Near(LiveColour(running.port), kPages[1], 20));

    // L: the pointer; its dot where the mouse is over the console's slide.
    x({"key", "l"});
    const QRect dotArea(kProjector.left() + 960 - 8, 270 - 8, 17, 17);
    // Moved a pixel before each screenshot, as a hand does, so the dot is
    // there however slow the screenshot.
    int jiggle = 0;
    ASSERT_TRUE(shotUntil("4-dot", [&](const QImage&) {
        QStringList at = on(0.5, 0.25);
        at[0] = QString::number(at[0].toInt() + (jiggle++ % 2));
        x(QStringList{"mousemove"} + at);
        screen = display.Screenshot(build + "ink-4-dot.png");
        return Count(screen, dotArea, dot) >= 9;
    }));
    // Still, the dot goes by itself; the stroke stays.
    ASSERT_TRUE(shotUntil("5-dot-gone", [&](const QImage& s) { return Count(s, dotArea, dot) == 0; }));
    EXPECT_GT(Count(screen, penStrip, pen), 90);
    // Ctrl+Z takes the stroke away.
    x({"key", "Escape", "ctrl+z"});
    EXPECT_TRUE(shotUntil("6-undone", [&](const QImage& s) { return Count(s, penStrip, pen) == 0; }));
    EXPECT_TRUE(Near(screen.pixelColor(kProjector.center()), kPages[1], 20)) << "the show goes on";
    EXPECT_TRUE(running.program.state() == QProcess::Running);
}

}  // namespace

namespace {

// One 1920x1080 screen, as a laptop mirrored to the projector: F5, then Tab
// to read the notes. The console must stay on the screen for as long as the
// presenter looks (it used to vanish after a second, leaving the screen
// black), and the phone remote's code must never be on it: the room sees
// this screen.
void ConsoleStaysOnOneScreen(bool windowManager) {
    const QRect kScreen(0, 0, 1920, 1080);
    TwoMonitorDisplay display(kScreen.size(), false);
    QProcess manager;
    if (windowManager) {
        manager.setProcessEnvironment(display.Environment());
        manager.start("openbox", {"--sm-disable"});
        if (!manager.waitForStarted()) GTEST_SKIP() << "openbox is not installed";
        QThread::msleep(500);
    }
    struct EndManager {
        QProcess& p;
        ~EndManager() {
            p.kill();
            p.waitForFinished();
        }
    } endManager{manager};
    ProgramOnDisplay running(display);
    ASSERT_TRUE(running.Start());
    QProcess& program = running.program;
    const std::string build = QDir::currentPath().toStdString() + "/";
    const std::string prefix = build + (windowManager ? "one-screen-wm-" : "one-screen-");
    const int samples = (1920 / 4) * (1080 / 4);
    const QColor consoleBackground(24, 24, 24);

    display.Run("xdotool", {"key", "F5"});
    QImage screen;
    ASSERT_TRUE(PumpUntil([&] {
        screen = display.Screenshot(prefix + "1-show.png");
        return Count(screen, kScreen, kPages[0]) > samples * 9 / 10;
    }, std::chrono::seconds(20))) << "the slides fill the screen";
    display.Run("xdotool", {"key", "Tab"});
    auto consoleShown = [&](const QImage& shot) {
        // The console's dark face, the current slide large and the next small.
        return Count(shot, kScreen, consoleBackground) > samples / 4 && Count(shot, kScreen, kPages[0]) > samples / 20 &&
               Count(shot, kScreen, kPages[1]) > 200;
    };
    ASSERT_TRUE(PumpUntil([&] { return consoleShown(screen = display.Screenshot(prefix + "2-console.png")); },
                          std::chrono::seconds(20)))
        << "the console after Tab";
    // Looked at for six seconds, it stays.
    for (int i = 0; i < 12; ++i) {
        PumpFor(std::chrono::milliseconds(500));
        screen = display.Screenshot(prefix + "3-console-later.png");
        ASSERT_TRUE(consoleShown(screen)) << "the console went after " << (i + 1) * 500 << " ms";
    }
    // The pairing code is not drawn on the one screen the room sees.
    QProcess zbar;
    zbar.start("zbarimg", {"--raw", "-q", QString::fromStdString(prefix + "3-console-later.png")});
    ASSERT_TRUE(zbar.waitForFinished(20000));
    EXPECT_EQ(zbar.readAllStandardOutput().toStdString(), "");
    // Tab again: the slides.
    display.Run("xdotool", {"key", "Tab"});
    EXPECT_TRUE(PumpUntil([&] {
        screen = display.Screenshot(prefix + "4-show-again.png");
        return Count(screen, kScreen, kPages[0]) > samples * 9 / 10;
    }, std::chrono::seconds(20)));
    EXPECT_TRUE(program.state() == QProcess::Running);
}

TEST(SlideShowOnX, OnOneScreenWithoutAWindowManagerTheConsoleStays) { ConsoleStaysOnOneScreen(false); }

TEST(SlideShowOnX, OnOneScreenWithAWindowManagerTheConsoleStays) { ConsoleStaysOnOneScreen(true); }

}  // namespace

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
        for (int n = 140; n < 200 && name_.isEmpty(); ++n) {
            if (QFile::exists(QString("/tmp/.X%1-lock").arg(n))) continue;
            name_ = QString(":%1").arg(n);
        }
        const QString screen = QString("%1x%2x24").arg(size.width()).arg(size.height());
        server_.start("Xvfb", {name_, "-screen", "0", screen, "-noreset", "-nolisten", "tcp"});
        server_.waitForStarted();
        const QString socket = "/tmp/.X11-unix/X" + name_.mid(1);
        for (int i = 0; i < 100 && !QFile::exists(socket); ++i) QThread::msleep(50);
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

// The built presenter as a user runs it: copied alone into an empty folder,
// shown on a real X display, ended by a signal.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QFile>
#include <QProcess>
#include <csignal>
#include <unistd.h>

#include "Files.h"
#include "dxfBackGround.h"
#include "IniFiles.h"
#include "Jpeg.h"
#include "RawClient.h"
#include "TestPictures.h"
#include "TestSupport.h"

using testpictures::DecodeBytes;
using testpictures::DecodeFull;
using testpictures::Near;

namespace {

// Runs a copy of the built program from `folder` on the test run's X display.
class Program {
public:
    // `launcher` runs the program with its arguments (nohup, say) when given.
    Program(const TempDir& folder, const QStringList& args, const QString& launcher = {}) {
        const QString exe = QString::fromStdString(folder.File("kelvane"));
        QFile::copy(KELVANE_PROGRAM, exe);
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("QT_QPA_PLATFORM", "xcb");
        // The X display's own grab, even when the tests run on a Wayland desktop.
        env.remove("WAYLAND_DISPLAY");
        process_.setProcessEnvironment(env);
        process_.setProcessChannelMode(QProcess::ForwardedChannels);
        if (launcher.isEmpty())
            process_.start(exe, args);
        else
            process_.start(launcher, QStringList{exe} + args);
        process_.waitForStarted();
    }
    ~Program() {
        if (process_.state() != QProcess::NotRunning) {
            process_.kill();
            process_.waitForFinished();
        }
    }
    // The signal (SIGTERM unless named), then the exit code (-1 when it did
    // not end in time or ended by the signal).
    bool Running() const { return process_.state() == QProcess::Running; }
    qint64 Pid() const { return process_.processId(); }
    int Terminate(int signal = SIGTERM) {
        ::kill(static_cast<pid_t>(process_.processId()), signal);
        if (!process_.waitForFinished(15000)) return -1;
        return process_.exitStatus() == QProcess::NormalExit ? process_.exitCode() : -1;
    }

private:
    QProcess process_;
};

// A frameless window of one colour, shown by a child of this test binary.
class ColourWindow {
public:
    ColourWindow(const char* colour, int x, int y, int w, int h) {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("KELVANE_TEST_COLOR_WINDOW", QString("%1 %2 %3 %4 %5").arg(colour).arg(x).arg(y).arg(w).arg(h));
        process_.setProcessEnvironment(env);
        process_.start(QCoreApplication::applicationFilePath(), {});
        process_.waitForStarted();
    }
    ~ColourWindow() {
        process_.kill();
        process_.waitForFinished();
    }

private:
    QProcess process_;
};

// The whole X screen, through ImageMagick's import (kept at `path` for a
// look after a failure).
QImage Screenshot(const std::string& path) {
    QProcess::execute("import", {"-window", "root", QString::fromStdString(path)});
    return QImage(QString::fromStdString(path));
}

// The program's server listens on every address (its Addr default), so the
// port is held on the same; our server binds with SO_REUSEADDR, which lets
// it take the held port over. The program is started with the number in its
// settings file, so it cannot listen on port 0 and report back.
struct ProgramPort : HeldPort {
    ProgramPort() : HeldPort("0.0.0.0") {}
};

class ProgramTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (!getenv("DISPLAY")) GTEST_SKIP() << "needs an X display (the test command runs Xvfb)";
    }
    TempDir folder;
};

TEST(ProgramHelp, PrintsUsageAndExits) {
    QProcess p;
    p.start(KELVANE_PROGRAM, {"--help"});
    ASSERT_TRUE(p.waitForFinished(10000));
    EXPECT_EQ(p.exitCode(), 0);
    EXPECT_TRUE(p.readAllStandardOutput().startsWith("Usage: kelvane"));
    p.start(KELVANE_PROGRAM, {"--version"});
    ASSERT_TRUE(p.waitForFinished(10000));
    EXPECT_EQ(p.readAllStandardOutput().trimmed(), "kelvane 1.4");
}

TEST_F(ProgramTest, ServesTheSlideSeriesAndStoresSettingsOnSigterm) {
    ProgramPort held;
    const int port = held.Port();
    folder.Write("kelvane.ini", "[Settings]\nPort=" + std::to_string(port) + "\n");
    Program program(folder, {KELVANE_SOURCE_DIR "/examples/Slide1.jpg"});
    ASSERT_TRUE(PumpUntil([&] { return CanConnect(port); }, std::chrono::seconds(20)));
    held.Release();

    const std::string page = ResponseBody(HttpGet(port, "/default.htm"));
    EXPECT_EQ(page, folder.Read("default.htm"));
    EXPECT_NE(page.find(":" + std::to_string(port) + "/slide.jpg"), std::string::npos);
    const TBitmap slide = DecodeBytes(ResponseBody(HttpGet(port, "/slide.jpg")));
    EXPECT_EQ(slide.Width(), 393);
    EXPECT_EQ(slide.Height(), 289);
    // The client area starts at the designed (193, 109): no window manager
    // runs, so there is no frame. Column 2 and the strip below the picture
    // area are free of controls; bands are 364 div 128 = 2 pixels high.
    struct Probe {
        int x, y;
        QColor colour;
    };
    std::vector<Probe> probes;
    for (const int y : {2, 3, 100, 181, 250, 335, 362, 363}) {
        for (const int x : {2, 200, 413}) {
            if (y < 335 && x != 2) continue;
            const TColor c = dxfBandColor(clSilver, clNavy, y - y % 2, 364);
            probes.push_back({x, y, QColor(GetRValue(c), GetGValue(c), GetBValue(c))});
        }
    }
    const std::string shot = KELVANE_BUILD_DIR "/kelvane-window.png";
    QImage screen;
    const auto painted = [&] {
        screen = Screenshot(shot);
        return !screen.isNull() && std::all_of(probes.begin(), probes.end(), [&](const Probe& p) {
            return screen.pixelColor(193 + p.x, 109 + p.y) == p.colour;
        });
    };
    PumpUntil(painted, std::chrono::seconds(10));  // until the window has painted
    ASSERT_FALSE(screen.isNull()) << "no screenshot (ImageMagick's import)";
    for (const Probe& p : probes)
        EXPECT_EQ(screen.pixelColor(193 + p.x, 109 + p.y), p.colour) << "client pixel " << p.x << "," << p.y;

    EXPECT_EQ(program.Terminate(), 0);
    TIniFile ini(folder.File("kelvane.ini"));
    EXPECT_EQ(ini.ReadInteger("Settings", "Width", -1), 416);
    EXPECT_EQ(ini.ReadInteger("Settings", "Height", -1), 364);
    EXPECT_EQ(ini.ReadString("Settings", "Dir", ""), KELVANE_SOURCE_DIR "/examples");
    EXPECT_FALSE(FileExists(folder.File("default.htm")));
    EXPECT_TRUE(FileExists(folder.File("slide.jpg")));
}

TEST_F(ProgramTest, CaptureModePublishesTheScreen) {
    const QSize size = Screenshot(KELVANE_BUILD_DIR "/kelvane-screen.png").size();
    ASSERT_FALSE(size.isEmpty()) << "no screenshot (ImageMagick's import)";
    ProgramPort held;
    const int port = held.Port();
    folder.Write("kelvane.ini", "[Settings]\nSendScreen=1\nRefresh=1\nPort=" + std::to_string(port) + "\n");
    // A magenta window in the lower right, far from the presenter's window
    // at (193, 109), whatever the screen's size.
    const QRect box(size.width() * 5 / 8, size.height() * 5 / 8, size.width() / 5, size.height() / 4);
    ColourWindow magenta("#ff00ff", box.x(), box.y(), box.width(), box.height());
    Program program(folder, {});
    ASSERT_TRUE(PumpUntil([&] { return CanConnect(port); }, std::chrono::seconds(20)));
    held.Release();

    // Fetch until the window has shown up in a capture, at least five
    // times, while the captures go on.
    int slides = 0;
    bool sawMagenta = false;
    PumpUntil([&] {
        EXPECT_NE(ResponseBody(HttpGet(port, "/default.htm")).find("ZovoVid.class"), std::string::npos);
        const std::string bytes = ResponseBody(HttpGet(port, "/slide.jpg"));
        const TBitmap slide = DecodeBytes(bytes);
        EXPECT_EQ(slide.Width(), 393);
        EXPECT_EQ(slide.Height(), 289);
        ++slides;
        const QPoint centre = box.center();
        const QColor seen = slide.Image().pixelColor(centre.x() * 393 / size.width(), centre.y() * 289 / size.height());
        sawMagenta |= Near(seen, QColor(255, 0, 255), 40);
        PumpFor(std::chrono::milliseconds(100));
        return sawMagenta && slides >= 5;
    }, std::chrono::seconds(30));
    EXPECT_TRUE(sawMagenta);
    EXPECT_GE(slides, 5);
    // The first tick of the refresh timer writes capture number 2.
    ASSERT_TRUE(PumpUntil([&] { return FileExists(folder.File("Slide2.jpg")); }, std::chrono::seconds(10)));
    TJPEGImage capture;
    capture.LoadFromFile(folder.File("Slide2.jpg"));
    EXPECT_EQ(capture.Width(), size.width());
    EXPECT_EQ(capture.Height(), size.height());

    EXPECT_EQ(program.Terminate(), 0);
    TIniFile ini(folder.File("kelvane.ini"));
    EXPECT_EQ(ini.ReadInteger("Settings", "Top", -1), 109);
    EXPECT_EQ(ini.ReadString("Settings", "SendScreen", ""), "1");
    EXPECT_FALSE(FileExists(folder.File("default.htm")));
}

TEST_F(ProgramTest, HangUpAndInterruptRunTheExitSequenceAsTerminateDoes) {
    for (const int signal : {SIGHUP, SIGINT}) {
        TempDir run;
        ProgramPort held;
        const int port = held.Port();
        run.Write("kelvane.ini", "[Settings]\nPort=" + std::to_string(port) + "\n");
        Program program(run, {KELVANE_SOURCE_DIR "/examples/Slide1.jpg"});
        ASSERT_TRUE(PumpUntil([&] { return CanConnect(port) && FileExists(run.File("default.htm")); },
                              std::chrono::seconds(20)));
        held.Release();
        EXPECT_EQ(program.Terminate(signal), 0) << "signal " << signal;
        TIniFile ini(run.File("kelvane.ini"));
        EXPECT_EQ(ini.ReadInteger("Settings", "Width", -1), 416) << "signal " << signal;
        EXPECT_EQ(ini.ReadString("Settings", "Dir", ""), KELVANE_SOURCE_DIR "/examples") << "signal " << signal;
        EXPECT_FALSE(FileExists(run.File("default.htm"))) << "signal " << signal;
    }
}

TEST_F(ProgramTest, StartedUnderNohupTheProgramOutlivesItsTerminal) {
    TempDir run;
    ProgramPort held;
    const int port = held.Port();
    run.Write("kelvane.ini", "[Settings]\nPort=" + std::to_string(port) + "\n");
    Program program(run, {KELVANE_SOURCE_DIR "/examples/Slide1.jpg"}, "nohup");
    ASSERT_TRUE(PumpUntil([&] { return CanConnect(port) && FileExists(run.File("default.htm")); },
                          std::chrono::seconds(20)));
    held.Release();
    ::kill(static_cast<pid_t>(program.Pid()), SIGHUP);
    // Long enough for the exit sequence, which removes default.htm, to have run.
    PumpFor(std::chrono::seconds(2));
    EXPECT_TRUE(program.Running());
    EXPECT_TRUE(FileExists(run.File("default.htm")));
    EXPECT_TRUE(CanConnect(port));
    EXPECT_EQ(program.Terminate(), 0);
    EXPECT_FALSE(FileExists(run.File("default.htm")));
}

}  // namespace

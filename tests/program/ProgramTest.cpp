// The built presenter as a user runs it: copied alone into an empty folder,
// shown on a real X display, ended by SIGTERM.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QFile>
#include <QProcess>
#include <arpa/inet.h>
#include <csignal>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "Files.h"
#include "dxfBackGround.h"
#include "IniFiles.h"
#include "Jpeg.h"
#include "RawClient.h"
#include "TestPictures.h"
#include "TestSupport.h"

using testpictures::DecodeFull;
using testpictures::Near;

namespace {

int FreePort() {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
    ::close(fd);
    return ntohs(addr.sin_port);
}

bool CanConnect(int port) {
    try {
        RawClient probe(port);
        return true;
    } catch (const std::exception&) {
        return false;
    }
}

TBitmap DecodeBytes(const std::string& bytes) {
    TJPEGImage jpeg;
    jpeg.LoadFromBytes(bytes);
    return DecodeFull(jpeg);
}

// Runs a copy of the built program from `folder` on the test run's X display.
class Program {
public:
    Program(const TempDir& folder, const QStringList& args) {
        const QString exe = QString::fromStdString(folder.File("kelvane"));
        QFile::copy(KELVANE_PROGRAM, exe);
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("QT_QPA_PLATFORM", "xcb");
        // The X display's own grab, even when the tests run on a Wayland desktop.
        env.remove("WAYLAND_DISPLAY");
        process_.setProcessEnvironment(env);
        process_.setProcessChannelMode(QProcess::ForwardedChannels);
        process_.start(exe, args);
        process_.waitForStarted();
    }
    ~Program() {
        if (process_.state() != QProcess::NotRunning) {
            process_.kill();
            process_.waitForFinished();
        }
    }
    // SIGTERM, then the exit code (-1 when it did not end in time).
    int Terminate() {
        ::kill(static_cast<pid_t>(process_.processId()), SIGTERM);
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

void Screenshot(const std::string& path) {
    QProcess::execute("import", {"-window", "root", QString::fromStdString(path)});
}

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
    const int port = FreePort();
    folder.Write("kelvane.ini", "[Settings]\nPort=" + std::to_string(port) + "\n");
    Program program(folder, {KELVANE_SOURCE_DIR "/examples/Slide1.jpg"});
    ASSERT_TRUE(PumpUntil([&] { return CanConnect(port); }, std::chrono::seconds(20)));

    const std::string page = ResponseBody(HttpGet(port, "/"));
    EXPECT_EQ(page, folder.Read("default.htm"));
    EXPECT_NE(page.find(":" + std::to_string(port) + "/slide.jpg"), std::string::npos);
    const TBitmap slide = DecodeBytes(ResponseBody(HttpGet(port, "/slide.jpg")));
    EXPECT_EQ(slide.Width(), 393);
    EXPECT_EQ(slide.Height(), 289);
    PumpFor(std::chrono::milliseconds(300));  // let the window paint
    const std::string shot = KELVANE_BUILD_DIR "/kelvane-window.png";
    Screenshot(shot);
    const QImage screen(QString::fromStdString(shot));
    ASSERT_FALSE(screen.isNull()) << "no screenshot (ImageMagick's import)";
    // The client area starts at the designed (193, 109): no window manager
    // runs, so there is no frame. Column 2 and the strip below the picture
    // area are free of controls; bands are 364 div 128 = 2 pixels high.
    for (const int y : {2, 3, 100, 181, 250, 335, 362, 363}) {
        for (const int x : {2, 200, 413}) {
            if (y < 335 && x != 2) continue;
            const TColor c = dxfBandColor(clSilver, clNavy, y - y % 2, 364);
            EXPECT_EQ(screen.pixelColor(193 + x, 109 + y), QColor(GetRValue(c), GetGValue(c), GetBValue(c)))
                << "client pixel " << x << "," << y;
        }
    }

    EXPECT_EQ(program.Terminate(), 0);
    TIniFile ini(folder.File("kelvane.ini"));
    EXPECT_EQ(ini.ReadInteger("Settings", "Width", -1), 416);
    EXPECT_EQ(ini.ReadInteger("Settings", "Height", -1), 364);
    EXPECT_EQ(ini.ReadString("Settings", "Dir", ""), KELVANE_SOURCE_DIR "/examples");
    EXPECT_FALSE(FileExists(folder.File("default.htm")));
    EXPECT_TRUE(FileExists(folder.File("slide.jpg")));
}

TEST_F(ProgramTest, CaptureModePublishesTheScreen) {
    const int port = FreePort();
    folder.Write("kelvane.ini", "[Settings]\nSendScreen=1\nRefresh=1\nPort=" + std::to_string(port) + "\n");
    // A magenta window far from the presenter's own window.
    ColourWindow magenta("#ff00ff", 1200, 600, 400, 300);
    PumpFor(std::chrono::milliseconds(500));
    Program program(folder, {});
    ASSERT_TRUE(PumpUntil([&] { return CanConnect(port); }, std::chrono::seconds(20)));

    int slides = 0;
    bool sawMagenta = false;
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(4);
    while (std::chrono::steady_clock::now() < until) {
        EXPECT_NE(ResponseBody(HttpGet(port, "/")).find("ZovoVid.class"), std::string::npos);
        const TBitmap slide = DecodeBytes(ResponseBody(HttpGet(port, "/slide.jpg")));
        ASSERT_EQ(slide.Width(), 393);
        ASSERT_EQ(slide.Height(), 289);
        ++slides;
        // The window's centre (1400, 750) on the 1920 x 1080 screen.
        const QColor centre = slide.Image().pixelColor(1400 * 393 / 1920, 750 * 289 / 1080);
        sawMagenta |= Near(centre, QColor(255, 0, 255), 40);
        PumpFor(std::chrono::milliseconds(250));
    }
    EXPECT_GT(slides, 4);
    EXPECT_TRUE(sawMagenta);
    TJPEGImage capture;
    capture.LoadFromFile(folder.File("Slide2.jpg"));  // the first tick writes number 2
    EXPECT_EQ(capture.Width(), 1920);
    EXPECT_EQ(capture.Height(), 1080);

    EXPECT_EQ(program.Terminate(), 0);
    TIniFile ini(folder.File("kelvane.ini"));
    EXPECT_EQ(ini.ReadInteger("Settings", "Top", -1), 109);
    EXPECT_EQ(ini.ReadString("Settings", "SendScreen", ""), "1");
    EXPECT_FALSE(FileExists(folder.File("default.htm")));
}

}  // namespace

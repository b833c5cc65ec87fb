// The built presenter in screen capture mode on a Wayland desktop: sway on a
// headless output, the desktop portal and PipeWire, on a private session bus
// (wayland-session.sh). The program runs as in a real session, with the
// session's environment and Qt's own choice of platform.
#include <gtest/gtest.h>

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTimer>
#include <arpa/inet.h>
#include <csignal>
#include <dirent.h>
#include <fcntl.h>
#include <set>
#include <sstream>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "Capture.h"
#include "Files.h"
#include "IniFiles.h"
#include "Jpeg.h"
#include "PortalScreenSource.h"
#include "RawClient.h"
#include "TestPictures.h"
#include "TestSupport.h"

using testpictures::DecodeBytes;
using testpictures::DecodeFull;
using testpictures::EncodeJpeg;
using testpictures::Near;

namespace {

const QColor kMagenta(255, 0, 255);
const QColor kGreen(0, 255, 0);

// The desktop: started by the script, stopped by the PIDs it wrote.
class WaylandSession {
public:
    explicit WaylandSession(const TempDir& dir) : dir_(dir) {
        QProcess start;
        start.setProcessChannelMode(QProcess::MergedChannels);
        start.start(KELVANE_WAYLAND_SESSION, {"start", QString::fromStdString(dir.Path())});
        up_ = start.waitForFinished(60000) && start.exitStatus() == QProcess::NormalExit && start.exitCode() == 0;
        failure_ = start.readAll().toStdString();
        if (!up_) return;
        env_ = QProcessEnvironment::systemEnvironment();
        // Not the test run's own display: only the session's.
        for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"}) env_.remove(name);
        for (const QString& line : QString::fromStdString(dir.Read("env")).split('\n', Qt::SkipEmptyParts))
            env_.insert(line.section('=', 0, 0), line.section('=', 1));
    }
    ~WaylandSession() { QProcess::execute(KELVANE_WAYLAND_SESSION, {"stop", QString::fromStdString(dir_.Path())}); }

    bool Up() const { return up_; }
    const std::string& Failure() const { return failure_; }
    const QProcessEnvironment& Environment() const { return env_; }

    // Runs a command of the session (swaymsg, pw-cli) and returns its output.
    QByteArray Run(const QString& program, const QStringList& args) const {
        QProcess p;
        p.setProcessEnvironment(env_);
        p.start(program, args);
        p.waitForFinished(20000);
        return p.readAllStandardOutput();
    }
    void SetBackground(const char* colour) const { Run("swaymsg", {"output", "HEADLESS-1", "bg", colour, "solid_color"}); }
    // Every window to a workspace not on show, leaving the background alone on the screen.
    bool MoveWindowsOffScreen() const {
        return Run("swaymsg", {"[title=.]", "move", "container", "to", "workspace", "hidden"}).contains("\"success\": true");
    }
    // The PID of one of the session's processes, by the script's name for it.
    pid_t Pid(const std::string& name) const {
        std::istringstream pids(dir_.Read("pids"));
        std::string n;
        pid_t pid = 0;
        while (pids >> n >> pid)
            if (n == name) return pid;
        return 0;
    }
    // The compositor's windows: title and shell ("xdg_shell" for Wayland clients).
    std::vector<std::pair<std::string, std::string>> Windows() const {
        std::vector<std::pair<std::string, std::string>> windows;
        Collect(QJsonDocument::fromJson(Run("swaymsg", {"-t", "get_tree", "--raw"})).object(), windows);
        return windows;
    }

private:
    static void Collect(const QJsonObject& node, std::vector<std::pair<std::string, std::string>>& windows) {
        if (node.contains("shell"))
            windows.emplace_back(node["name"].toString().toStdString(), node["shell"].toString().toStdString());
        for (const char* children : {"nodes", "floating_nodes"})
            for (const QJsonValue& child : node[children].toArray()) Collect(child.toObject(), windows);
    }

    const TempDir& dir_;
    bool up_ = false;
    std::string failure_;
    QProcessEnvironment env_;
};

// A copy of the built program in `folder`, in the session.
class Program {
public:
    Program(const TempDir& folder, const WaylandSession& session) {
        const QString exe = QString::fromStdString(folder.File("kelvane"));
        QFile::copy(KELVANE_PROGRAM, exe);
        process_.setProcessEnvironment(session.Environment());
        process_.start(exe, {});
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
    // What the program wrote to its standard error so far.
    const std::string& Errors() {
        errors_ += process_.readAllStandardError().toStdString();
        return errors_;
    }

private:
    QProcess process_;
    std::string errors_;
};

// Processes that keep every core busy while they live, as a loaded machine's
// other programs do: the desktop and the program get only a share of the time.
class BusyLoops {
public:
    explicit BusyLoops(int count) {
        for (int i = 0; i < count; ++i) {
            loops_.push_back(std::make_unique<QProcess>());
            loops_.back()->start("sh", {"-c", "while :; do :; done"});
            loops_.back()->waitForStarted();
        }
    }
    ~BusyLoops() {
        for (auto& loop : loops_) {
            loop->kill();
            loop->waitForFinished();
        }
    }

private:
    std::vector<std::unique_ptr<QProcess>> loops_;
};

size_t Count(const std::string& text, const std::string& what) {
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
}

class WaylandCaptureTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(session.Up()) << session.Failure();
        session.SetBackground("#ff00ff");
        // Held (bound, not listening) for the whole test, so no other
        // process takes it; the program binds it all the same.
        port = held.Port();
        folder.Write("kelvane.ini", "[Settings]\nSendScreen=1\nRefresh=1\nPort=" + std::to_string(port) + "\n");
    }
    // The colour of a corner of the published slide, where the background shows.
    QColor SlideCorner() {
        const TBitmap slide = DecodeBytes(ResponseBody(HttpGet(port, "/slide.jpg")));
        return slide.Image().pixelColor(4, 4);
    }
    size_t ErrorBoxes() {
        size_t boxes = 0;
        for (const auto& [title, shell] : session.Windows()) boxes += title == "Kelvane";
        return boxes;
    }

    TempDir sessionDir;
    WaylandSession session{sessionDir};
    TempDir folder;
    HeldPort held{"0.0.0.0"};
    int port = 0;
};

TEST_F(WaylandCaptureTest, PublishesTheScreenThroughThePortal) {
    Program program(folder, session);
    ASSERT_TRUE(PumpUntil([&] { return CanConnect(port); }, std::chrono::seconds(30))) << program.Errors();
    // Qt picks its wayland platform in a Wayland session, as on a desktop.
    // The window shows once the start-up sequence, capture entry included, is done.
    ASSERT_TRUE(PumpUntil([&] { return !session.Windows().empty(); }, std::chrono::seconds(10)));
    const auto windows = session.Windows();
    ASSERT_EQ(windows.size(), 1u);
    EXPECT_EQ(windows[0].first.rfind("Kelvane from ", 0), 0u);
    EXPECT_EQ(windows[0].second, "xdg_shell");

    // The presenter's window floats in the middle; the corners show the background.
    EXPECT_TRUE(Near(SlideCorner(), kMagenta, 24));
    ASSERT_TRUE(PumpUntil([&] { return FileExists(folder.File("Slide2.jpg")); }, std::chrono::seconds(10)));
    const TBitmap capture = DecodeBytes(folder.Read("Slide2.jpg"));
    EXPECT_EQ(capture.Width(), 1920);
    EXPECT_EQ(capture.Height(), 1080);
    for (const auto& [x, y] : {std::pair{8, 8}, {1910, 8}, {8, 1070}, {1910, 1070}})
        EXPECT_TRUE(Near(capture.Image().pixelColor(x, y), kMagenta, 24)) << x << "," << y;

    // A change on the screen reaches viewers: the stream is live.
    session.SetBackground("#00ff00");
    EXPECT_TRUE(PumpUntil([&] { return Near(SlideCorner(), kGreen, 24); }, std::chrono::seconds(10)));

    EXPECT_EQ(program.Terminate(), 0) << program.Errors();
    EXPECT_NE(TIniFile(folder.File("kelvane.ini")).ReadString("Settings", "PortalRestoreToken", ""), "");
    // Nothing is shared after the program ends: the portal's stream is gone.
    EXPECT_TRUE(PumpUntil([&] { return !session.Run("pw-cli", {"ls", "Node"}).contains("xdpw-stream"); },
                          std::chrono::seconds(10)));
    EXPECT_EQ(program.Errors().find("screen sharing ended"), std::string::npos) << program.Errors();
}

TEST_F(WaylandCaptureTest, PreviousRunsScreenIsNeverServed) {
    // What a previous run left in the folder: its captures of a red screen
    // (they may show something private) and the slide it published.
    const QColor red(255, 0, 0);
    QImage screen(1920, 1080, QImage::Format_RGB32);
    screen.fill(red);
    folder.Write("Slide1.jpg", EncodeJpeg(screen, 25));
    folder.Write("Slide2.jpg", EncodeJpeg(screen, 25));
    folder.Write("slide.jpg", EncodeJpeg(screen.scaled(393, 221)));

    Program program(folder, session);
    ASSERT_TRUE(PumpUntil([&] { return CanConnect(port); }, std::chrono::seconds(30))) << program.Errors();
    // From the first answer on, both pictures a viewer can fetch show this
    // run's screen, until the ticks have replaced both old captures.
    std::vector<std::string> served;
    auto check = [&](const std::string& what, const std::string& body) {
        if (body.rfind("\xff\xd8", 0) != 0) return;  // not there (yet): nothing shown
        const QColor corner = DecodeBytes(body).Image().pixelColor(4, 4);
        if (!Near(corner, kMagenta, 24)) served.push_back(what + " showed " + corner.name().toStdString());
    };
    const std::string old = folder.Read("Slide1.jpg");
    ASSERT_TRUE(PumpUntil([&] {
        check("/slide.jpg", ResponseBody(HttpGet(port, "/slide.jpg")));
        const QJsonObject current =
            QJsonDocument::fromJson(QByteArray::fromStdString(ResponseBody(HttpGet(port, "/live/current")))).object();
        const std::string version = current["version"].toString().toStdString();
        if (!version.empty()) check("/live/v/" + version, ResponseBody(HttpGet(port, "/live/v/" + version)));
        return folder.Read("Slide1.jpg") != old && folder.Read("Slide2.jpg") != old;
    }, std::chrono::seconds(20)));
    EXPECT_TRUE(served.empty()) << served.size() << " old pictures, first: " << served.front();
    EXPECT_EQ(program.Terminate(), 0) << program.Errors();
}

TEST_F(WaylandCaptureTest, PictureFollowsTheScreenOnABusyMachine) {
    BusyLoops busy(2);
    Program program(folder, session);
    ASSERT_TRUE(PumpUntil([&] { return CanConnect(port); }, std::chrono::seconds(60))) << program.Errors();
    ASSERT_TRUE(PumpUntil([&] { return !session.Windows().empty(); }, std::chrono::seconds(10)));
    // Off the screen, the presenter's window redraws nothing there: the
    // portal sends frames only for our changes, as during a talk.
    ASSERT_TRUE(session.MoveWindowsOffScreen());
    ASSERT_TRUE(PumpUntil([&] { return Near(SlideCorner(), kMagenta, 24); }, std::chrono::seconds(20)));
    // Fades like a slide transition: many frames in quick succession, the
    // last one held. Viewers must end on it, not on a frame from its way.
    for (int round = 0; round < 6; ++round) {
        const int green = round % 2 ? 255 : 0;
        QColor colour;
        for (int step = 0; step <= 10; ++step) {
            colour = QColor(255 * step / 10, green, 255 - 255 * step / 10);
            session.SetBackground(colour.name().toStdString().c_str());
        }
        EXPECT_TRUE(PumpUntil([&] { return Near(SlideCorner(), colour, 24); }, std::chrono::seconds(15)))
            << "round " << round << ": the picture shows " << SlideCorner().name().toStdString() << ", the screen "
            << colour.name().toStdString();
    }
    EXPECT_EQ(program.Terminate(), 0) << program.Errors();
}

TEST_F(WaylandCaptureTest, EndedSharingShowsOneErrorBoxAndStopsTheTimer) {
    Program program(folder, session);
    ASSERT_TRUE(PumpUntil([&] { return CanConnect(port); }, std::chrono::seconds(30))) << program.Errors();
    ASSERT_TRUE(PumpUntil([&] { return FileExists(folder.File("Slide2.jpg")); }, std::chrono::seconds(10)));
    ASSERT_EQ(ErrorBoxes(), 0u);

    // The portal's back end ends, and with it the screen's stream.
    ASSERT_EQ(::kill(session.Pid("portal-wlr"), SIGTERM), 0);
    ASSERT_TRUE(PumpUntil([&] { return ErrorBoxes() == 1; }, std::chrono::seconds(10)));
    const std::string one = folder.Read("Slide1.jpg"), two = folder.Read("Slide2.jpg");
    PumpFor(std::chrono::milliseconds(3500));  // three more refresh intervals
    EXPECT_EQ(ErrorBoxes(), 1u);
    EXPECT_EQ(Count(program.Errors(), "screen sharing ended"), 1u) << program.Errors();
    // No tick since: the capture files are as they were, and the server is off.
    EXPECT_EQ(folder.Read("Slide1.jpg"), one);
    EXPECT_EQ(folder.Read("Slide2.jpg"), two);
    EXPECT_FALSE(CanConnect(port));
}

// The portal's screen source in this process, on the desktop's bus. Each
// test is its own process under CTest, and the bus address is read at first
// use, so the session's environment is set before anything touches the bus.
class PortalSourceTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(session.Up()) << session.Failure();
        const QProcessEnvironment& env = session.Environment();
        for (const QString& name : env.keys())
            setenv(name.toLocal8Bit().constData(), env.value(name).toLocal8Bit().constData(), 1);
        session.SetBackground("#ff00ff");
    }
    // The source's picture once it shows `colour` in a corner; null when it
    // never does.
    static QImage GrabWhenShowing(PortalScreenSource& source, const QColor& colour) {
        QImage frame;
        PumpUntil([&] {
            frame = source.GrabPrimaryScreen();
            return Near(frame.pixelColor(4, 4), colour, 8);
        }, std::chrono::seconds(15));
        return Near(frame.pixelColor(4, 4), colour, 8) ? frame : QImage();
    }

    TempDir sessionDir;
    WaylandSession session{sessionDir};
    TempDir folder;
};

// The descriptors this process has open.
std::set<int> OpenDescriptors() {
    std::set<int> fds;
    DIR* dir = ::opendir("/proc/self/fd");
    while (dirent* entry = ::readdir(dir))
        if (entry->d_name[0] != '.') fds.insert(std::atoi(entry->d_name));
    fds.erase(::dirfd(dir));
    ::closedir(dir);
    return fds;
}

TEST_F(PortalSourceTest, SharingOpensNoDescriptorThatProgramsItStartsWouldInherit) {
    // A deck's converter started while the screen is shared must not hold
    // the screen's PipeWire connection.
    const std::set<int> before = OpenDescriptors();
    PortalScreenSource source(folder.File("kelvane.ini"));
    source.Open();
    ASSERT_FALSE(GrabWhenShowing(source, kMagenta).isNull());
    size_t added = 0;
    for (const int fd : OpenDescriptors()) {
        if (before.count(fd)) continue;
        ++added;
        char target[256] = {};
        ::readlink(("/proc/self/fd/" + std::to_string(fd)).c_str(), target, sizeof target - 1);
        EXPECT_TRUE(::fcntl(fd, F_GETFD) & FD_CLOEXEC) << "descriptor " << fd << " (" << target << ")";
    }
    EXPECT_GT(added, 0u) << "the stream's connection is among the new descriptors";
}

TEST_F(PortalSourceTest, GrabRightAfterOpenShowsThisSessionsScreen) {
    PortalScreenSource source(folder.File("kelvane.ini"));
    source.Open();
    ASSERT_FALSE(GrabWhenShowing(source, kMagenta).isNull());
    source.Close();

    // The portal sends a session's first frame when the screen is next
    // redrawn: switches between two empty workspaces redraw it unchanged.
    QTimer redraw;
    int switches = 0;
    QObject::connect(&redraw, &QTimer::timeout,
                     [&] { session.Run("swaymsg", {"workspace", ++switches % 2 ? "other" : "1"}); });
    redraw.start(500);
    // The screen changes while nothing is shared; a second source shows
    // when the change is on the screen.
    session.SetBackground("#00ff00");
    {
        PortalScreenSource witness(folder.File("witness.ini"));
        witness.Open();
        ASSERT_FALSE(GrabWhenShowing(witness, kGreen).isNull());
    }
    // The first grab of the new session is the screen as it is, never the
    // picture the closed session ended on.
    source.Open();
    const QImage first = source.GrabPrimaryScreen();
    EXPECT_TRUE(Near(first.pixelColor(4, 4), kGreen, 8)) << first.pixelColor(4, 4).name().toStdString();
}

TEST(PortalScreenSource, NoSessionBusMeansNoPortal) {
    // Its own process under CTest; the bus address is read at first use.
    TempDir dir;
    setenv("DBUS_SESSION_BUS_ADDRESS", ("unix:path=" + dir.File("no-bus")).c_str(), 1);
    PortalScreenSource source(dir.File("kelvane.ini"));
    try {
        source.Open();
        ADD_FAILURE() << "opened without a bus";
    } catch (const Exception& e) {
        EXPECT_EQ(std::string(e.what()).rfind("Cannot capture the screen: the desktop portal for screen sharing is "
                                              "not available",
                                              0),
                  0u)
            << e.what();
    }
    EXPECT_FALSE(FileExists(dir.File("kelvane.ini")));
}

}  // namespace

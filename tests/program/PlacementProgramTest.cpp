// The built presenter on screens that change between runs: Qt's offscreen
// platform, given a layout of screens, stands in for a laptop with and
// without its projector. Also the start line and the port for one run.
#include <gtest/gtest.h>

#include <QFile>
#include <QProcess>
#include <csignal>

#include "IniFiles.h"
#include "TestSupport.h"

namespace {

constexpr const char* kLaptop =
    R"({"name": "laptop", "x": 0, "y": 0, "width": 1280, "height": 800, "logicalDpi": 96, "logicalBaseDpi": 96, "dpr": 1})";
constexpr const char* kProjector =
    R"({"name": "projector", "x": 1280, "y": 0, "width": 1024, "height": 768, "logicalDpi": 96, "logicalBaseDpi": 96, "dpr": 1})";

// Runs a copy of the program on the given screens until its server listens,
// then ends it by SIGTERM; returns what it printed.
std::string RunOnScreens(const TempDir& folder, const std::string& screens, const QStringList& args) {
    folder.Write("screens.json", R"({"screens": [)" + screens + "]}");
    const QString exe = QString::fromStdString(folder.File("kelvane"));
    QFile::remove(exe);
    EXPECT_TRUE(QFile::copy(KELVANE_PROGRAM, exe));
    QProcess program;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("QT_QPA_PLATFORM", QString::fromStdString("offscreen:configfile=" + folder.File("screens.json")));
    program.setProcessEnvironment(env);
    program.start(exe, args + QStringList{KELVANE_SOURCE_DIR "/examples/Slide1.jpg"});
    EXPECT_TRUE(program.waitForStarted());
    std::string printed;
    EXPECT_TRUE(PumpUntil([&] {
        printed += program.readAllStandardOutput().toStdString();
        return printed.find("/live\n") != std::string::npos;
    }, std::chrono::seconds(30))) << printed;
    ::kill(static_cast<pid_t>(program.processId()), SIGTERM);
    EXPECT_TRUE(program.waitForFinished(15000));
    EXPECT_EQ(program.exitCode(), 0);
    return printed;
}

TEST(ProgramPlacement, BoundsOnTheProjectorStayAndComeBackToTheLaptopWithoutIt) {
    TempDir folder;
    const std::string stored = "[Settings]\nPort=0\nLeft=1500\nTop=100\nWidth=400\nHeight=300\n";
    struct Case {
        const char* what;
        std::string screens;
        int left, top;
    } cases[] = {
        {"projector connected", std::string(kLaptop) + "," + kProjector, 1500, 100},
        // Centred on the laptop's 1280 x 800.
        {"projector unplugged", kLaptop, 440, 250},
    };
    for (const Case& c : cases) {
        folder.Write("kelvane.ini", stored);
        RunOnScreens(folder, c.screens, {});
        TIniFile ini(folder.File("kelvane.ini"));
        EXPECT_EQ(ini.ReadInteger("Settings", "Left", -1), c.left) << c.what;
        EXPECT_EQ(ini.ReadInteger("Settings", "Top", -1), c.top) << c.what;
        EXPECT_EQ(ini.ReadInteger("Settings", "Width", -1), 400) << c.what;
        EXPECT_EQ(ini.ReadInteger("Settings", "Height", -1), 300) << c.what;
    }
}

TEST(ProgramPlacement, PrintsItsFoldersAndServesOnThePortForOneRun) {
    TempDir folder;
    folder.Write("kelvane.ini", "[Settings]\nPort=1\n");
    const std::string printed = RunOnScreens(folder, kLaptop, {"--port", "0"});
    EXPECT_EQ(printed.substr(0, printed.find('\n') + 1),
              "Settings file: " + folder.File("kelvane.ini") + "; published files: " + folder.Path() + "\n");
    // Not the stored port 1: the address printed names the free port served instead.
    EXPECT_EQ(printed.find(":1/live"), std::string::npos) << printed;
    TIniFile ini(folder.File("kelvane.ini"));
    EXPECT_EQ(ini.ReadString("Settings", "Port", ""), "1");
}

TEST(ProgramPlacement, RefusesAPortThatIsNoNumber) {
    for (const char* port : {"http", "65536", "-1", ""}) {
        QProcess p;
        p.start(KELVANE_PROGRAM, {"--port", port});
        ASSERT_TRUE(p.waitForFinished(10000));
        EXPECT_EQ(p.exitCode(), 2) << port;
        EXPECT_TRUE(p.readAllStandardError().startsWith("kelvane: --port needs a port number")) << port;
    }
}

}  // namespace

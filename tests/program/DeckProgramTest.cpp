// The built presenter started on a PDF deck from the command line, on a real
// X display: viewers get its first page as slide.jpg. Killed while
// LibreOffice converts a deck, it leaves no process behind, and its next
// start removes the private profile.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QProcess>
#include <csignal>
#include <fstream>
#include <sstream>
#include <sys/stat.h>

#include "Files.h"
#include "IniFiles.h"
#include "Jpeg.h"
#include "RawClient.h"
#include "TestPdfs.h"
#include "TestPictures.h"
#include "TestSupport.h"

namespace {

TEST(DeckProgram, OpensAPdfFromTheCommandLineAndServesItsFirstPage) {
    if (!getenv("DISPLAY")) GTEST_SKIP() << "needs an X display (the test command runs Xvfb)";
    TempDir folder, talks, cache;
    testpdfs::WriteColourPdf(talks.File("talk.pdf"), 3, QSizeF(960, 540),
                             [](int n) { return n == 1 ? QColor(40, 160, 60) : QColor(200, 40, 200); });
    // Port 0 picks a free port; the program prints its live viewer address.
    folder.Write("kelvane.ini", "[Settings]\nPort=0\n");
    const QString exe = QString::fromStdString(folder.File("kelvane"));
    ASSERT_TRUE(QFile::copy(KELVANE_PROGRAM, exe));
    QProcess program;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("QT_QPA_PLATFORM", "xcb");
    env.insert("XDG_CACHE_HOME", QString::fromStdString(cache.Path()));
    program.setProcessEnvironment(env);
    program.setProcessChannelMode(QProcess::SeparateChannels);
    program.start(exe, {QString::fromStdString(talks.File("talk.pdf"))});
    ASSERT_TRUE(program.waitForStarted());

    std::string printed;
    ASSERT_TRUE(PumpUntil([&] {
        printed += program.readAllStandardOutput().toStdString();
        return printed.find("/live\n") != std::string::npos;
    }, std::chrono::seconds(30))) << printed;
    const size_t colon = printed.rfind(':', printed.find("/live\n"));
    const int port = std::stoi(printed.substr(colon + 1));
    ASSERT_TRUE(CanConnect(port));
    TJPEGImage slide;
    slide.LoadFromBytes(ResponseBody(HttpGet(port, "/slide.jpg")));
    const TBitmap picture = testpictures::DecodeFull(slide);
    EXPECT_EQ(picture.Width(), 393);
    EXPECT_EQ(picture.Height(), 289);
    EXPECT_TRUE(testpictures::Near(picture.Image().pixelColor(196, 144), QColor(40, 160, 60)));

    // A copied program keeps its deck cache beside itself, whatever the
    // environment names.
    const QString root = QString::fromStdString(folder.Path() + "kelvane-cache");
    EXPECT_TRUE(PumpUntil([&] {
        const QStringList decks = QDir(root).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
        return decks.size() == 1 && FileExists((root + "/" + decks[0] + "/complete").toStdString());
    }, std::chrono::seconds(30)));

    EXPECT_TRUE(QDir(QString::fromStdString(cache.Path())).isEmpty());

    ::kill(static_cast<pid_t>(program.processId()), SIGTERM);
    ASSERT_TRUE(program.waitForFinished(15000));
    EXPECT_EQ(program.exitCode(), 0);
    TIniFile ini(folder.File("kelvane.ini"));
    EXPECT_EQ(ini.ReadString("Settings", "Dir", "") + "/", talks.Path());
}

// Whether a process runs; a zombie no one has reaped yet does not.
bool Runs(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    const std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const size_t paren = stat.rfind(')');
    return paren != std::string::npos && paren + 2 < stat.size() && stat[paren + 2] != 'Z';
}

// A process's group, from /proc.
pid_t GroupOf(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    const std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::istringstream fields(stat.substr(stat.rfind(')') + 2));
    std::string state;
    pid_t parent = 0, group = 0;
    fields >> state >> parent >> group;
    return group;
}

TEST(DeckProgram, KilledDuringAConversionItLeavesNoProcessAndItsNextStartNoProfile) {
    TempDir folder, talks, bin, tmp, cache;
    folder.Write("kelvane.ini", "[Settings]\nPort=0\n");
    const QString exe = QString::fromStdString(folder.File("kelvane"));
    ASSERT_TRUE(QFile::copy(KELVANE_PROGRAM, exe));
    talks.Write("talk.odp", "deck");
    // soffice's stand-in makes its profile as soffice does, starts a helper
    // as soffice starts soffice.bin, says both process numbers and waits.
    bin.Write("soffice", "#!/bin/sh\n"
                         "for a in \"$@\"; do case \"$a\" in -env:UserInstallation=file://*) "
                         "mkdir -p \"${a#-env:UserInstallation=file://}\";; esac; done\n"
                         "sleep 600 & echo $$ $! > '" + bin.File("pids.tmp") + "'\n"
                         "mv '" + bin.File("pids.tmp") + "' '" + bin.File("pids") + "'\n"
                         "wait\n");
    ::chmod(bin.File("soffice").c_str(), 0755);
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("QT_QPA_PLATFORM", "offscreen");
    env.insert("PATH", QString::fromStdString(bin.Path()) + ":" + env.value("PATH"));
    env.insert("TMPDIR", QString::fromStdString(tmp.Path()));
    env.insert("XDG_CACHE_HOME", QString::fromStdString(cache.Path()));

    QProcess program;
    program.setProcessEnvironment(env);
    program.start(exe, {QString::fromStdString(talks.File("talk.odp"))});
    ASSERT_TRUE(program.waitForStarted());
    ASSERT_TRUE(PumpUntil([&] { return FileExists(bin.File("pids")); }, std::chrono::seconds(30)))
        << program.readAllStandardError().toStdString();
    pid_t script = 0, helper = 0;
    std::istringstream(bin.Read("pids")) >> script >> helper;
    const pid_t group = GroupOf(script);
    // Should the test fail, nothing it started stays running.
    struct Leftovers {
        std::vector<pid_t> pids;
        ~Leftovers() {
            for (pid_t pid : pids)
                if (pid > 0 && Runs(pid)) ::kill(pid, SIGKILL);
        }
    } leftovers{{script, helper, group}};
    ASSERT_GT(helper, 0);
    ASSERT_NE(group, static_cast<pid_t>(program.processId()));
    const QDir work(QString::fromStdString(tmp.Path()));
    const QStringList profiles = work.entryList({"kelvane-office-*"}, QDir::Dirs);
    ASSERT_EQ(profiles.size(), 1);
    EXPECT_TRUE(profiles[0].startsWith(QString("kelvane-office-%1-").arg(program.processId())));
    EXPECT_TRUE(work.exists(profiles[0] + "/profile"));

    ::kill(static_cast<pid_t>(program.processId()), SIGKILL);
    ASSERT_TRUE(program.waitForFinished(15000));
    EXPECT_TRUE(PumpUntil([&] { return !Runs(script) && !Runs(helper) && !Runs(group); }, std::chrono::seconds(10)))
        << "left running: soffice " << Runs(script) << ", its helper " << Runs(helper) << ", the group's leader "
        << Runs(group);
    // Nobody was left to remove the profile: the next start does.
    EXPECT_TRUE(work.exists(profiles[0]));

    // Started on a PDF, so that it has handled its start (its server
    // listens) before it is told to end.
    testpdfs::WriteColourPdf(talks.File("talk.pdf"), 1, QSizeF(960, 540), [](int) { return QColor(40, 160, 60); });
    QProcess again;
    again.setProcessEnvironment(env);
    again.start(exe, {QString::fromStdString(talks.File("talk.pdf"))});
    ASSERT_TRUE(again.waitForStarted());
    std::string printed;
    EXPECT_TRUE(PumpUntil([&] {
        printed += again.readAllStandardOutput().toStdString();
        return printed.find("/live\n") != std::string::npos;
    }, std::chrono::seconds(30))) << printed;
    EXPECT_TRUE(work.entryList({"kelvane-office-*"}, QDir::Dirs).isEmpty());
    ::kill(static_cast<pid_t>(again.processId()), SIGTERM);
    ASSERT_TRUE(again.waitForFinished(15000));
    EXPECT_EQ(again.exitCode(), 0);
}

}  // namespace

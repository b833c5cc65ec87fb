// The built presenter started on a PDF deck from the command line, on a real
// X display: viewers get its first page as slide.jpg.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QProcess>
#include <csignal>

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

}  // namespace

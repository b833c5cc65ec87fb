// The join window as a phone camera sees it: shown on a real X display,
// taken as a screenshot and read back by a real QR decoder (zbarimg).
#include <gtest/gtest.h>

#include <QFile>
#include <QImage>
#include <QProcess>
#include <QStandardPaths>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

constexpr int kChildTimeoutMs = 60000;
constexpr int kScreenTooShallow = 5;

struct Shot {
    std::string output;  // what the window child printed
    QImage image;
};

// Runs the window child; the window's top-left corner at (500, 40) keeps it
// clear of the other tests' windows on the 1920 x 1080 screen.
Shot ShowJoinWindow(const QString& png, const QString& size, int port, const QStringList& addresses) {
    QFile::remove(png);
    QProcess child;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("QT_QPA_PLATFORM", "xcb");
    child.setProcessEnvironment(env);
    child.start(JOIN_WINDOW_SHOT, QStringList{png, "500", "40", size, QString::number(port)} + addresses);
    Shot shot;
    if (!child.waitForFinished(kChildTimeoutMs)) {
        ADD_FAILURE() << "the window child did not finish";
        return shot;
    }
    shot.output = (child.readAllStandardOutput() + child.readAllStandardError()).toStdString();
    if (child.exitCode() == kScreenTooShallow) {
        ADD_FAILURE() << "the X screen has fewer than 24 bits: " << shot.output;
        return shot;
    }
    EXPECT_EQ(child.exitStatus(), QProcess::NormalExit) << shot.output;
    EXPECT_EQ(child.exitCode(), 0) << shot.output;
    shot.image = QImage(png);
    return shot;
}

// The text of every QR code zbarimg finds in the picture, one per line.
std::string Decode(const QString& png) {
    QProcess zbar;
    zbar.start("zbarimg", {"--quiet", "--raw", "-Sdisable", "-Sqrcode.enable", png});
    if (!zbar.waitForFinished(kChildTimeoutMs)) return "(zbarimg did not finish)";
    return zbar.readAllStandardOutput().toStdString();
}

class JoinWindowOnX : public ::testing::Test {
protected:
    void SetUp() override {
        if (!std::getenv("DISPLAY")) GTEST_SKIP() << "needs an X display (the test command runs Xvfb)";
        if (QStandardPaths::findExecutable("zbarimg").isEmpty())
            GTEST_FAIL() << "zbarimg is missing (Debian package zbar-tools, installed by scripts/deps)";
    }
};

TEST_F(JoinWindowOnX, CodeDecodesToTheShownUrlAtTheSmallestAndALargeSize) {
    struct Case {
        const char* name;
        QStringList addresses;
        int port;
        std::string url;
    } cases[] = {
        {"short", {"10.0.0.7"}, 80, "http://10.0.0.7/live"},
        {"long", {"203.0.113.254"}, 65535, "http://203.0.113.254:65535/live"},
        {"long, first of three", {"203.0.113.254", "198.51.100.200", "192.168.100.200"}, 65535,
         "http://203.0.113.254:65535/live"},
    };
    const QString png = KELVANE_BUILD_DIR "/join_window_test.png";
    for (const Case& c : cases) {
        for (const QString size : {"min", "1400x1000"}) {
            const std::string where = std::string(c.name) + " at " + size.toStdString();
            const Shot shot = ShowJoinWindow(png, size, c.port, c.addresses);
            ASSERT_FALSE(shot.image.isNull()) << where << ": " << shot.output;
            if (size != "min") {
                EXPECT_EQ(shot.image.size(), QSize(1400, 1000)) << where;
            }
            EXPECT_NE(shot.output.find("url: " + c.url + "\n"), std::string::npos) << where << ": " << shot.output;
            EXPECT_EQ(Decode(png), c.url + "\n") << where;
        }
    }
}

TEST_F(JoinWindowOnX, ScreenshotForPeopleToLookAt) {
    // Three adapters, as on a laptop with Wi-Fi, a cable and a VPN.
    const QString png = KELVANE_BUILD_DIR "/kelvane-join-window.png";
    const Shot shot = ShowJoinWindow(png, "1024x768", 8080, {"192.168.1.20", "10.8.0.2", "172.16.5.9"});
    ASSERT_FALSE(shot.image.isNull()) << shot.output;
    EXPECT_EQ(shot.image.size(), QSize(1024, 768));
    EXPECT_EQ(Decode(png), "http://192.168.1.20:8080/live\n");
}

}  // namespace

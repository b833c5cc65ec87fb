#include <gtest/gtest.h>

#include <QFile>
#include <QImage>
#include <QProcess>
#include <cstdlib>
#include <string>

#include "DecorFixtures.h"

namespace {

constexpr int kShotWidth = 320;
constexpr int kShotHeight = 256;
constexpr int kChildTimeoutMs = 60000;
constexpr int kScreenTooShallow = 5;

TEST(RealWindow, GradientOnAnXDisplay) {
    if (!std::getenv("DISPLAY")) GTEST_SKIP() << "no X display (run the tests under xvfb-run)";
    const QString png = QStringLiteral(KELVANE_BUILD_DIR "/decor_real_window.png");
    QFile::remove(png);

    QProcess child;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("QT_QPA_PLATFORM", "xcb");
    child.setProcessEnvironment(env);
    child.start(QStringLiteral(DECOR_WINDOW_SHOT), {png, QString::number(kShotWidth), QString::number(kShotHeight)});
    ASSERT_TRUE(child.waitForFinished(kChildTimeoutMs)) << "the window child did not finish";
    const std::string output = (child.readAllStandardOutput() + child.readAllStandardError()).toStdString();
    if (child.exitCode() == kScreenTooShallow) GTEST_SKIP() << "the X screen has fewer than 24 bits: " << output;
    ASSERT_EQ(child.exitStatus(), QProcess::NormalExit) << output;
    ASSERT_EQ(child.exitCode(), 0) << output;

    QImage shot(png);
    ASSERT_FALSE(shot.isNull()) << output;
    ASSERT_EQ(shot.size(), QSize(kShotWidth, kShotHeight)) << output;
    shot = shot.convertToFormat(QImage::Format_RGB32);
    // Two-pixel bands: rows at the top, in the middle and at the bottom,
    // across the whole width.
    for (int y : {0, 1, 2, 3, 4, 5, 126, 127, 128, 129, 252, 253, 254, 255}) {
        const TColor want = ExpectedBand(clSilver, clNavy, y - y % 2, kShotHeight);
        for (int x : {0, 1, kShotWidth / 2, kShotWidth - 1})
            EXPECT_EQ(PixelAt(shot, x, y), want) << x << "," << y;
    }
    EXPECT_EQ(PixelAt(shot, 10, 2), RGB(190, 190, 191));
    EXPECT_EQ(PixelAt(shot, 10, 254), RGB(1, 1, 128));
}

}  // namespace

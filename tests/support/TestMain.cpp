// Test entry: a real QApplication on Qt's offscreen platform (unless the
// environment names another), with the dispatcher the programs use.
#include <QApplication>
#include <QPalette>
#include <QWidget>
#include <cstdlib>
#include <gtest/gtest.h>

#include "Application.h"
#include "GuardedApplication.h"

// With KELVANE_TEST_COLOR_WINDOW="#rrggbb x y w h" the binary only shows a
// frameless window of that colour on the X display until it is ended: tests
// of the real programs put a known picture on the screen with it.
static int ShowColourWindow(int argc, char** argv, const char* description) {
    setenv("QT_QPA_PLATFORM", "xcb", 1);
    QApplication app(argc, argv);
    const QStringList parts = QString::fromUtf8(description).split(' ');
    if (parts.size() != 5) return 2;
    QWidget window(nullptr, Qt::FramelessWindowHint);
    QPalette palette;
    palette.setColor(QPalette::Window, QColor(parts[0]));
    window.setPalette(palette);
    window.setAutoFillBackground(true);
    window.setGeometry(parts[1].toInt(), parts[2].toInt(), parts[3].toInt(), parts[4].toInt());
    window.show();
    return app.exec();
}

int main(int argc, char** argv) {
    if (const char* description = getenv("KELVANE_TEST_COLOR_WINDOW")) return ShowColourWindow(argc, argv, description);
    ::testing::InitGoogleTest(&argc, argv);
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    UseFastEventDispatcher();
    GuardedApplication app(argc, argv);
    // No test may block on a modal error box.
    Application().SetExceptionHandler([](const std::string& m) { ADD_FAILURE() << "unexpected error box: " << m; });
    return RUN_ALL_TESTS();
}

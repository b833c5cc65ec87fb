// Test entry: a real QApplication on Qt's offscreen platform (unless the
// environment names another), with the dispatcher the programs use.
#include <QApplication>
#include <cstdlib>
#include <gtest/gtest.h>

#include "Application.h"

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    UseFastEventDispatcher();
    QApplication app(argc, argv);
    // No test may block on a modal error box.
    Application().SetExceptionHandler([](const std::string& m) { ADD_FAILURE() << "unexpected error box: " << m; });
    return RUN_ALL_TESTS();
}

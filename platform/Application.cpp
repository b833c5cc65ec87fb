#include "Application.h"

#include <QApplication>
#include <QMessageBox>
#include <cstdio>
#include <cstdlib>

// The error box needs the widgets; the rest of the application object, the
// message pump, lives in the core layer (ApplicationPump.cpp).

void TApplication::ShowException(const std::string& message) {
    if (place_) {
        place_(message);
        return;
    }
    if (handler_) {
        handler_(message);
        return;
    }
    if (!qobject_cast<QApplication*>(QCoreApplication::instance())) {
        std::fprintf(stderr, "%s\n", message.c_str());
        return;
    }
    QMessageBox::critical(QApplication::activeWindow(), QCoreApplication::applicationName(),
                          QString::fromStdString(message));
}


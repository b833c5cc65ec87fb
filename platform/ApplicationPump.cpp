// The application object and its message pump need only Qt Core, so
// programs without windows can pump too; its error box (Application.cpp)
// belongs to the widgets layer.
#include <QCoreApplication>

#include "Application.h"

TApplication& Application() {
    static TApplication app;
    return app;
}

void TApplication::ProcessMessages() {
    QCoreApplication::processEvents(QEventLoop::AllEvents);
}

void TApplication::HandleMessage() {
    QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
}

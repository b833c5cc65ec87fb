/*
 * Hands events to QApplication::notify; an exception that escapes goes to ShowException and the
 * event is reported unhandled.
 */
#include "GuardedApplication.h"

#include "Application.h"

bool GuardedApplication::notify(QObject* receiver, QEvent* event) {
    try {
        return QApplication::notify(receiver, event);
    } catch (const std::exception& e) {
        Application().ShowException(e.what());
    } catch (...) {
        Application().ShowException("Unknown error");
    }
    return false;
}

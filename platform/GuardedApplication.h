#pragma once
// The programs' QApplication: an exception that some way in failed to guard
// is caught where Qt hands out every event and goes to the application's
// error handler, so no input ends the program. Every handler guards itself
// first (Guarded, GuardedSlot): an exception should not cross Qt's frames,
// and this is only the last line.
#include <QApplication>

class GuardedApplication : public QApplication {
public:
    using QApplication::QApplication;
    bool notify(QObject* receiver, QEvent* event) override;
};

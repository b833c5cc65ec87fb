#pragma once
// Turns SIGINT, SIGTERM and SIGHUP (the terminal that started the program
// closed) into a call on the event loop, so a program ends through its
// normal exit path (settings stored, files removed). A signal the process
// inherited as ignored (nohup) stays ignored.
#include <functional>

class QObject;

// `onSignal` runs on the event loop each time one of the signals arrives; it
// must not raise (this file stays free of the GUI's error box, so programs
// without widgets can use it).
// `context` owns the notifier; call once, after the application object exists.
void OnTerminationSignals(QObject* context, std::function<void()> onSignal);

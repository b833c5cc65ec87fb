#pragma once
// The application object: the message pump and the standard error box for
// exceptions that leave an event handler.
#include <exception>
#include <functional>
#include <string>

class TApplication {
public:
    using ExceptionHandler = std::function<void(const std::string& message)>;

    // Runs every pending event once and returns when the queue is empty.
    void ProcessMessages();
    // Handles pending events, or sleeps until one arrives when there are none.
    void HandleMessage();

    // Shows the message of an exception that escaped a handler, then lets
    // the program go on. Tests install their own handler.
    void ShowException(const std::string& message);
    void SetExceptionHandler(ExceptionHandler handler) { handler_ = std::move(handler); }
    ExceptionHandler ExceptionHandlerFn() const { return handler_; }

private:
    ExceptionHandler handler_;
};

TApplication& Application();

// Runs `fn`, sending any exception to the application's error box. Every
// entry from the Qt event loop into program code goes through it, since an
// exception must not cross Qt's frames.
template <class F> void Guarded(F&& fn) noexcept {
    try {
        fn();
    } catch (const std::exception& e) {
        Application().ShowException(e.what());
    } catch (...) {
        Application().ShowException("Unknown error");
    }
}

// Chooses Qt's own UNIX event dispatcher (much faster for many sockets than
// the GLib one); call before the application object is made.
void UseFastEventDispatcher();

#pragma once
// The application object: the message pump and the standard error box for
// exceptions that leave an event handler.
#include <exception>
#include <functional>
#include <string>
#include <type_traits>
#include <utility>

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
    // Where errors go instead while a window other than the main one is
    // what the presenter looks at (the console during a slide show: never a
    // box over the projector). Empty: the handler or the box again.
    void SetErrorPlace(ExceptionHandler place) { place_ = std::move(place); }

private:
    ExceptionHandler handler_;
    ExceptionHandler place_;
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

// A callable for a Qt connection, a timer or a queued call that runs `fn`
// through Guarded: the one way in from Qt's event loop for lambdas. It takes
// the signal's arguments that `fn` takes, as Qt's own connections do.
template <class F> struct GuardedCall {
    F fn;
    template <class... A>
    auto operator()(A&&... args) noexcept -> decltype(std::declval<F&>()(std::forward<A>(args)...), void()) {
        Guarded([&] { fn(std::forward<A>(args)...); });
    }
};
template <class F> GuardedCall<std::decay_t<F>> GuardedSlot(F&& fn) { return {std::forward<F>(fn)}; }

// Chooses Qt's own UNIX event dispatcher (much faster for many sockets than
// the GLib one); call before the application object is made.
void UseFastEventDispatcher();

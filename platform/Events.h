#pragma once
// An event holds one handler, an object and one of its methods (or any
// callable); raising an unassigned event does nothing.
#include <functional>
#include <utility>

class TObject {
public:
    virtual ~TObject() = default;
};

template <class... Args> class TEvent {
public:
    TEvent() = default;
    template <class F, class = std::enable_if_t<std::is_invocable_v<F&, Args...>>>
    TEvent(F f) : fn_(std::move(f)) {}
    template <class Obj, class R, class C, class... P>
    TEvent(Obj* obj, R (C::*method)(P...))
        : fn_([obj, method](Args... a) { (obj->*method)(std::forward<Args>(a)...); }) {}

    explicit operator bool() const { return static_cast<bool>(fn_); }
    void operator()(Args... a) const {
        if (fn_) fn_(std::forward<Args>(a)...);
    }

private:
    std::function<void(Args...)> fn_;
};

using TNotifyEvent = TEvent<TObject*>;

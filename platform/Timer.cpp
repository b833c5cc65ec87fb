/*
 * Keeps a Qt timer in step with the enabled flag and the interval: each change goes through
 * Update(), which stops the timer and starts it again only when both allow; ticks while designing
 * raise nothing.
 */
#include "Timer.h"

#include "Application.h"

TTimer::TTimer(TComponent* owner) : TComponent(owner) {
    timer_.setTimerType(Qt::PreciseTimer);
    QObject::connect(&timer_, &QTimer::timeout, [this] { Tick(); });
    Update();
}

TTimer::~TTimer() { timer_.stop(); }

void TTimer::SetEnabled(bool enabled) {
    if (enabled == enabled_) return;
    enabled_ = enabled;
    Update();
}

void TTimer::SetInterval(int interval) {
    if (interval == interval_) return;
    interval_ = interval;
    Update();
}

void TTimer::Update() {
    timer_.stop();
    if (enabled_ && interval_ > 0) timer_.start(interval_);
}

void TTimer::Tick() {
    if (Designing()) return;
    Guarded([this] { OnTimer(this); });
}

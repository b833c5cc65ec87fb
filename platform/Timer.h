#pragma once
// A timer component: raises OnTimer every Interval milliseconds while
// enabled. Interval 0 never fires. Ticks arrive on the event loop and go
// through Guarded(), so an error in a tick shows the error box.
#include <QTimer>

#include "Component.h"

class TTimer : public TComponent {
public:
    explicit TTimer(TComponent* owner);
    ~TTimer() override;

    bool Enabled() const { return enabled_; }
    void SetEnabled(bool enabled);
    // Milliseconds; a new interval restarts the count.
    int Interval() const { return interval_; }
    void SetInterval(int interval);

    TNotifyEvent OnTimer;

    // Whether the underlying timer is counting (enabled, interval > 0).
    bool Running() const { return timer_.isActive(); }

private:
    void Update();
    void Tick();

    bool enabled_ = true;
    int interval_ = 1000;
    QTimer timer_;
};

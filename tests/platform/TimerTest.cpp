#include <gtest/gtest.h>

#include <chrono>

#include "Timer.h"
#include "TestSupport.h"

using namespace std::chrono_literals;

namespace {

TEST(Timer, FiresWhileEnabledWithAnInterval) {
    TTimer timer(nullptr);
    EXPECT_TRUE(timer.Enabled());
    EXPECT_EQ(timer.Interval(), 1000);
    int ticks = 0;
    timer.OnTimer = [&](TObject* sender) {
        EXPECT_EQ(sender, &timer);
        ++ticks;
    };
    timer.SetInterval(5);
    EXPECT_TRUE(PumpUntil([&] { return ticks >= 3; }));
    timer.SetEnabled(false);
    EXPECT_FALSE(timer.Running());
    const int stopped = ticks;
    PumpFor(50ms);
    EXPECT_EQ(ticks, stopped);
}

TEST(Timer, IntervalZeroNeverFires) {
    TTimer timer(nullptr);
    int ticks = 0;
    timer.OnTimer = [&](TObject*) { ++ticks; };
    timer.SetInterval(0);
    EXPECT_FALSE(timer.Running());
    PumpFor(50ms);
    EXPECT_EQ(ticks, 0);
    timer.SetInterval(1);
    EXPECT_TRUE(PumpUntil([&] { return ticks >= 1; }));
}

TEST(Timer, ErrorInATickGoesToTheErrorBoxAndTheTimerGoesOn) {
    TTimer timer(nullptr);
    timer.SetInterval(1);
    int ticks = 0;
    timer.OnTimer = [&](TObject*) {
        ++ticks;
        throw Exception("Cannot open file Slide1.jpg");
    };
    ErrorBoxRecorder errors;
    ASSERT_TRUE(PumpUntil([&] { return ticks >= 2; }));
    timer.SetEnabled(false);
    ASSERT_GE(errors.Messages().size(), 2u);
    EXPECT_EQ(errors.Messages()[0], "Cannot open file Slide1.jpg");
}

TEST(Timer, OwnedTimerStopsWithItsOwner) {
    auto* owner = new TComponent(nullptr);
    auto* timer = new TTimer(owner);
    timer->SetInterval(1);
    int ticks = 0;
    timer->OnTimer = [&](TObject*) { ++ticks; };
    delete owner;
    PumpFor(20ms);
    EXPECT_EQ(ticks, 0);
}

}  // namespace

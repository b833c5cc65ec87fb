#include <gtest/gtest.h>

#include <QObject>
#include <cerrno>
#include <csignal>

#include "Signals.h"
#include "TestSupport.h"

namespace {

TEST(Signals, EachTerminationSignalReachesTheLoopAndLeavesErrnoAlone) {
    QObject context;
    int calls = 0;
    OnTerminationSignals(&context, [&] { ++calls; });
    for (const int sig : {SIGINT, SIGTERM, SIGHUP}) {
        const int before = calls;
        ASSERT_EQ(std::raise(sig), 0);
        EXPECT_TRUE(PumpUntil([&] { return calls == before + 1; })) << "signal " << sig;
    }
    // More signals than the pipe holds bytes: the handler's write fails,
    // and the code it interrupted must still see its own errno.
    for (int i = 0; i < (1 << 17); ++i) std::raise(SIGTERM);
    errno = EDOM;
    std::raise(SIGTERM);
    EXPECT_EQ(errno, EDOM);
    const int before = calls;
    EXPECT_TRUE(PumpUntil([&] { return calls > before; }));
    for (const int sig : {SIGINT, SIGTERM, SIGHUP}) std::signal(sig, SIG_DFL);
}

TEST(Signals, ASignalInheritedAsIgnoredStaysIgnored) {
    // As nohup starts a program: hang-ups ignored, the others not.
    std::signal(SIGHUP, SIG_IGN);
    QObject context;
    int calls = 0;
    OnTerminationSignals(&context, [&] { ++calls; });
    struct sigaction now {};
    ASSERT_EQ(::sigaction(SIGHUP, nullptr, &now), 0);
    EXPECT_EQ(now.sa_handler, SIG_IGN);
    ASSERT_EQ(std::raise(SIGHUP), 0);
    ASSERT_EQ(std::raise(SIGTERM), 0);
    EXPECT_TRUE(PumpUntil([&] { return calls == 1; }));
    PumpFor(std::chrono::milliseconds(100));
    EXPECT_EQ(calls, 1);  // SIGTERM only
    for (const int sig : {SIGINT, SIGTERM, SIGHUP}) std::signal(sig, SIG_DFL);
}

}  // namespace

// The streams' own thread, over socket pairs: the "server" end is what a
// connection would hold; the "viewer" end reads what the thread wrote.
#include <gtest/gtest.h>

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <fcntl.h>
#include <string>
#include <thread>

#include "PictureWorker.h"
#include "StreamFanOut.h"
#include "TestSupport.h"

namespace {

using namespace std::chrono_literals;

struct Pair {
    int server = -1;
    int viewer = -1;
    Pair() {
        int fds[2];
        if (socketpair(AF_UNIX, SOCK_STREAM, 0, fds) == 0) {
            server = fds[0];
            viewer = fds[1];
            fcntl(server, F_SETFL, O_NONBLOCK);
        }
    }
    ~Pair() {
        if (server >= 0) close(server);
        if (viewer >= 0) close(viewer);
    }
    // What the viewer end receives until `text` is in it, or 5 s pass;
    // `ended` tells whether the other end closed.
    std::string ReadUntil(const std::string& text, bool* ended = nullptr) const {
        std::string got;
        const auto until = std::chrono::steady_clock::now() + 5s;
        while (got.find(text) == std::string::npos && std::chrono::steady_clock::now() < until) {
            pollfd p{viewer, POLLIN, 0};
            if (poll(&p, 1, 50) <= 0) continue;
            char buffer[65536];
            const ssize_t n = recv(viewer, buffer, sizeof buffer, 0);
            if (n <= 0) {
                if (ended) *ended = true;
                break;
            }
            got.append(buffer, static_cast<size_t>(n));
        }
        return got;
    }
};

}  // namespace

TEST(StreamFanOutTest, EachStreamGetsItsOpeningThenEveryNoticeInOrder) {
    StreamFanOut fanOut(1h, ":\n\n", 64 * 1024);
    Pair early, late;
    fanOut.Add(early.server, "hello early\n");
    fanOut.Broadcast("one\n");
    fanOut.Add(late.server, "hello late\n");
    fanOut.Broadcast("two\n");
    EXPECT_EQ(early.ReadUntil("two\n"), "hello early\none\ntwo\n");
    // Added after the first notice: it never sees it.
    EXPECT_EQ(late.ReadUntil("two\n"), "hello late\ntwo\n");
}

TEST(StreamFanOutTest, IdleStreamsGetHeartbeats) {
    StreamFanOut fanOut(20ms, ":\n\n", 64 * 1024);
    Pair viewer;
    fanOut.Add(viewer.server, "");
    EXPECT_EQ(viewer.ReadUntil(":\n\n:\n\n:\n\n"), ":\n\n:\n\n:\n\n");
}

TEST(StreamFanOutTest, AViewerWhoStopsReadingIsShutOutAndTheOthersStillTold) {
    StreamFanOut fanOut(1h, ":\n\n", 16 * 1024);
    Pair stuck, reader;
    fanOut.Add(stuck.server, "");
    fanOut.Add(reader.server, "");
    const std::string notice(4096, 'n');
    for (int i = 0; i < 400; ++i) {
        fanOut.Broadcast(notice + "\n");
        // The reader keeps up; the stuck one reads nothing.
        ASSERT_EQ(reader.ReadUntil(notice + "\n"), notice + "\n") << "notice " << i;
    }
    fanOut.Broadcast("last\n");
    EXPECT_NE(reader.ReadUntil("last\n").find("last\n"), std::string::npos);
    // The stuck viewer's socket was shut down: its connection's owner reads
    // the end of it (here: the server end sees end of input).
    char byte;
    bool shut = false;
    for (int i = 0; i < 100 && !shut; ++i) {
        shut = recv(stuck.server, &byte, 1, MSG_DONTWAIT) == 0;
        if (!shut) std::this_thread::sleep_for(20ms);
    }
    EXPECT_TRUE(shut);
}

TEST(StreamFanOutTest, ARemovedStreamsCopyIsClosedSoTheViewerSeesTheEndWithItsConnection) {
    StreamFanOut fanOut(1h, ":\n\n", 64 * 1024);
    Pair viewer;
    const uint64_t id = fanOut.Add(viewer.server, "hi\n");
    ASSERT_NE(id, 0u);
    EXPECT_EQ(viewer.ReadUntil("hi\n"), "hi\n");
    fanOut.Remove(id);
    // The connection's own descriptor goes last, as a server closes it.
    close(viewer.server);
    viewer.server = -1;
    bool ended = false;
    viewer.ReadUntil("never", &ended);
    EXPECT_TRUE(ended);
}

TEST(PictureWorkerTest, AJobIsMadeOnceAndToldOnTheOwnersThreadWhileItWaits) {
    std::atomic<bool> release{false};
    std::vector<std::string> told;
    const auto owner = std::this_thread::get_id();
    bool onOwner = true;
    std::atomic<int> runs{0};
    PictureWorker worker([&](const std::string& name, std::string bytes, const std::string& error) {
        onOwner = onOwner && std::this_thread::get_id() == owner;
        told.push_back(name + "=" + bytes + (error.empty() ? "" : "!" + error));
    });
    EXPECT_TRUE(worker.Make("slow", [&] {
        ++runs;
        while (!release) std::this_thread::sleep_for(1ms);
        return std::string("S");
    }));
    // The slow one is being made before the others are queued.
    for (int i = 0; i < 500 && runs == 0; ++i) std::this_thread::sleep_for(1ms);
    ASSERT_EQ(runs.load(), 1);
    EXPECT_TRUE(worker.Make("after", [] { return std::string("A"); }));
    EXPECT_TRUE(worker.Make("failing", []() -> std::string { throw std::runtime_error("bad picture"); }));
    // Asked again while queued or being made: not queued twice; an urgent
    // one goes before the rest.
    EXPECT_FALSE(worker.Make("slow", [] { return std::string("again"); }));
    EXPECT_FALSE(worker.Make("failing", [] { return std::string("again"); }, true));
    PumpFor(20ms);
    EXPECT_TRUE(told.empty());  // the owner's loop went on while the slow one was made
    EXPECT_TRUE(worker.Pending("slow"));
    release = true;
    ASSERT_TRUE(PumpUntil([&] { return told.size() == 3; }));
    EXPECT_EQ(told, (std::vector<std::string>{"slow=S", "failing=!bad picture", "after=A"}));
    EXPECT_EQ(runs.load(), 1);
    EXPECT_TRUE(onOwner);
    EXPECT_FALSE(worker.Pending("slow"));
}

TEST(PictureWorkerTest, WhatWasMadeAheadIsDroppedOnceTheTalkMovesOnButNotWhatSomeoneAskedFor) {
    std::atomic<bool> release{false};
    std::atomic<bool> started{false};
    std::vector<std::string> told;
    PictureWorker worker([&](const std::string& name, std::string, const std::string&) { told.push_back(name); });
    worker.Make("running", [&] {
        started = true;
        while (!release) std::this_thread::sleep_for(1ms);
        return std::string("R");
    });
    for (int i = 0; i < 500 && !started; ++i) std::this_thread::sleep_for(1ms);
    ASSERT_TRUE(started);
    worker.Make("ahead 1", [] { return std::string("1"); });
    worker.Make("ahead 2", [] { return std::string("2"); });
    worker.Make("asked for", [] { return std::string("A"); }, true);
    worker.Make("ahead 2", [] { return std::string("2"); }, true);  // asked for too, now
    worker.DropAhead();
    EXPECT_FALSE(worker.Pending("ahead 1"));
    EXPECT_TRUE(worker.Pending("ahead 2"));
    release = true;
    ASSERT_TRUE(PumpUntil([&] { return told.size() == 3; }));
    PumpFor(20ms);
    EXPECT_EQ(told, (std::vector<std::string>{"running", "ahead 2", "asked for"}));
}

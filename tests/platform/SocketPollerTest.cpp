// The thread's socket poller: one notifier for every socket, readiness
// handed out in order, never to a watch that is gone, and busy rooms that
// come and go while a transfer goes on.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QSocketNotifier>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <sys/resource.h>
#include <unistd.h>
#include <vector>

#include "RawClient.h"
#include "Socket.h"
#include "SocketPoller.h"
#include "TestSupport.h"

namespace {

using Log = std::vector<std::string>;

int Notifiers() { return static_cast<int>(QCoreApplication::instance()->findChildren<QSocketNotifier*>().size()); }

struct Pipe {
    int fds[2] = {-1, -1};
    Pipe() {
        if (::pipe2(fds, O_NONBLOCK | O_CLOEXEC) != 0) throw std::runtime_error("pipe2 failed");
    }
    ~Pipe() {
        for (int fd : fds)
            if (fd >= 0) ::close(fd);
    }
    int Read() const { return fds[0]; }
    void Put(const char* text) const { (void)!::write(fds[1], text, std::strlen(text)); }
};

struct Recorder : SocketWatcher {
    std::string name;
    Log* log;
    std::function<void()> onRead;
    void SocketReadable() override {
        log->push_back(name + " read");
        if (onRead) onRead();
    }
    void SocketWritable() override { log->push_back(name + " write"); }
};

}  // namespace

TEST(SocketPollerTest, OneNotifierWatchesEveryConnection) {
    TSocketServer server(nullptr);
    server.Addr = "127.0.0.1";
    server.Port = "0";
    server.Listen();
    const int before = Notifiers();
    std::vector<std::unique_ptr<RawClient>> peers;
    for (int i = 0; i < 300; ++i) peers.push_back(std::make_unique<RawClient>(server.BoundPort()));
    ASSERT_TRUE(PumpUntil([&] { return server.ClientCount() == 300; }));
    EXPECT_EQ(Notifiers(), before) << "a connection must not add a notifier to the event loop";
    EXPECT_GE(TSocketPoller::Instance().Count(), 301u);
    peers.clear();
    ASSERT_TRUE(PumpUntil([&] { return server.ClientCount() == 0; }));
}

TEST(SocketPollerTest, ReadinessOfAWatchRemovedMeanwhileIsDropped) {
    // A and B are ready in the same turn. A's handler stops watching B,
    // closes it, and watches a new pipe that may get B's descriptor number:
    // B's readiness, already taken, must reach neither B nor the newcomer.
    Log log;
    auto a = std::make_unique<Pipe>(), b = std::make_unique<Pipe>();
    std::unique_ptr<Pipe> c;
    Recorder ra, rb, rc;
    ra.name = "a", rb.name = "b", rc.name = "c";
    ra.log = rb.log = rc.log = &log;
    TSocketPoller& poller = TSocketPoller::Instance();
    uint64_t ida = 0, idb = 0, idc = 0;
    ra.onRead = [&] {
        if (!idb) return;
        poller.Remove(idb);
        idb = 0;
        b.reset();
        c = std::make_unique<Pipe>();
        idc = poller.Add(c->Read(), &rc, true, false);
        char scrap[8];
        (void)!::read(a->Read(), scrap, sizeof scrap);
    };
    rb.onRead = [&] { ADD_FAILURE() << "b was told after it was removed"; };
    rc.onRead = [&] {
        char scrap[8];
        (void)!::read(c->Read(), scrap, sizeof scrap);
    };
    ida = poller.Add(a->Read(), &ra, true, false);
    idb = poller.Add(b->Read(), &rb, true, false);
    a->Put("x");
    b->Put("x");
    PumpFor(std::chrono::milliseconds(100));
    EXPECT_EQ(log, (Log{"a read"})) << "c has nothing to read";
    ASSERT_NE(c, nullptr);
    c->Put("y");
    ASSERT_TRUE(PumpUntil([&] { return log.size() == 2; }));
    EXPECT_EQ(log, (Log{"a read", "c read"}));
    poller.Remove(ida);
    poller.Remove(idc);
}

TEST(SocketPollerTest, AWatchWaitingForNothingIsNotReported) {
    // A pipe whose writer is gone reports a hang-up even with no events
    // asked for; a paused socket must neither be told nor keep the loop busy.
    Log log;
    Pipe p;
    Recorder r;
    r.name = "p";
    r.log = &log;
    TSocketPoller& poller = TSocketPoller::Instance();
    const uint64_t id = poller.Add(p.Read(), &r, false, false);
    ::close(p.fds[1]);
    p.fds[1] = -1;
    PumpFor(std::chrono::milliseconds(100));
    EXPECT_TRUE(log.empty());
    poller.Update(id, true, false);
    ASSERT_TRUE(PumpUntil([&] { return !log.empty(); }));
    EXPECT_EQ(log.front(), "p read");
    poller.Remove(id);
}

// Descriptors registered in this process's epoll sets, as the kernel lists them.
static int EpollRegistrations() {
    int count = 0;
    DIR* fds = ::opendir("/proc/self/fd");
    while (const dirent* entry = fds ? ::readdir(fds) : nullptr) {
        char target[64] = {};
        const std::string link = std::string("/proc/self/fd/") + entry->d_name;
        if (::readlink(link.c_str(), target, sizeof target - 1) <= 0 || std::string(target) != "anon_inode:[eventpoll]")
            continue;
        std::ifstream info(std::string("/proc/self/fdinfo/") + entry->d_name);
        for (std::string line; std::getline(info, line);) count += line.starts_with("tfd:");
    }
    if (fds) ::closedir(fds);
    return count;
}

TEST(SocketPollerTest, AReleasedWatchLeavesTheSetWithItsDescriptorAndIsNeverTold) {
    // Release makes no call of its own: closing the descriptor takes it out.
    Log log;
    auto p = std::make_unique<Pipe>();
    Recorder r;
    r.name = "p";
    r.log = &log;
    TSocketPoller& poller = TSocketPoller::Instance();
    const int before = EpollRegistrations();
    const size_t watched = poller.Count();
    const uint64_t id = poller.Add(p->Read(), &r, true, false);
    EXPECT_EQ(EpollRegistrations(), before + 1);
    p->Put("ready");
    poller.Release(id);
    EXPECT_EQ(poller.Count(), watched);
    p.reset();
    EXPECT_EQ(EpollRegistrations(), before);
    PumpFor(std::chrono::milliseconds(50));
    EXPECT_TRUE(log.empty());
}

TEST(SocketPollerTest, EventsKeepTheirOrderUnderReadsWritesHalfClosesAndAborts) {
    TSocketServer server(nullptr);
    server.Addr = "127.0.0.1";
    server.Port = "0";
    Log log;
    std::map<std::string, TSocketClient*> clients;
    server.OnClientConnect = [&](TObject*, TSocketClient* c, uint16_t) {
        log.push_back(c->Name() + " connect");
        c->LineMode = true;
        c->LineEnd = "\n";
        c->OnDataAvailable = [&log, c](TObject*, uint16_t) {
            const std::string line = c->ReceiveStr();
            log.push_back(c->Name() + " line " + line.substr(0, line.size() - (line.ends_with("\n") ? 1 : 0)));
            // "big" asks for more than the network takes at once.
            if (line == "big\n") c->SendStr(std::string(4 << 20, 'b'));
        };
        c->OnDataSent = [&log, c](TObject*, uint16_t) { log.push_back(c->Name() + " sent"); };
        c->OnSessionClosed = [&log, c](TObject*, uint16_t) { log.push_back(c->Name() + " closed"); };
        clients[c->Name()] = c;
    };
    server.OnClientDisconnect = [&](TObject*, TSocketClient* c, uint16_t) { log.push_back(c->Name() + " gone"); };
    server.Listen();

    RawClient one(server.BoundPort()), two(server.BoundPort()), three(server.BoundPort());
    ASSERT_TRUE(PumpUntil([&] { return clients.size() == 3; }));
    one.Send("a\nb\n");
    two.Send("big\n");
    three.Send("x\n");
    PumpUntil([&] { return log.size() >= 7; });
    one.ShutdownWrite();   // half-close: the rest arrives, then the close
    three.Abort();         // reset
    const std::string got = two.ReadAtLeast(4 << 20);
    EXPECT_EQ(got.size(), size_t{4} << 20);
    two.Close();
    ASSERT_TRUE(PumpUntil([&] { return server.ClientCount() == 0; }));

    auto of = [&](const std::string& name) {
        Log mine;
        for (const std::string& entry : log)
            if (entry.starts_with(name + " ")) mine.push_back(entry.substr(name.size() + 1));
        return mine;
    };
    EXPECT_EQ(of("Client1"), (Log{"connect", "line a", "line b", "closed", "gone"}));
    EXPECT_EQ(of("Client2"), (Log{"connect", "line big", "sent", "closed", "gone"}));
    EXPECT_EQ(of("Client3"), (Log{"connect", "line x", "closed", "gone"}));
}

TEST(SocketPollerTest, FiveThousandConnectionsComeAndGoWhileAFileIsServed) {
    TempDir dir;
    const std::string body(8 << 20, 'f');
    dir.Write("big.bin", body);
    TSocketServer server(nullptr);
    server.Addr = "127.0.0.1";
    server.Port = "0";
    server.OnClientConnect = [&](TObject*, TSocketClient* c, uint16_t) {
        c->OnDataAvailable = [c, &dir](TObject*, uint16_t) {
            if (c->ReceiveStr().find("file") == std::string::npos) return;
            const int fd = ::open(dir.File("big.bin").c_str(), O_RDONLY | O_CLOEXEC);
            c->SendFile(fd, 0, 8 << 20);
            ::close(fd);
            c->CloseDelayed();
        };
    };
    server.Listen();
    RawClient reader(server.BoundPort());
    reader.Send("file");
    std::string received = reader.ReadAtLeast(64 * 1024);
    rlimit limit{};
    ::getrlimit(RLIMIT_NOFILE, &limit);
    const int batch = static_cast<int>(std::min<rlim_t>(1000, (limit.rlim_cur - 64) / 2));
    for (int done = 0; done < 5000; done += batch) {
        std::vector<std::unique_ptr<RawClient>> room;
        for (int i = 0; i < batch; ++i) room.push_back(std::make_unique<RawClient>(server.BoundPort()));
        // The reader's connection may have closed already: its file fits in
        // the kernel's buffers on loopback.
        ASSERT_TRUE(PumpUntil([&] { return server.ClientCount() >= batch; }));
        received += reader.ReadFor(std::chrono::milliseconds(0));
        room.clear();
        ASSERT_TRUE(PumpUntil([&] { return server.ClientCount() <= 1; }));
    }
    received += reader.ReadToEnd();
    EXPECT_TRUE(reader.Ended());
    EXPECT_EQ(received.size(), body.size());
    EXPECT_TRUE(received == body);
    EXPECT_TRUE(PumpUntil([&] { return server.ClientCount() == 0; }));
}

// What a connection may cost the server: a request that will not be answered
// opens nothing, a connection that never completes its request is closed
// after the time limit, and connections beyond the cap are closed at once.
#include <QTimer>
#include <algorithm>
#include <climits>
#include <cstdio>
#include <dirent.h>
#include <sys/resource.h>
#include <unistd.h>

#include "HttpFixture.h"
#include "SystemLimits.h"

namespace {

using namespace std::chrono_literals;

// Descriptors of this process that name a file below `folder`.
int DescriptorsUnder(const std::string& folder) {
    char real[PATH_MAX];
    if (!::realpath(folder.c_str(), real)) return -1;
    const std::string prefix = std::string(real) + "/";
    int count = 0;
    DIR* fds = ::opendir("/proc/self/fd");
    if (!fds) return -1;
    while (const dirent* entry = ::readdir(fds)) {
        char target[PATH_MAX];
        const std::string link = std::string("/proc/self/fd/") + entry->d_name;
        const ssize_t n = ::readlink(link.c_str(), target, sizeof target - 1);
        if (n > 0 && std::string(target, static_cast<size_t>(n)).rfind(prefix, 0) == 0) ++count;
    }
    ::closedir(fds);
    return count;
}

class HttpConnectionLimitsTest : public HttpServerTest {
protected:
    void SetUp() override {
        HttpServerTest::SetUp();
        File("page.txt", "page");
    }
};

TEST_F(HttpConnectionLimitsTest, UnansweredSecondRequestsOpenNothing) {
    File("slide.jpg", std::string(100000, 'a'));
    int gets = 0;
    server->OnGetDocument = [&](TObject*, THttpConnection* c, THttpGetFlag& flags) {
        ++gets;
        // A handler may also hand over an open file of its own.
        if (c->Params == "stream") {
            flags = gfServeStream;
            c->ContentStream = TFileStream::Open(c->Document);
        }
    };
    server->Start();
    std::vector<std::unique_ptr<RawClient>> clients;
    for (int i = 0; i < 5; ++i) {
        clients.push_back(std::make_unique<RawClient>(Port()));
        clients.back()->Send("GET /slide.jpg HTTP/1.0\r\nConnection: Keep-Alive\r\n\r\n");
        EXPECT_EQ(clients.back()->ReadToEnd(), Ok("HTTP/1.0", "image/jpeg", std::string(100000, 'a')));
        EXPECT_TRUE(clients.back()->Ended());
    }
    // The slide is replaced, as the presenter publishes a new one.
    File("slide.new", std::string(100000, 'b'));
    ASSERT_EQ(::rename(dir.File("slide.new").c_str(), dir.File("slide.jpg").c_str()), 0);
    for (size_t i = 0; i < clients.size(); ++i)
        clients[i]->Send(i % 2 ? "GET /slide.jpg?stream HTTP/1.0\r\n\r\n" : "GET /slide.jpg HTTP/1.0\r\n\r\n");
    ASSERT_TRUE(PumpUntil([&] { return gets == 10; }));
    PumpFor(50ms);
    EXPECT_EQ(DescriptorsUnder(dir.Path()), 0);
    EXPECT_EQ(TCountedConnection::Alive, 5);
    for (auto& client : clients) EXPECT_EQ(client->ReadFor(10ms), "");
}

TEST_F(HttpConnectionLimitsTest, SilentTricklingAndKeptConnectionsCloseAtTheLimit) {
    server->RequestTimeLimit = 1s;
    server->Start();
    std::vector<std::unique_ptr<RawClient>> silent;
    // From a room of hosts, each within its share.
    for (int i = 0; i < 200; ++i) silent.push_back(std::make_unique<RawClient>(Port(), LoopbackHost(i / 50)));
    // A request line and the start of a header, then one byte at a time.
    RawClient trickling(Port());
    trickling.Send("GET /page.txt HTTP/1.0\r\nX-Slow: ");
    // A completed response on a kept connection; the next request never comes.
    RawClient kept(Port());
    kept.Send("GET /page.txt HTTP/1.0\r\nConnection: Keep-Alive\r\n\r\n");
    EXPECT_EQ(kept.ReadToEnd(), Ok("HTTP/1.0", "text/plain", "page"));
    ASSERT_TRUE(PumpUntil([] { return TCountedConnection::Alive == 202; }));

    int trickled = 0;
    const bool closed = PumpUntil([&] {
        if (trickling.Send("x")) ++trickled;
        trickling.ReadFor(100ms);
        return trickling.Ended();
    }, 20s);
    ASSERT_TRUE(closed) << "a connection that trickles its header is not closed";
    EXPECT_GE(trickled, 5);  // it kept sending until it was closed
    EXPECT_TRUE(PumpUntil([] { return TCountedConnection::Alive == 0; }, 10s));
    for (auto& client : silent) {
        EXPECT_EQ(client->ReadToEnd(1s), "");
        EXPECT_TRUE(client->Ended());
    }
    EXPECT_EQ(kept.ReadToEnd(1s), "");
    // Every connection left through the ordinary disconnect.
    EXPECT_EQ(std::count_if(log.begin(), log.end(), [](const std::string& e) { return e.rfind("disconnect", 0) == 0; }),
              202);
    // The server goes on serving.
    EXPECT_EQ(Exchange("GET /page.txt HTTP/1.0\r\n\r\n"), Ok("HTTP/1.0", "text/plain", "page"));
}

TEST_F(HttpConnectionLimitsTest, ConnectionsBeingAnsweredOutliveTheLimit) {
    server->RequestTimeLimit = 300ms;
    const std::string big(16 << 20, 'z');
    File("big.bin", big);
    // A handler that answers by itself and keeps writing, as an event
    // stream does with its heartbeats.
    THttpConnection* stream = nullptr;
    server->OnGetDocument = [&](TObject*, THttpConnection* c, THttpGetFlag& flags) {
        if (c->Path != "/events") return;
        flags = gfHandlerReplies;
        c->SendStr("stream\n");
        stream = c;
    };
    server->OnClientDisconnect = [&](TObject*, THttpConnection* c, uint16_t) {
        if (c == stream) stream = nullptr;
    };
    QTimer heartbeat;
    QObject::connect(&heartbeat, &QTimer::timeout, [&] {
        if (stream) stream->SendStr("beat\n");
    });
    heartbeat.start(100);
    // A handler that answered once and holds the connection without writing.
    server->OnPostDocument = [](TObject*, THttpConnection* c, THttpGetFlag& flags) {
        flags = gfHandlerReplies;
        c->SendStr("held\n");
    };
    server->Start();

    RawClient events(Port());
    events.Send("GET /events HTTP/1.0\r\n\r\n");
    RawClient held(Port());
    held.Send("POST /held HTTP/1.0\r\n\r\n");
    // A download the client does not read for a while.
    RawClient download(Port());
    const int small = 16384;
    ::setsockopt(download.Handle(), SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
    download.Send("GET /big.bin HTTP/1.0\r\n\r\n");

    PumpFor(2s);  // several limits
    EXPECT_EQ(TCountedConnection::Alive, 3);
    const std::string beats = events.ReadFor(10ms);
    EXPECT_EQ(beats.rfind("stream\nbeat\nbeat\n", 0), 0u) << beats;
    EXPECT_FALSE(events.Ended());
    EXPECT_EQ(held.ReadFor(10ms), "held\n");
    EXPECT_FALSE(held.Ended());
    EXPECT_EQ(ResponseBody(download.ReadToEnd(30s)), big);
    EXPECT_TRUE(download.Ended());
    heartbeat.stop();
    events.Close();
    held.Close();
    // The handlers above use this function's variables: every disconnect
    // must have run before it returns.
    EXPECT_TRUE(PumpUntil([] { return TCountedConnection::Alive == 0; }));
    server->OnGetDocument = {};
    server->OnClientDisconnect = {};
}

TEST_F(HttpConnectionLimitsTest, ConnectionsBeyondTheCapCloseAtOnce) {
    server->MaxConnections = 3;
    server->Start();
    RawClient a(Port()), b(Port()), c(Port());
    ASSERT_TRUE(PumpUntil([] { return TCountedConnection::Alive == 3; }));
    a.Send("GET /page.txt HTTP/1.0\r\n");  // a request under way
    {
        RawClient refused(Port());
        EXPECT_EQ(refused.ReadToEnd(), "");
        EXPECT_TRUE(refused.Ended());
    }
    EXPECT_EQ(server->ListeningServer()->RefusedCount(), 1u);
    EXPECT_EQ(TCountedConnection::Alive, 3);
    EXPECT_EQ(std::count_if(log.begin(), log.end(), [](const std::string& e) { return e.rfind("connect", 0) == 0; }), 3);
    // Those already open are served as before once a descriptor is free
    // for the file (see AFileBeingSentCountsAsTheDescriptorItHolds).
    c.Close();
    ASSERT_TRUE(PumpUntil([] { return TCountedConnection::Alive == 2; }));
    a.Send("\r\n");
    EXPECT_EQ(a.ReadToEnd(), Ok("HTTP/1.0", "text/plain", "page"));
    b.Send("GET /page.txt HTTP/1.0\r\n\r\n");
    EXPECT_EQ(b.ReadToEnd(), Ok("HTTP/1.0", "text/plain", "page"));
    // Once they have gone, newcomers are taken again.
    ASSERT_TRUE(PumpUntil([] { return TCountedConnection::Alive == 0; }));
    EXPECT_EQ(Exchange("GET /page.txt HTTP/1.0\r\n\r\n"), Ok("HTTP/1.0", "text/plain", "page"));
}

TEST_F(HttpConnectionLimitsTest, EachAddressHasItsShareAndNamedRelaysHaveNone) {
    server->MaxConnectionsPerAddress = 3;
    const std::vector<std::string> unusable =
        server->SetExemptAddresses({"127.0.0.3", " ::ffff:127.0.0.4 ", "::1", "relay.example", "127.0.0.300", ""});
    EXPECT_EQ(unusable, (std::vector<std::string>{"::1", "relay.example", "127.0.0.300", ""}));
    EXPECT_EQ(server->ExemptAddresses(), (std::vector<std::string>{"127.0.0.3", " ::ffff:127.0.0.4 "}));
    server->Start();
    struct Host {
        const char* address;
        int kept;  // of five connections
    };
    const Host hosts[] = {{"127.0.0.1", 3}, {"127.0.0.2", 3}, {"127.0.0.3", 5}, {"127.0.0.4", 5}};
    std::vector<std::unique_ptr<RawClient>> open;
    int expectedAlive = 0;
    for (const Host& host : hosts) {
        for (int i = 0; i < 5; ++i) {
            auto client = std::make_unique<RawClient>(Port(), host.address);
            if (i < host.kept) {
                open.push_back(std::move(client));
                continue;
            }
            EXPECT_EQ(client->ReadToEnd(), "") << host.address;
            EXPECT_TRUE(client->Ended()) << host.address << " connection " << i << " was kept";
        }
        expectedAlive += host.kept;
        ASSERT_TRUE(PumpUntil([&] { return TCountedConnection::Alive == expectedAlive; })) << host.address;
        EXPECT_EQ(server->ListeningServer()->DescriptorsOf(host.address), host.kept);
    }
    EXPECT_EQ(server->ListeningServer()->RefusedCount(), 4u);
    // Those kept are served, from every host.
    for (auto& client : open) {
        client->Send("GET /page.txt HTTP/1.0\r\n\r\n");
        EXPECT_EQ(client->ReadToEnd(), Ok("HTTP/1.0", "text/plain", "page"));
    }
    ASSERT_TRUE(PumpUntil([] { return TCountedConnection::Alive == 0; }));
    // A host whose connections have gone has its share again; a list set
    // while listening holds for the next connection.
    server->SetExemptAddresses({"127.0.0.1"});
    std::vector<std::unique_ptr<RawClient>> relay;
    for (int i = 0; i < 5; ++i) relay.push_back(std::make_unique<RawClient>(Port(), "127.0.0.1"));
    ASSERT_TRUE(PumpUntil([] { return TCountedConnection::Alive == 5; }));
    EXPECT_EQ(Exchange("GET /page.txt HTTP/1.0\r\n\r\n"), Ok("HTTP/1.0", "text/plain", "page"));
    relay.clear();
}

TEST_F(HttpConnectionLimitsTest, AFileBeingSentCountsAsTheDescriptorItHolds) {
    File("big.bin", std::string(16 << 20, 'z'));
    server->MaxConnections = 4;
    server->MaxConnectionsPerAddress = 2;
    server->Start();
    TSocketServer& sockets = *server->ListeningServer();
    // A download its client does not read: the file stays open.
    RawClient download(Port(), "127.0.0.1");
    const int small = 16384;
    ::setsockopt(download.Handle(), SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
    download.Send("GET /big.bin HTTP/1.0\r\n\r\n");
    ASSERT_TRUE(PumpUntil([&] { return sockets.DescriptorsOf("127.0.0.1") == 2; }));
    EXPECT_EQ(DescriptorsUnder(dir.Path()), 1);
    EXPECT_EQ(sockets.DescriptorsInUse(), 2);
    // Its host has used its share: one socket and one file.
    {
        RawClient refused(Port(), "127.0.0.1");
        EXPECT_EQ(refused.ReadToEnd(), "");
        EXPECT_TRUE(refused.Ended());
    }
    // Two more hosts fill the whole; a third is refused.
    RawClient second(Port(), "127.0.0.2"), third(Port(), "127.0.0.3");
    ASSERT_TRUE(PumpUntil([] { return TCountedConnection::Alive == 3; }));
    {
        RawClient refused(Port(), "127.0.0.5");
        EXPECT_EQ(refused.ReadToEnd(), "");
        EXPECT_TRUE(refused.Ended());
    }
    EXPECT_EQ(sockets.RefusedCount(), 2u);
    // No descriptor is left for a file: the request is answered as one
    // that cannot be opened, and nothing is opened.
    second.Send("GET /page.txt HTTP/1.0\r\n\r\n");
    EXPECT_EQ(second.ReadToEnd(), NotFoundResponse("HTTP/1.0", "/page.txt"));
    EXPECT_EQ(DescriptorsUnder(dir.Path()), 1);
    // Once the download has gone, its descriptors are free again.
    download.Abort();
    ASSERT_TRUE(PumpUntil([&] { return sockets.DescriptorsInUse() == 1; }));
    EXPECT_EQ(DescriptorsUnder(dir.Path()), 0);
    EXPECT_EQ(sockets.DescriptorsOf("127.0.0.1"), 0);
    RawClient again(Port(), "127.0.0.1");
    again.Send("GET /page.txt HTTP/1.0\r\n\r\n");
    EXPECT_EQ(again.ReadToEnd(), Ok("HTTP/1.0", "text/plain", "page"));
    third.Close();
}

TEST_F(HttpConnectionLimitsTest, OutputThatDoesNotDrainEndsItsConnectionStreamsIncluded) {
    server->DrainTimeLimit = 500ms;
    File("big.bin", std::string(16 << 20, 'z'));
    // A handler that answers by itself and keeps writing, as an event
    // stream does with its heartbeats (large ones, so that a stream nobody
    // reads fills the network's buffers soon).
    std::vector<THttpConnection*> streams;
    server->OnGetDocument = [&](TObject*, THttpConnection* c, THttpGetFlag& flags) {
        if (c->Path != "/events") return;
        flags = gfHandlerReplies;
        streams.push_back(c);
    };
    server->OnClientDisconnect = [&](TObject*, THttpConnection* c, uint16_t) {
        streams.erase(std::remove(streams.begin(), streams.end(), c), streams.end());
    };
    const std::string beat(16384, 'b');
    QTimer heartbeat;
    QObject::connect(&heartbeat, &QTimer::timeout, [&] {
        for (THttpConnection* stream : streams)
            if (stream->CanSend()) stream->SendStr(beat);
    });
    heartbeat.start(20);
    server->Start();

    const int small = 16384;
    RawClient download(Port()), deadStream(Port()), liveStream(Port());
    for (RawClient* client : {&download, &deadStream}) ::setsockopt(client->Handle(), SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
    download.Send("GET /big.bin HTTP/1.0\r\n\r\n");
    deadStream.Send("GET /events HTTP/1.0\r\n\r\n");
    liveStream.Send("GET /events HTTP/1.0\r\n\r\n");
    // The live stream is read all along; the other two never.
    size_t liveBytes = 0;
    const bool dropped = PumpUntil([&] {
        liveBytes += liveStream.ReadFor(0ms).size();
        return TCountedConnection::Alive == 1;
    }, 30s);
    ASSERT_TRUE(dropped) << "connections whose output does not drain are kept";
    EXPECT_EQ(DescriptorsUnder(dir.Path()), 0);
    EXPECT_EQ(streams.size(), 1u);
    // What the two got was cut short, and they learn of the end.
    download.ReadToEnd();
    EXPECT_TRUE(download.Ended());
    deadStream.ReadToEnd();
    EXPECT_TRUE(deadStream.Ended());
    // The stream that is read goes on.
    const size_t before = liveBytes;
    EXPECT_TRUE(PumpUntil([&] {
        liveBytes += liveStream.ReadFor(0ms).size();
        return liveBytes > before + 10 * beat.size();
    }));
    EXPECT_FALSE(liveStream.Ended());
    heartbeat.stop();
    liveStream.Close();
    EXPECT_TRUE(PumpUntil([] { return TCountedConnection::Alive == 0; }));
    server->OnGetDocument = {};
    server->OnClientDisconnect = {};
}

TEST_F(HttpConnectionLimitsTest, CapFollowsTheOpenFilesLimit) {
    rlimit saved{};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &saved), 0);
    if (saved.rlim_cur < 1000) GTEST_SKIP() << "the open-files limit is below 1000 already";
    rlimit lowered = saved;
    lowered.rlim_cur = 1000;
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &lowered), 0);
    const int wanted = (1000 - static_cast<int>(kDescriptorReserve)) / kDescriptorsPerConnection;
    EXPECT_EQ(THttpServer::ConnectionCap(kMaxConnections), wanted);
    EXPECT_EQ(THttpServer::ConnectionCap(10), 10);
    server->Start();
    EXPECT_EQ(server->ListeningServer()->MaxClients, wanted);
    server->Stop();
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &saved), 0);
    server->Start();
    EXPECT_EQ(server->ListeningServer()->MaxClients, THttpServer::ConnectionCap(kMaxConnections));
}

}  // namespace

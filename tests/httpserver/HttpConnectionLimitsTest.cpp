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
    for (int i = 0; i < 200; ++i) silent.push_back(std::make_unique<RawClient>(Port()));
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
    // Those already open are served as before.
    a.Send("\r\n");
    EXPECT_EQ(a.ReadToEnd(), Ok("HTTP/1.0", "text/plain", "page"));
    b.Send("GET /page.txt HTTP/1.0\r\n\r\n");
    EXPECT_EQ(b.ReadToEnd(), Ok("HTTP/1.0", "text/plain", "page"));
    // Once one has gone, a newcomer is taken again.
    ASSERT_TRUE(PumpUntil([] { return TCountedConnection::Alive == 1; }));
    EXPECT_EQ(Exchange("GET /page.txt HTTP/1.0\r\n\r\n"), Ok("HTTP/1.0", "text/plain", "page"));
    c.Close();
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

#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <fcntl.h>
#include <memory>
#include <netdb.h>
#include <string>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "Application.h"
#include "RawClient.h"
#include "Socket.h"
#include "TestSupport.h"

namespace {

using Log = std::vector<std::string>;

class TProbeClient : public TSocketClient {
public:
    explicit TProbeClient(TComponent* owner) : TSocketClient(owner) { ++Alive; }
    ~TProbeClient() override { --Alive; }
    static inline int Alive = 0;
    std::vector<std::pair<unsigned, intptr_t>> messages;

protected:
    void WndProc(unsigned msg, intptr_t param) override {
        if (msg == WM_USER + 50) messages.emplace_back(msg, param);
        else TSocketClient::WndProc(msg, param);
    }
};

class SocketTest : public ::testing::Test {
protected:
    void SetUp() override {
        TProbeClient::Alive = 0;
        server = std::make_unique<TSocketServer>(nullptr);
        server->Addr = "127.0.0.1";
        server->Port = "0";
        server->ClientClass = [](TComponent* owner) { return new TProbeClient(owner); };
        server->OnClientCreate = [this](TObject*, TSocketClient* c) { log.push_back("create '" + c->Name() + "'"); };
        server->OnClientConnect = [this](TObject*, TSocketClient* c, uint16_t e) {
            log.push_back("connect " + c->Name() + " " + std::to_string(e));
            c->OnSessionClosed = [this, c](TObject*, uint16_t) { log.push_back("closed " + c->Name()); };
            c->OnDataSent = [this](TObject*, uint16_t) { ++dataSent; };
            client = static_cast<TProbeClient*>(c);
        };
        server->OnClientDisconnect = [this](TObject*, TSocketClient* c, uint16_t e) {
            log.push_back("disconnect " + c->Name() + " " + std::to_string(e));
        };
        server->Listen();
    }
    void TearDown() override {
        EXPECT_TRUE(PumpUntil([] { return TProbeClient::Alive == 0; })) << "clients left alive";
    }
    // Connects and waits until the server's client object exists.
    std::unique_ptr<RawClient> Connect() {
        auto peer = std::make_unique<RawClient>(server->BoundPort());
        client = nullptr;
        EXPECT_TRUE(PumpUntil([this] { return client != nullptr; }));
        return peer;
    }

    std::unique_ptr<TSocketServer> server;
    TProbeClient* client = nullptr;
    Log log;
    int dataSent = 0;
};

TEST_F(SocketTest, AcceptAndCloseFollowTheOrderOfEvents) {
    server->Banner = "Hello";
    auto peer = Connect();
    EXPECT_EQ(peer->ReadAtLeast(7), "Hello\r\n");
    EXPECT_EQ(client->PeerAddr(), "127.0.0.1");
    EXPECT_EQ(server->ClientCount(), 1);
    peer->Close();
    ASSERT_TRUE(PumpUntil([] { return TProbeClient::Alive == 0; }));
    EXPECT_EQ(log, (Log{"create ''", "connect Client1 0", "closed Client1", "disconnect Client1 0"}));
    EXPECT_EQ(server->ClientCount(), 0);
}

TEST_F(SocketTest, LineModeDeliversEachLineAndTheLastPieceBeforeTheClose) {
    auto peer = Connect();
    client->LineMode = true;
    client->LineEnd = "\r\n";
    Log lines;
    client->OnDataAvailable = [&](TObject*, uint16_t) { lines.push_back(client->ReceiveStr()); };
    peer->Send("a\r\nb\nc\r\nrest");
    peer->Close();
    ASSERT_TRUE(PumpUntil([] { return TProbeClient::Alive == 0; }));
    EXPECT_EQ(lines, (Log{"a\r\n", "b\nc\r\n", "rest"}));
}

TEST_F(SocketTest, FailingHandlerStopsThisNoticeOnly) {
    auto peer = Connect();
    client->LineMode = true;
    client->LineEnd = "\n";
    Log lines;
    client->OnDataAvailable = [&](TObject*, uint16_t) {
        lines.push_back(client->ReceiveStr());
        if (lines.size() == 1) throw Exception("handler failed");
    };
    peer->Send("1\n2\n");
    ASSERT_TRUE(PumpUntil([&] { return lines.size() == 1; }));
    EXPECT_EQ(client->State(), wsConnected);
    peer->Send("3\n");
    ASSERT_TRUE(PumpUntil([&] { return lines.size() == 3; }));
    EXPECT_EQ(lines, (Log{"1\n", "2\n", "3\n"}));
}

TEST_F(SocketTest, RawModeHandsOverEverything) {
    auto peer = Connect();
    std::string got;
    client->OnDataAvailable = [&](TObject*, uint16_t) { got += client->ReceiveStr(); };
    peer->Send("no\nlines\r\nhere");
    ASSERT_TRUE(PumpUntil([&] { return got.size() == 14; }));
    EXPECT_EQ(got, "no\nlines\r\nhere");
}

TEST_F(SocketTest, SendBufferAndDataSent) {
    auto peer = Connect();
    client->PutDataInSendBuffer("abc");
    EXPECT_EQ(client->BufferedBytes(), 3u);
    client->SendStr("def");
    EXPECT_EQ(dataSent, 0);  // reported from the event loop, not inside Send
    EXPECT_EQ(peer->ReadAtLeast(6), "abcdef");
    ASSERT_TRUE(PumpUntil([&] { return dataSent == 1; }));
    client->Send(nullptr, 0);  // nothing queued: still reported
    ASSERT_TRUE(PumpUntil([&] { return dataSent == 2; }));
}

TEST_F(SocketTest, BackPressureReportsDataSentOnceDrained) {
    auto peer = Connect();
    std::string big(8 << 20, 'x');
    for (size_t i = 0; i < big.size(); i += 4096) big[i] = static_cast<char>('a' + i / 4096 % 26);
    client->SendStr(big);
    EXPECT_GT(client->BufferedBytes(), 0u);  // the peer reads nothing yet
    Application().ProcessMessages();
    EXPECT_EQ(dataSent, 0);
    EXPECT_EQ(peer->ReadAtLeast(big.size()), big);
    ASSERT_TRUE(PumpUntil([&] { return dataSent == 1; }));
    EXPECT_EQ(client->BufferedBytes(), 0u);
}

// Bytes that differ at every offset, so a range from the wrong place shows.
std::string Pattern(size_t size) {
    std::string bytes(size, '\0');
    for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>((i * 7 + i / 251) & 0xff);
    return bytes;
}

TEST_F(SocketTest, SendFileSendsARangeAfterTheQueueAndLetsGoOfTheFile) {
    TempDir dir;
    const std::string bytes = Pattern(3 << 20);
    dir.Write("f.bin", bytes);
    auto peer = Connect();
    // A small send buffer makes the network refuse most of the range at once.
    const int small = 4096;
    ::setsockopt(client->Handle(), SOL_SOCKET, SO_SNDBUF, &small, sizeof small);
    const int fd = ::open(dir.File("f.bin").c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    client->PutDataInSendBuffer("head:");
    EXPECT_EQ(client->SendFile(fd, 1000, 2 << 20), size_t{2 << 20});
    EXPECT_GT(client->BufferedBytes(), 0u);  // the rest waits in the send buffer
    ::close(fd);                             // no longer needed by the socket
    EXPECT_EQ(dataSent, 0);
    EXPECT_EQ(peer->ReadAtLeast(5 + (2 << 20)), "head:" + bytes.substr(1000, 2 << 20));
    ASSERT_TRUE(PumpUntil([&] { return dataSent == 1; }));
}

TEST_F(SocketTest, SendFileStopsAtTheEndOfTheFileOrAtAReadError) {
    TempDir dir;
    dir.Write("f.bin", "0123456789");
    auto peer = Connect();
    const int fd = ::open(dir.File("f.bin").c_str(), O_RDONLY | O_CLOEXEC);
    const int folder = ::open(dir.Path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    EXPECT_EQ(client->SendFile(fd, 6, 100), 4u);
    EXPECT_EQ(client->SendFile(folder, 0, 100), 0u);  // a folder cannot be read
    EXPECT_EQ(client->SendFile(fd, 0, 3), 3u);
    EXPECT_EQ(peer->ReadAtLeast(7), "6789012");
    client->ShutDown(1);
    EXPECT_THROW(client->SendFile(fd, 0, 3), ESocketException);
    EXPECT_EQ(peer->ReadToEnd(), "");
    EXPECT_TRUE(peer->Ended());
    ::close(fd);
    ::close(folder);
}

// The signal mask of ignored signals of a program started now, from its
// /proc/self/status.
unsigned long long IgnoredSignalsOfAChild() {
    FILE* child = ::popen("exec cat /proc/self/status", "r");
    if (!child) return ~0ull;
    char line[256];
    unsigned long long mask = ~0ull;
    while (std::fgets(line, sizeof line, child))
        if (std::sscanf(line, "SigIgn: %llx", &mask) == 1) break;
    while (std::fgets(line, sizeof line, child)) {
    }
    ::pclose(child);
    return mask;
}

TEST_F(SocketTest, BrokenPipeInSendFileNeitherEndsTheProcessNorReachesLaterPrograms) {
    TempDir dir;
    dir.Write("f.bin", "0123456789");
    auto peer = Connect();
    const int fd = ::open(dir.File("f.bin").c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    // The sending side shut behind the client's back: its sendfile fails
    // with EPIPE, which raises SIGPIPE in this process.
    ASSERT_EQ(::shutdown(client->Handle(), SHUT_WR), 0);
    try {
        client->SendFile(fd, 0, 10);
    } catch (const ESocketException&) {
    }
    ::close(fd);
    struct sigaction action {};
    ASSERT_EQ(::sigaction(SIGPIPE, nullptr, &action), 0);
    EXPECT_NE(action.sa_handler, SIG_DFL);
    EXPECT_NE(action.sa_handler, SIG_IGN);
    EXPECT_EQ(IgnoredSignalsOfAChild() & (1ull << (SIGPIPE - 1)), 0u);
    // A program started now ends on SIGPIPE as usual.
    FILE* child = ::popen("kill -PIPE $$; echo survived", "r");
    ASSERT_NE(child, nullptr);
    char line[64] = {};
    EXPECT_EQ(std::fgets(line, sizeof line, child), nullptr) << line;
    const int status = ::pclose(child);
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGPIPE) << status;
}

TEST_F(SocketTest, ShutDownEndsTheStreamButKeepsReceiving) {
    auto peer = Connect();
    std::string got;
    client->OnDataAvailable = [&](TObject*, uint16_t) { got += client->ReceiveStr(); };
    client->SendStr("bye");
    client->ShutDown(1);
    EXPECT_EQ(peer->ReadToEnd(), "bye");
    EXPECT_TRUE(peer->Ended());
    peer->Send("still there");
    ASSERT_TRUE(PumpUntil([&] { return got == "still there"; }));
    EXPECT_EQ(client->State(), wsConnected);
    EXPECT_THROW(client->SendStr("x"), ESocketException);
}

TEST_F(SocketTest, CloseDelayedClosesFromTheLoopAfterQueuedBytes) {
    auto peer = Connect();
    client->SendStr(std::string(4 << 20, 'q'));
    client->CloseDelayed();
    EXPECT_EQ(client->State(), wsConnected);
    EXPECT_EQ(peer->ReadToEnd().size(), 4u << 20);
    EXPECT_TRUE(peer->Ended());
    ASSERT_TRUE(PumpUntil([] { return TProbeClient::Alive == 0; }));
}

TEST_F(SocketTest, AbortDropsQueuedOutput) {
    auto peer = Connect();
    client->SendStr(std::string(16 << 20, 'q'));
    ASSERT_GT(client->BufferedBytes(), 0u);
    client->Abort();
    EXPECT_EQ(client->State(), wsClosed);
    EXPECT_LT(peer->ReadToEnd().size(), 16u << 20);
    EXPECT_TRUE(peer->Ended());
    try {
        client->SendStr("late");
        FAIL() << "no exception";
    } catch (const ESocketException& e) {
        EXPECT_EQ(e.Message(), "Error 107 in function Send\r\nTransport endpoint is not connected");
    }
}

TEST_F(SocketTest, PeerResetWhileSendingClosesWithoutRaising) {
    auto peer = Connect();
    client->SendStr(std::string(16 << 20, 'r'));
    peer->ReadAtLeast(100000);
    peer->Abort();
    ASSERT_TRUE(PumpUntil([] { return TProbeClient::Alive == 0; }));
    EXPECT_EQ(log.back(), "disconnect Client1 0");
}

TEST_F(SocketTest, PostedMessagesReachTheOwnHandlerLater) {
    auto peer = Connect();
    client->PostMessage(WM_USER + 50, 7);
    EXPECT_TRUE(client->messages.empty());
    ASSERT_TRUE(PumpUntil([this] { return !client->messages.empty(); }));
    EXPECT_EQ(client->messages[0].second, 7);
}

TEST_F(SocketTest, ClientIsNotFreedWhileItsEventRuns) {
    auto peer = Connect();
    Log order;
    client->OnDataAvailable = [&](TObject*, uint16_t) {
        client->ReceiveStr();
        order.push_back("event start");
        peer->Close();
        PumpUntil([&] { return client->State() == wsClosed; });
        Application().ProcessMessages();  // handles the close message meanwhile
        order.push_back("event end " + client->Name());
    };
    server->OnClientDisconnect = [&](TObject*, TSocketClient*, uint16_t) { order.push_back("disconnect"); };
    peer->Send("x");
    ASSERT_TRUE(PumpUntil([] { return TProbeClient::Alive == 0; }));
    EXPECT_EQ(order, (Log{"event start", "event end Client1", "disconnect"}));
}

TEST_F(SocketTest, AcceptWaitsForAFreeDescriptorAndResumes) {
#if defined(__SANITIZE_ADDRESS__)
    // The sanitizers' own memory checks open pipes; without a free
    // descriptor they report every checked call as invalid.
    GTEST_SKIP() << "needs a build without sanitizers";
#endif
    server->OnClientConnect = [](TObject*, TSocketClient*, uint16_t) {};
    std::vector<std::unique_ptr<RawClient>> peers;
    for (int i = 0; i < 5; ++i) peers.push_back(std::make_unique<RawClient>(server->BoundPort()));
    rlimit saved{};
    ::getrlimit(RLIMIT_NOFILE, &saved);
    // No descriptor left for accepting.
    const int probe = ::dup(0);
    rlimit tight = saved;
    tight.rlim_cur = static_cast<rlim_t>(probe);
    ::close(probe);
    ::setrlimit(RLIMIT_NOFILE, &tight);
    const bool paused = PumpUntil([this] { return server->AcceptPaused(); });
    const int acceptedWhileTight = server->ClientCount();
    ::setrlimit(RLIMIT_NOFILE, &saved);
    EXPECT_TRUE(paused);
    EXPECT_EQ(acceptedWhileTight, 0);
    ASSERT_TRUE(PumpUntil([this] { return server->ClientCount() == 5; }));
    EXPECT_FALSE(server->AcceptPaused());
    peers.clear();
}

TEST_F(SocketTest, ListenFailures) {
    TSocketServer second(nullptr);
    second.Addr = "127.0.0.1";
    second.Port = std::to_string(server->BoundPort());
    try {
        second.Listen();
        FAIL() << "no exception";
    } catch (const ESocketException& e) {
        EXPECT_EQ(e.Message(), "Error 98 in function Bind\r\nAddress already in use");
    }
    second.Port = "no-such-service";
    try {
        second.Listen();
        FAIL() << "no exception";
    } catch (const ESocketException& e) {
        EXPECT_EQ(e.Message(), std::string("listen: ") + ::gai_strerror(EAI_SERVICE));
    }
    second.Port = "0";
    second.Proto = "udp";
    EXPECT_THROW(second.Listen(), ESocketException);
    EXPECT_EQ(second.State(), wsClosed);
}

TEST(SocketErrors, MessagesAndThePrivilegedPortSentence) {
    EXPECT_EQ(SocketErrorMessage(EADDRINUSE, "Bind"), "Error 98 in function Bind\r\nAddress already in use");
    EXPECT_EQ(BindErrorMessage(EACCES, 80, 1024),
              "Error 13 in function Bind\r\nPermission denied\r\nPorts below 1024 are reserved for the system "
              "administrator; choose a port of 1024 or above.");
    EXPECT_EQ(BindErrorMessage(EACCES, 2000, 1024), "Error 13 in function Bind\r\nPermission denied");
    EXPECT_EQ(BindErrorMessage(EADDRINUSE, 80, 1024), "Error 98 in function Bind\r\nAddress already in use");
}

TEST(SocketErrors, PrivilegedPortRefusedForAnOrdinaryUser) {
    const int port = FirstUnprivilegedPort() - 1;
    if (port < 1) GTEST_SKIP() << "every port is open to every user here";
    int pipeFds[2];
    ASSERT_EQ(::pipe(pipeFds), 0);
    const pid_t child = ::fork();
    if (child == 0) {
        // As an ordinary user (when started as root).
        if (::geteuid() == 0 && (::setgid(65534) != 0 || ::setuid(65534) != 0)) ::_exit(2);
        std::string message = "listened";
        try {
            TSocketServer s(nullptr);
            s.Addr = "127.0.0.1";
            s.Port = std::to_string(port);
            s.Listen();
        } catch (const ESocketException& e) {
            message = e.Message();
        }
        [[maybe_unused]] auto n = ::write(pipeFds[1], message.data(), message.size());
        ::_exit(0);
    }
    ::close(pipeFds[1]);
    std::string message;
    char buf[512];
    ssize_t n;
    while ((n = ::read(pipeFds[0], buf, sizeof buf)) > 0) message.append(buf, static_cast<size_t>(n));
    ::close(pipeFds[0]);
    int status = 0;
    ::waitpid(child, &status, 0);
    EXPECT_EQ(message, BindErrorMessage(EACCES, port, FirstUnprivilegedPort()));
}

TEST(SystemLimits, SoftOpenFileLimitIsRaisedToTheHardLimit) {
    rlimit limit{};
    ::getrlimit(RLIMIT_NOFILE, &limit);
    rlimit lowered = limit;
    lowered.rlim_cur = std::min<rlim_t>(limit.rlim_max, 256);
    ::setrlimit(RLIMIT_NOFILE, &lowered);
    EXPECT_EQ(RaiseOpenFileLimit(), static_cast<long>(limit.rlim_max));
    ::getrlimit(RLIMIT_NOFILE, &lowered);
    EXPECT_EQ(lowered.rlim_cur, limit.rlim_max);
}

}  // namespace

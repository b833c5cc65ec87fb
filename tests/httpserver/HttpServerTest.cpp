/*
 * Runs a listening HTTP server against real client sockets through start, stop, port change,
 * accept, failing handlers and destruction, and checks the replies and the order of events.
 * Handlers append to a shared log, which most tests compare as a whole, and
 * TCountedConnection::Alive tells how many connection objects exist. Accepting and closing are
 * driven by messages, so a test has to pump until its condition holds before it compares the log
 * or the count.
 */
#include "Application.h"
#include "HttpFixture.h"

namespace {

using Log = std::vector<std::string>;

TEST_F(HttpServerTest, DefaultsOfANewServer) {
    THttpServer fresh(nullptr);
    EXPECT_EQ(fresh.Port(), "80");
    EXPECT_EQ(fresh.Addr(), "0.0.0.0");
    EXPECT_EQ(fresh.DefaultDoc, "index.html");
    EXPECT_EQ(fresh.LingerOnOff, wsLingerNoSet);
    EXPECT_EQ(fresh.LingerTimeout, 0);
    // The listening socket object exists from construction on, merely closed, so its state can be
    // asked before the first Start.
    ASSERT_NE(fresh.ListeningServer(), nullptr);
    EXPECT_EQ(fresh.ListeningServer()->State(), wsClosed);
}

TEST_F(HttpServerTest, EventOrderOfOneRequest) {
    File("x.txt", "x");
    // The handler leaves the flags alone, so the server goes on to send the file itself.
    server->OnGetDocument = [this](TObject*, THttpConnection* c, THttpGetFlag&) { log.push_back("get " + c->Path); };
    server->Start();
    EXPECT_EQ(Exchange("GET /x.txt HTTP/1.0\r\n\r\n"), Ok("HTTP/1.0", "text/plain", "x"));
    // The client can have the whole reply before the server has let go of the connection, so the
    // disconnect entry is certain only once the count is back to zero.
    ASSERT_TRUE(PumpUntil([] { return TCountedConnection::Alive == 0; }));
    EXPECT_EQ(log, (Log{"started", "connect Client1 0", "get /x.txt", "disconnect Client1 0"}));
}

TEST_F(HttpServerTest, StartTwiceAndStopBeforeStartChangeNothing) {
    server->Stop();
    EXPECT_TRUE(log.empty());
    server->Start();
    // The configured port is "0", which lets the system choose a free one. A second Start that
    // bound again would show up as a second "started" and probably as another port number.
    const int port = Port();
    server->Start();
    EXPECT_EQ(Port(), port);
    EXPECT_EQ(log, (Log{"started"}));
    server->Stop();
    server->Stop();
    EXPECT_EQ(log, (Log{"started", "stopped"}));
}

TEST_F(HttpServerTest, StopWithThreeOpenConnections) {
    server->Start();
    RawClient a(Port()), b(Port()), c(Port());
    // A client's connect can succeed before the server has accepted it. Without this wait, Stop
    // could come before some of the three connections exist.
    ASSERT_TRUE(PumpUntil([] { return TCountedConnection::Alive == 3; }));
    log.clear();
    server->Stop();
    EXPECT_EQ(log, (Log{"stopped"}));
    ASSERT_TRUE(PumpUntil([] { return TCountedConnection::Alive == 0; }));
    // Stop reports "stopped" at once, but the connections end later from the message loop, the
    // newest first.
    EXPECT_EQ(log, (Log{"stopped", "disconnect Client3 0", "disconnect Client2 0", "disconnect Client1 0"}));
    for (RawClient* client : {&a, &b, &c}) {
        EXPECT_EQ(client->ReadToEnd(), "");
        EXPECT_TRUE(client->Ended());
    }
}

TEST_F(HttpServerTest, ClientNumbersAreNeverReused) {
    server->Start();
    { RawClient a(Port()); ASSERT_TRUE(PumpUntil([] { return TCountedConnection::Alive == 1; })); }
    ASSERT_TRUE(PumpUntil([] { return TCountedConnection::Alive == 0; }));
    server->Stop();
    server->Start();
    { RawClient b(Port()); ASSERT_TRUE(PumpUntil([] { return TCountedConnection::Alive == 1; })); }
    ASSERT_TRUE(PumpUntil([] { return TCountedConnection::Alive == 0; }));
    // A restart does not reset the counter: the first client after the second Start is Client2, so
    // a name in the log stands for one connection across restarts.
    EXPECT_EQ(log, (Log{"started", "connect Client1 0", "disconnect Client1 0", "stopped", "started",
                        "connect Client2 0", "disconnect Client2 0"}));
}

TEST_F(HttpServerTest, PortChangeWhileListeningRestartsAndKeepsConnections) {
    File("x.txt", "x");
    server->Start();
    RawClient old(Port());
    ASSERT_TRUE(PumpUntil([] { return TCountedConnection::Alive == 1; }));
    server->SetPort("0");  // the same text: nothing happens
    EXPECT_EQ(log, (Log{"started", "connect Client1 0"}));
    HeldPort next;
    server->SetPort(std::to_string(next.Port()));
    next.Release();
    // A different port while listening means a stop and a start, but there is no disconnect entry:
    // Client1 was accepted on its own socket, which does not depend on the listening one.
    EXPECT_EQ(log, (Log{"started", "connect Client1 0", "stopped", "started"}));
    EXPECT_EQ(Port(), next.Port());
    old.Send("GET /x.txt HTTP/1.0\r\n\r\n");
    EXPECT_EQ(old.ReadToEnd(), Ok("HTTP/1.0", "text/plain", "x"));
    EXPECT_EQ(Exchange("GET /x.txt HTTP/1.0\r\n\r\n"), Ok("HTTP/1.0", "text/plain", "x"));
}

TEST_F(HttpServerTest, AddrChangeWhileStoppedTakesEffectAtStart) {
    server->SetAddr("0.0.0.0");
    // While stopped, a new address is just stored; with nothing to restart, no event is raised.
    EXPECT_TRUE(log.empty());
    server->Start();
    EXPECT_EQ(Exchange("GET /none HTTP/1.0\r\n\r\n"), NotFoundResponse("HTTP/1.0", "/none"));
}

TEST_F(HttpServerTest, PortInUseRaisesAndStartsNothing) {
    THttpServer other(nullptr);
    other.SetAddr("127.0.0.1");
    other.SetPort("0");
    other.Start();
    // Takes the port that the other server is really bound to, so the bind in Start must collide.
    // The other server has no handlers that write to the log, so an entry there could come only
    // from this one.
    server->SetPort(std::to_string(other.BoundPort()));
    try {
        server->Start();
        FAIL() << "no exception";
    } catch (const ESocketException& e) {
        EXPECT_EQ(e.Message(), "Error 98 in function Bind\r\nAddress already in use");
    }
    EXPECT_TRUE(log.empty());
    EXPECT_NE(server->ListeningServer()->State(), wsListening);
    other.Stop();
    // The failed attempt leaves the object usable: the same port setting works as soon as the
    // other server has given it up.
    server->Start();  // a later Start tries again
    EXPECT_EQ(log, (Log{"started"}));
}

TEST_F(HttpServerTest, InvalidPortProtocolOrAddressText) {
    // Two names that are no service, an empty text, and a number above 65535, the highest port.
    for (const std::string port : {"abc", "http-not-a-service", "", "70000"}) {
        server->SetPort(port);
        try {
            server->Start();
            FAIL() << "no exception for " << port;
        } catch (const ESocketException& e) {
            // A search backwards from position 0 can match only at the very start, so the result 0
            // means that the message begins with "listen: ".
            EXPECT_EQ(e.Message().rfind("listen: ", 0), 0u) << e.Message();
        }
    }
    server->SetPort("0");
    server->SetAddr("1.2.3.4.5");
    EXPECT_THROW(server->Start(), ESocketException);
    EXPECT_TRUE(log.empty());
}

TEST_F(HttpServerTest, ConnectAndLeaveAtOnce) {
    server->Start();
    log.clear();
    { RawClient quick(Port()); }
    // The client is gone before the first pump, so the accept and the close are both still
    // waiting. The connection must be announced all the same, and before its end.
    ASSERT_TRUE(PumpUntil([this] { return log.size() == 2; }));
    ASSERT_TRUE(PumpUntil([] { return TCountedConnection::Alive == 0; }));
    EXPECT_EQ(log, (Log{"connect Client1 0", "disconnect Client1 0"}));
}

TEST_F(HttpServerTest, ConnectionGetsSettingsAtAccept) {
    server->LingerOnOff = wsLingerOn;
    server->LingerTimeout = 3;
    std::vector<std::string> seen;
    server->OnClientConnect = [&](TObject*, THttpConnection* c, uint16_t) {
        // Reading the values inside the connect handler shows that they are already in place when
        // it runs. Flags and enums are logged as numbers: line mode on is "1", line editing off is
        // "0".
        seen = {c->DocDir, c->DefaultDoc, c->LineEnd, std::to_string(c->LineMode), std::to_string(c->LineEdit),
                std::to_string(c->LingerOnOff), std::to_string(c->LingerTimeout)};
    };
    server->Start();
    RawClient client(Port());
    ASSERT_TRUE(PumpUntil([&] { return !seen.empty(); }));
    EXPECT_EQ(seen, (Log{dir.Path(), "default.htm", "\n", "1", "0", "1", "3"}));
}

TEST_F(HttpServerTest, FailingConnectHandlerEndsListening) {
    server->Start();
    // This replaces the fixture's handler, which is why no "connect" entry appears. The exception
    // ends listening, and that is what adds "stopped".
    server->OnClientConnect = [](TObject*, THttpConnection*, uint16_t) { throw Exception("handler failed"); };
    RawClient client(Port());
    ASSERT_TRUE(PumpUntil([this] { return log.size() == 2; }));
    EXPECT_EQ(log, (Log{"started", "stopped"}));
    client.Close();
}

TEST_F(HttpServerTest, DestroyingTheServerFreesConnectionsWithoutEvents) {
    server->Start();
    RawClient a(Port()), b(Port());
    ASSERT_TRUE(PumpUntil([] { return TCountedConnection::Alive == 2; }));
    log.clear();
    server.reset();
    // Nothing is pumped between the reset and this check: unlike Stop, the destructor frees the
    // connections before it returns.
    EXPECT_EQ(TCountedConnection::Alive, 0);
    EXPECT_TRUE(log.empty());
    EXPECT_EQ(a.ReadToEnd(), "");
    EXPECT_TRUE(a.Ended());
}

TEST_F(HttpServerTest, HandlerPumpingWhileTheClientLeavesKeepsTheConnection) {
    File("x.txt", "x");
    // The handler is installed before the client exists, so it reaches the client through this
    // pointer, which has to be set before the request is sent.
    RawClient* leaving = nullptr;
    server->OnGetDocument = [&](TObject*, THttpConnection* c, THttpGetFlag&) {
        log.push_back("get start");
        leaving->Close();
        // As the presenter waits for a publish: pump until the client is gone.
        PumpUntil([c] {
            Application().ProcessMessages();
            return c->State() == wsClosed;
        });
        Application().ProcessMessages();  // the close message is handled meanwhile
        // Path and State are read after the close message has been handled, so the connection
        // object must outlive it. The disconnect entry follows only after the handler has
        // returned, which makes it the fifth.
        log.push_back("get end " + c->Path + " " + std::to_string(c->State() == wsClosed));
    };
    server->Start();
    RawClient client(Port());
    leaving = &client;
    client.Send("GET /x.txt HTTP/1.0\r\n\r\n");
    ASSERT_TRUE(PumpUntil([this] { return log.size() == 5; }));
    EXPECT_EQ(log, (Log{"started", "connect Client1 0", "get start", "get end /x.txt 1", "disconnect Client1 0"}));
}

}  // namespace

#pragma once
// A web server on an ephemeral port of 127.0.0.1 serving a temporary folder,
// with a connection class that counts its live objects and a log of the
// server's events. Every test ends by checking that no connection object
// is left alive.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <sys/stat.h>
#include <sys/time.h>
#include <vector>

#include "HttpSrv.h"
#include "RawClient.h"
#include "TestSupport.h"

class TCountedConnection : public THttpConnection {
public:
    explicit TCountedConnection(TComponent* owner) : THttpConnection(owner) { ++Alive; }
    ~TCountedConnection() override { --Alive; }
    static inline int Alive = 0;
};

// A fixed modification time, so Last-Modified is known in advance.
inline constexpr time_t kFileTime = 983800982;  // Mon, 05 Mar 2001 14:03:02 GMT
inline constexpr const char* kFileDate = "Mon, 05 Mar 2001 14:03:02 GMT";

class HttpServerTest : public ::testing::Test {
protected:
    void SetUp() override {
        TCountedConnection::Alive = 0;
        server = std::make_unique<THttpServer>(nullptr);
        server->SetAddr("127.0.0.1");
        server->SetPort("0");
        server->DocDir = dir.Path();
        server->DefaultDoc = "default.htm";
        server->ClientClass = THttpServer::ClassOf<TCountedConnection>();
        server->OnServerStarted = [this](TObject*) { log.push_back("started"); };
        server->OnServerStopped = [this](TObject*) { log.push_back("stopped"); };
        server->OnClientConnect = [this](TObject*, THttpConnection* c, uint16_t e) {
            log.push_back("connect " + c->Name() + " " + std::to_string(e));
        };
        server->OnClientDisconnect = [this](TObject*, THttpConnection* c, uint16_t e) {
            log.push_back("disconnect " + c->Name() + " " + std::to_string(e));
        };
    }

    void TearDown() override {
        EXPECT_TRUE(PumpUntil([] { return TCountedConnection::Alive == 0; })) << "connections left alive";
        server.reset();
        EXPECT_EQ(TCountedConnection::Alive, 0);
    }

    int Port() const { return server->BoundPort(); }

    // Writes a file with the fixed modification time.
    void File(const std::string& name, const std::string& bytes) {
        dir.Write(name, bytes);
        const timeval times[2] = {{kFileTime, 0}, {kFileTime, 0}};
        ::utimes(dir.File(name).c_str(), times);
    }

    // Sends `request` on a new connection and returns all the server sent.
    std::string Exchange(const std::string& request) {
        RawClient client(Port());
        client.Send(request);
        std::string reply = client.ReadToEnd();
        EXPECT_TRUE(client.Ended());
        return reply;
    }

    static std::string Ok(const std::string& version, const std::string& type, const std::string& body) {
        return version + " 200 OK\r\nContent-Type: " + type + "\r\nContent-Length: " + std::to_string(body.size()) +
               "\r\nLast-Modified: " + kFileDate + "\r\n\r\n" + body;
    }

    TempDir dir;
    std::unique_ptr<THttpServer> server;
    std::vector<std::string> log;
};

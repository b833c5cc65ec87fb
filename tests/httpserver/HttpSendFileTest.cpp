// Files leave through sendfile when the network takes them at once and
// through the send buffer otherwise; the client must not see a difference.
#include <algorithm>
#include <sys/socket.h>
#include <unistd.h>

#include "HttpFixture.h"

namespace {

// Bytes that differ at every offset, so a piece from the wrong place shows.
std::string Pattern(size_t size) {
    std::string bytes(size, '\0');
    for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>((i * 13 + i / 4093) & 0xff);
    return bytes;
}

class HttpSendFileTest : public HttpServerTest {
protected:
    void SetUp() override {
        HttpServerTest::SetUp();
        File("big.bin", big);
        server->OnClientConnect = [this](TObject*, THttpConnection* c, uint16_t) { connection = c; };
        server->Start();
    }

    const std::string big = Pattern(8 << 20);
    THttpConnection* connection = nullptr;  // the latest, valid while it is open
};

TEST_F(HttpSendFileTest, LargeFileReachesASlowReaderWholeWithBoundedMemory) {
    // A small send buffer on the server's side makes the network refuse
    // most of every chunk at once, as a slow reader would.
    server->OnClientConnect = [this](TObject*, THttpConnection* c, uint16_t) {
        connection = c;
        const int small = 16384;
        ::setsockopt(c->Handle(), SOL_SOCKET, SO_SNDBUF, &small, sizeof small);
    };
    RawClient client(Port());
    client.Send("GET /big.bin HTTP/1.0\r\n\r\n");
    std::string got;
    size_t mostQueued = 0;
    while (!client.Ended() && got.size() < big.size()) {
        got += client.ReadAtLeast(256 * 1024);
        if (TCountedConnection::Alive == 1) mostQueued = std::max(mostQueued, connection->BufferedBytes());
    }
    got += client.ReadToEnd();
    EXPECT_EQ(got, Ok("HTTP/1.0", "application/binary", big));
    EXPECT_TRUE(client.Ended());
    EXPECT_GT(mostQueued, 0u);
    EXPECT_LE(mostQueued, kChunkSize);
}

TEST_F(HttpSendFileTest, HeadOfALargeFileSendsTheHeaderOnly) {
    const std::string full = Ok("HTTP/1.0", "application/binary", big);
    EXPECT_EQ(Exchange("HEAD /big.bin HTTP/1.0\r\n\r\n"), full.substr(0, full.size() - big.size()));
}

TEST_F(HttpSendFileTest, FileCutShortDuringTransferEndsTheContentEarly) {
    RawClient client(Port());
    client.Send("GET /big.bin HTTP/1.0\r\n\r\n");
    std::string got = client.ReadAtLeast(1000);
    ASSERT_EQ(::truncate(dir.File("big.bin").c_str(), 1 << 20), 0);
    got += client.ReadToEnd();
    EXPECT_TRUE(client.Ended());
    const std::string full = Ok("HTTP/1.0", "application/binary", big);
    EXPECT_LT(got.size(), full.size());
    EXPECT_EQ(got, full.substr(0, got.size()));
    ASSERT_TRUE(PumpUntil([this] { return TCountedConnection::Alive == 0; }));
}

TEST_F(HttpSendFileTest, PeerResetAtAnyPointLeavesTheServerServing) {
    for (const size_t readFirst : {size_t{0}, size_t{1}, size_t{300000}}) {
        RawClient client(Port());
        client.Send("GET /big.bin HTTP/1.0\r\n\r\n");
        if (readFirst) {
            EXPECT_GE(client.ReadAtLeast(readFirst).size(), readFirst);
        }
        client.Abort();
        ASSERT_TRUE(PumpUntil([] { return TCountedConnection::Alive == 0; })) << readFirst;
    }
    File("page.txt", "page");
    EXPECT_EQ(Exchange("GET /page.txt HTTP/1.0\r\n\r\n"), Ok("HTTP/1.0", "text/plain", "page"));
}

TEST_F(HttpSendFileTest, HandlersOpenFileIsSentFromItsPosition) {
    server->OnGetDocument = [](TObject*, THttpConnection* c, THttpGetFlag& flags) {
        std::unique_ptr<TFileStream> file = TFileStream::Open(c->Document);
        file->Seek(5);
        c->ContentStream = std::move(file);
        flags = gfServeStream;
    };
    EXPECT_EQ(Exchange("GET /big.bin HTTP/1.0\r\n\r\n"), big.substr(5));
}

}  // namespace

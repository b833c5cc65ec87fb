#include <memory>
#include <unistd.h>

#include "HttpFixture.h"
#include "SystemLimits.h"

namespace {

// DocDir is www/ inside the temporary folder; secret.txt lies beside it.
class HttpHostileTest : public HttpServerTest {
protected:
    void SetUp() override {
        HttpServerTest::SetUp();
        ::mkdir(dir.File("www").c_str(), 0755);
        ::mkdir(dir.File("www/sub").c_str(), 0755);
        File("secret.txt", "secret");
        File("www/page.txt", "page");
        ::symlink("../secret.txt", dir.File("www/outside-link").c_str());
        ::symlink(dir.Path().c_str(), dir.File("www/outside-dir").c_str());
        ::symlink("page.txt", dir.File("www/inside-link").c_str());
        server->DocDir = dir.File("www/");
        server->Start();
    }
};

TEST_F(HttpHostileTest, NothingOutsideTheFolderIsServed) {
    const std::string paths[] = {
        "/../secret.txt",          "/%2e%2e/secret.txt",      "/%2E%2E/secret.txt",   "/.%2e/secret.txt",
        "/..%2fsecret.txt",        "/%2e%2e%2fsecret.txt",    "/..\\secret.txt",      "/..%5csecret.txt",
        "\\..\\secret.txt",        "/sub/../../secret.txt",   "/sub/%2e%2e/%2e%2e/secret.txt",
        "..%2fsecret.txt",         "/outside-link",           "/outside-dir/secret.txt",
        "/page.txt%00.htm",        "/%252e%252e/secret.txt",  "//../secret.txt",      "/sub/..%5C..%5Csecret.txt",
    };
    for (const std::string& path : paths)
        EXPECT_EQ(Exchange("GET " + path + " HTTP/1.0\r\n\r\n"), NotFoundResponse("HTTP/1.0", path)) << path;
    EXPECT_EQ(Exchange("GET /inside-link HTTP/1.0\r\n\r\n"), Ok("HTTP/1.0", "application/binary", "page"));
    EXPECT_EQ(Exchange("GET /sub/../page.txt HTTP/1.0\r\n\r\n"), NotFoundResponse("HTTP/1.0", "/sub/../page.txt"));
}

TEST_F(HttpHostileTest, LinksThatStayInsideAreFollowedWhateverTheFolderIsCalled) {
    ::symlink(dir.File("www/page.txt").c_str(), dir.File("www/absolute-inside").c_str());
    ::symlink(dir.File("secret.txt").c_str(), dir.File("www/absolute-outside").c_str());
    ::symlink("../page.txt", dir.File("www/sub/up-and-in").c_str());
    ::symlink("../../secret.txt", dir.File("www/sub/up-and-out").c_str());
    ::symlink(dir.File("www/sub").c_str(), dir.File("www/absolute-sub").c_str());
    struct Row {
        const char* path;
        bool served;
    };
    const Row rows[] = {{"/inside-link", true},         {"/absolute-inside", true}, {"/sub/up-and-in", true},
                        {"/absolute-sub/up-and-in", true}, {"/absolute-outside", false}, {"/sub/up-and-out", false},
                        {"/absolute-sub/up-and-out", false}, {"/outside-link", false}};
    // The folder as set up, without its final "/" (capture mode names it
    // so), and through a link to it.
    ::symlink(dir.File("www").c_str(), dir.File("www-link").c_str());
    for (const std::string& docDir : {dir.File("www/"), dir.File("www"), dir.File("www-link/")}) {
        server->DocDir = docDir;
        for (const Row& row : rows) {
            const std::string reply = Exchange(std::string("GET ") + row.path + " HTTP/1.0\r\n\r\n");
            EXPECT_EQ(reply, row.served ? Ok("HTTP/1.0", "application/binary", "page")
                                        : NotFoundResponse("HTTP/1.0", row.path))
                << docDir << " " << row.path;
        }
    }
}

TEST_F(HttpHostileTest, AFolderChangedWhileServingIsServedFromThen) {
    // Another folder named in the settings: the next request.
    ::mkdir(dir.File("other").c_str(), 0755);
    File("other/page.txt", "other page");
    server->DocDir = dir.File("other/");
    EXPECT_EQ(Exchange("GET /page.txt HTTP/1.0\r\n\r\n"), Ok("HTTP/1.0", "text/plain", "other page"));
    // The folder replaced under the same name: soon after.
    ASSERT_EQ(::rename(dir.File("other").c_str(), dir.File("other.old").c_str()), 0);
    ::mkdir(dir.File("other").c_str(), 0755);
    File("other/page.txt", "renewed page");
    EXPECT_TRUE(PumpUntil([&] {
        return Exchange("GET /page.txt HTTP/1.0\r\n\r\n") == Ok("HTTP/1.0", "text/plain", "renewed page");
    }));
    // Gone: nothing is served, until it is back.
    ASSERT_EQ(::rename(dir.File("other").c_str(), dir.File("other.gone").c_str()), 0);
    EXPECT_TRUE(PumpUntil([&] {
        return Exchange("GET /page.txt HTTP/1.0\r\n\r\n") == NotFoundResponse("HTTP/1.0", "/page.txt");
    }));
    ASSERT_EQ(::rename(dir.File("other.gone").c_str(), dir.File("other").c_str()), 0);
    EXPECT_EQ(Exchange("GET /page.txt HTTP/1.0\r\n\r\n"), Ok("HTTP/1.0", "text/plain", "renewed page"));
}

TEST_F(HttpHostileTest, LongLineWithoutLineFeedIsDropped) {
    RawClient client(Port());
    // 70 KB without a line feed: once more than 64 KiB are held they are
    // thrown away, and the rest of the line becomes a request line with a
    // junk method.
    client.Send(std::string(66000, 'A'));
    ASSERT_TRUE(PumpUntil([this] { return server->ClientCount() == 1; }));
    TSocketClient* conn = server->ListeningServer()->Client(0);
    client.Send(std::string(4000, 'A'));
    ASSERT_TRUE(PumpUntil([conn] { return conn->RcvdCount() == 4000; }));
    client.Send("\r\nHost: x\r\n\r\n");
    EXPECT_EQ(client.ReadToEnd(), NotFoundResponse("HTTP/1.0", ""));
    // Meanwhile other clients are served.
    EXPECT_EQ(Exchange("GET /page.txt HTTP/1.0\r\n\r\n"), Ok("HTTP/1.0", "text/plain", "page"));
}

TEST_F(HttpHostileTest, EndlessBytesWithoutLineFeedKeepMemoryBounded) {
    RawClient client(Port());
    const std::string block(65536, 'B');
    for (int i = 0; i < 32; ++i) ASSERT_TRUE(client.Send(block));
    ASSERT_TRUE(PumpUntil([this] { return server->ClientCount() == 1; }));
    // 2 MiB in, and the connection holds no more than the line limit.
    ASSERT_TRUE(PumpUntil([this] { return server->ListeningServer()->Client(0)->RcvdCount() < 2 * 65536; }));
    EXPECT_LE(server->ListeningServer()->Client(0)->RcvdCount(), kRequestLineLimit);
    EXPECT_EQ(Exchange("GET /page.txt HTTP/1.0\r\n\r\n"), Ok("HTTP/1.0", "text/plain", "page"));
}

TEST_F(HttpHostileTest, EndlessHeaderClosesWithoutResponse) {
    RawClient client(Port());
    client.Send("GET /page.txt HTTP/1.0\r\n");
    const std::string line = "X-Filler: " + std::string(1000, 'x') + "\r\n";
    std::string header;
    while (header.size() <= kMaxHeaderBytes) header += line;
    client.Send(header);  // may fail part-way once the server has closed
    EXPECT_EQ(client.ReadToEnd(), "");
    EXPECT_TRUE(client.Ended());
    ASSERT_TRUE(PumpUntil([] { return TCountedConnection::Alive == 0; }));
}

TEST_F(HttpHostileTest, HeaderJustBelowTheCapIsServed) {
    std::string request = "GET /page.txt HTTP/1.0\r\n";
    const std::string line = "X-Filler: " + std::string(1000, 'x') + "\r\n";
    while (request.size() + line.size() + 2 <= kMaxHeaderBytes) request += line;
    request += "\r\n";
    EXPECT_EQ(Exchange(request), Ok("HTTP/1.0", "text/plain", "page"));
}

TEST_F(HttpHostileTest, ClientVanishingMidTransfer) {
    File("www/big.bin", std::string(32 << 20, 'z'));
    RawClient client(Port());
    client.Send("GET /big.bin HTTP/1.0\r\n\r\n");
    EXPECT_GE(client.ReadAtLeast(200000).size(), 200000u);
    client.Abort();
    ASSERT_TRUE(PumpUntil([this] { return log.size() == 3; }));
    EXPECT_EQ(log.back(), "disconnect Client1 0");
    EXPECT_EQ(Exchange("GET /page.txt HTTP/1.0\r\n\r\n"), Ok("HTTP/1.0", "text/plain", "page"));
}

TEST_F(HttpHostileTest, ClientClosingAfterItsRequestStillGetsTheQueuedBytes) {
    RawClient client(Port());
    client.Send("GET /page.txt HTTP/1.0\r\n\r\n");
    client.ShutdownWrite();
    EXPECT_EQ(client.ReadToEnd(), Ok("HTTP/1.0", "text/plain", "page"));
}

TEST_F(HttpHostileTest, ThousandIdleConnectionsWhileAnotherIsServed) {
    // Both ends of every connection live in this process, and the server
    // keeps a reserve below the limit.
    const long limit = RaiseOpenFileLimit();
    if (limit < 2100)
        GTEST_SKIP() << "1,000 connections with both ends in this process need about 2,100 descriptors; "
                     << "the open-files hard limit allows " << limit;
    std::vector<std::unique_ptr<RawClient>> idle;
    // From a room of hosts, each within its share.
    for (int i = 0; i < 1000; ++i) idle.push_back(std::make_unique<RawClient>(Port(), LoopbackHost(i / 50)));
    ASSERT_TRUE(PumpUntil([] { return TCountedConnection::Alive == 1000; }, std::chrono::seconds(30)));
    // Half of them sent part of a request.
    for (int i = 0; i < 1000; i += 2) idle[static_cast<size_t>(i)]->Send("GET /page.txt HTTP/1.0\r\nHost:");
    EXPECT_EQ(Exchange("GET /page.txt HTTP/1.0\r\n\r\n"), Ok("HTTP/1.0", "text/plain", "page"));
    // The served connection is freed a moment after its end; the idle ones stay.
    EXPECT_TRUE(PumpUntil([] { return TCountedConnection::Alive == 1000; }));
    PumpFor(std::chrono::milliseconds(50));
    EXPECT_EQ(TCountedConnection::Alive, 1000);
    idle.clear();
    ASSERT_TRUE(PumpUntil([] { return TCountedConnection::Alive == 0; }, std::chrono::seconds(30)));
}

TEST_F(HttpHostileTest, PostBodyWithoutTakerIsDiscarded) {
    server->OnPostDocument = [](TObject*, THttpConnection* c, THttpGetFlag& flags) {
        flags = gfHandlerReplies;
        c->SendStr("ok");
        c->ShutDown(1);
    };
    RawClient client(Port());
    client.Send("POST /f HTTP/1.0\r\n\r\n");
    EXPECT_EQ(client.ReadToEnd(), "ok");
    // The body goes on and on; lines are read and thrown away.
    for (int i = 0; i < 64; ++i) ASSERT_TRUE(client.Send(std::string(65536, 'p') + "\n"));
    ASSERT_TRUE(PumpUntil([this] { return server->ListeningServer()->Client(0)->RcvdCount() == 0; }));
    client.Close();
}

}  // namespace

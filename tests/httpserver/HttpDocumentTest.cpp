#include "Application.h"
#include "HttpFixture.h"

namespace {

using Log = std::vector<std::string>;

class HttpDocumentTest : public HttpServerTest {
protected:
    void SetUp() override {
        HttpServerTest::SetUp();
        File("default.htm", "<html>viewer</html>\r\n");
        File("slide.jpg", std::string(60000, '\xff'));
        File("a b.txt", "space");
        File("empty.txt", "");
        File("noext", "raw");
        File("UPPER.JPEG", "jp");
        ::mkdir(dir.File("sub").c_str(), 0755);
        File("sub/default.htm", "sub page");
        server->Start();
    }
};

TEST_F(HttpDocumentTest, GetServesFilesWithExactHeader) {
    struct Case {
        std::string request, expected;
    };
    const Case cases[] = {
        {"GET / HTTP/1.0\r\n\r\n", Ok("HTTP/1.0", "text/html", "<html>viewer</html>\r\n")},
        {"GET /slide.jpg HTTP/1.0\r\nHost: x\r\n\r\n", Ok("HTTP/1.0", "image/jpeg", std::string(60000, '\xff'))},
        {"GET /sub/ HTTP/1.1\r\n\r\n", Ok("HTTP/1.1", "text/html", "sub page")},
        {"GET /a%20b.txt?x=1 HTTP/1.0\r\n\r\n", Ok("HTTP/1.0", "text/plain", "space")},
        {"GET /empty.txt HTTP/1.0\r\n\r\n", Ok("HTTP/1.0", "text/plain", "")},
        {"GET /noext HTTP/1.0\r\n\r\n", Ok("HTTP/1.0", "application/binary", "raw")},
        {"GET /UPPER.JPEG HTTP/1.0\r\n\r\n", Ok("HTTP/1.0", "image/jpeg", "jp")},
        {"GET /slide.jpg\r\n\r\n", Ok("HTTP/1.0", "image/jpeg", std::string(60000, '\xff'))},
        // Lines ended by a line feed alone.
        {"GET /noext HTTP/1.0\nHost: x\n\n", Ok("HTTP/1.0", "application/binary", "raw")},
        {"get /noext http/1.1\r\n\r\n", Ok("HTTP/1.1", "application/binary", "raw")},
    };
    for (const Case& c : cases) EXPECT_EQ(Exchange(c.request), c.expected) << c.request;
}

TEST_F(HttpDocumentTest, HeadSendsTheHeaderOnlyThenHalfCloses) {
    const std::string full = Ok("HTTP/1.0", "image/jpeg", std::string(60000, '\xff'));
    EXPECT_EQ(Exchange("HEAD /slide.jpg HTTP/1.0\r\n\r\n"), full.substr(0, full.size() - 60000));
}

TEST_F(HttpDocumentTest, NotFoundForMissingFoldersMethodsAndPost) {
    struct Case {
        std::string request, version, path;
    };
    const Case cases[] = {
        {"GET /missing.htm HTTP/1.1\r\n\r\n", "HTTP/1.1", "/missing.htm"},
        {"GET /sub HTTP/1.0\r\n\r\n", "HTTP/1.0", "/sub"},
        {"GET /<b>&\"x\" HTTP/1.0\r\n\r\n", "HTTP/1.0", "/<b>&\"x\""},
        {"HEAD /missing HTTP/1.0\r\n\r\n", "HTTP/1.0", "/missing"},
        {"DELETE /slide.jpg HTTP/1.0\r\n\r\n", "HTTP/1.0", "/slide.jpg"},
        {"get2 /slide.jpg\r\n\r\n", "HTTP/1.0", "/slide.jpg"},
        {"\r\n\r\n", "HTTP/1.0", ""},
        {"POST /form HTTP/1.0\r\nContent-Length: 3\r\n\r\nabc", "HTTP/1.0", "/form"},
        {"GET /%2e%2e/x HTTP/1.0\r\n\r\n", "HTTP/1.0", "/%2e%2e/x"},
    };
    for (const Case& c : cases) EXPECT_EQ(Exchange(c.request), NotFoundResponse(c.version, c.path)) << c.request;
    EXPECT_EQ(NotFoundResponse("HTTP/1.0", "/<b>&\"x\"").find("<b>"), std::string::npos);
}

TEST_F(HttpDocumentTest, StatusLineNeverCarriesOtherBytesOfTheRequestLine) {
    struct Case {
        std::string requestLine, version;
    };
    const Case cases[] = {
        {"GET /missing HTTP/1.0\rSet-Cookie:x=1", "HTTP/1.0"},
        {"GET /missing HTTP/1.1\rX:1", "HTTP/1.0"},
        {"GET /missing FOO/1.1", "HTTP/1.0"},
        {"GET /missing HTTP/1.1x", "HTTP/1.0"},
        {"GET /missing http/1.1", "HTTP/1.1"},
        {"GET /missing HTTP/2.0", "HTTP/2.0"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Exchange(c.requestLine + "\r\n\r\n"), NotFoundResponse(c.version, "/missing")) << c.requestLine;
        EXPECT_EQ(Exchange("GET /noext" + c.requestLine.substr(12) + "\r\n\r\n"),
                  Ok(c.version, "application/binary", "raw")) << c.requestLine;
    }
}

TEST_F(HttpDocumentTest, KeepAliveLeavesTheConnectionOpenAfterTheHalfClose) {
    std::vector<std::string> seen;
    server->OnGetDocument = [&](TObject*, THttpConnection* c, THttpGetFlag&) {
        seen.push_back(c->Path + " host=" + c->HdrHost + " lines=" + std::to_string(c->HeaderLines.size()));
    };
    RawClient client(Port());
    client.Send("GET /noext HTTP/1.0\r\nHost: h\r\nConnection: keep-alive\r\n\r\n");
    EXPECT_EQ(client.ReadToEnd(), Ok("HTTP/1.0", "application/binary", "raw"));
    EXPECT_TRUE(client.Ended());  // the half-close
    // The server keeps the connection: a second request is still parsed,
    // with fresh header fields, though its answer cannot be sent.
    client.Send("GET /slide.jpg HTTP/1.0\r\n\r\n");
    ASSERT_TRUE(PumpUntil([&] { return seen.size() == 2; }));
    EXPECT_EQ(seen, (Log{"/noext host=h lines=2", "/slide.jpg host= lines=0"}));
    EXPECT_EQ(TCountedConnection::Alive, 1);
    EXPECT_EQ(log, (Log{"started", "connect Client1 0"}));
    client.Close();
    ASSERT_TRUE(PumpUntil([] { return TCountedConnection::Alive == 0; }));
    EXPECT_EQ(log.back(), "disconnect Client1 0");
}

TEST_F(HttpDocumentTest, ServerClosesWithoutKeepAlive) {
    for (const std::string value : {"", "Connection: close\r\n", "Connection: keep-alive, TE\r\n", "Connection: Keep-Alive  \r\n"}) {
        log.clear();
        EXPECT_EQ(Exchange("GET /noext HTTP/1.0\r\n" + value + "\r\n"), Ok("HTTP/1.0", "application/binary", "raw"));
        ASSERT_TRUE(PumpUntil([] { return TCountedConnection::Alive == 0; })) << value;
        ASSERT_EQ(log.size(), 2u);
    }
}

TEST_F(HttpDocumentTest, RequestFieldsReachTheHandler) {
    std::vector<std::string> seen;
    server->OnGetDocument = [&](TObject* sender, THttpConnection* c, THttpGetFlag& flags) {
        EXPECT_EQ(sender, server.get());
        EXPECT_EQ(c->Phase, rpBody);
        EXPECT_EQ(flags, gfServeFile);
        seen = {c->RequestMethod, c->Path,        c->Params,       c->RequestVersion, c->HdrHost,
                c->HdrConnection, c->HdrAccept,   c->HdrUserAgent, std::to_string(c->HdrContentLength),
                c->HdrReferer,    c->HdrContentType, c->HdrAcceptLanguage, c->HdrAcceptEncoding,
                c->Document,      c->PeerAddr(), std::to_string(c->HeaderLines.size())};
    };
    Exchange("get  /a?b?c   http/1.1\r\nHost: x\r\nCONNECTION:   Keep-Alive  \r\nAccept: */*\r\n"
             "User-Agent: t\r\nContent-Length: abc\r\nReferer: r\r\ncontent-type: c\r\nAccept-Language: l\r\n"
             "Accept-Encoding: e\r\nbogus line\r\n\r\n");
    EXPECT_EQ(seen, (Log{"GET", "/a", "b?c", "HTTP/1.1", "x", "Keep-Alive  ", "*/*", "t", "0", "r", "c", "l", "e",
                         dir.Path() + "/a", "127.0.0.1", "10"}));
}

TEST_F(HttpDocumentTest, ContentLengthTakesDecimalAndHexadecimalValues) {
    const std::pair<std::string, int32_t> cases[] = {
        {"12", 12}, {"$10", 16}, {"-$80000000", INT32_MIN}, {"-0x80000000", INT32_MIN}, {"-$FFFFFFFF", 1},
        {"-2147483648", INT32_MIN}, {"2147483648", 0}, {"$100000000", 0}, {"abc", 0},
    };
    int32_t seen = -1;
    server->OnGetDocument = [&](TObject*, THttpConnection* c, THttpGetFlag&) { seen = c->HdrContentLength; };
    for (const auto& [value, expected] : cases) {
        seen = -1;
        Exchange("GET /noext HTTP/1.0\r\nContent-Length: " + value + "\r\n\r\n");
        EXPECT_EQ(seen, expected) << value;
    }
}

TEST_F(HttpDocumentTest, BackToBackRequestsGetOneAnswer) {
    int gets = 0;
    server->OnGetDocument = [&](TObject*, THttpConnection*, THttpGetFlag&) { ++gets; };
    EXPECT_EQ(Exchange("GET /noext HTTP/1.0\r\n\r\nGET /slide.jpg HTTP/1.0\r\n\r\n"),
              Ok("HTTP/1.0", "application/binary", "raw"));
    EXPECT_EQ(gets, 1);
}

TEST_F(HttpDocumentTest, HandlerAnswersByFlags) {
    THttpGetFlag answer = gfServeFile;
    server->OnGetDocument = [&](TObject*, THttpConnection* c, THttpGetFlag& flags) {
        flags = answer;
        if (answer == gfServeStream) c->ContentStream = std::make_unique<TStringStream>("streamed bytes");
        if (answer == gfHandlerReplies) {
            c->SendStr("own answer");
            c->CloseDelayed();
        }
    };
    answer = gfServeStream;
    EXPECT_EQ(Exchange("GET /noext HTTP/1.0\r\n\r\n"), "streamed bytes");
    answer = gfHandlerReplies;
    EXPECT_EQ(Exchange("GET /noext HTTP/1.0\r\n\r\n"), "own answer");
    answer = gfNotFound;
    EXPECT_EQ(Exchange("GET /noext HTTP/1.0\r\n\r\n"), NotFoundResponse("HTTP/1.0", "/noext"));
    answer = gfTakePostedData;
    EXPECT_EQ(Exchange("GET /noext HTTP/1.0\r\n\r\n"), "");
    answer = gfServeStream;  // without a stream: closed, nothing sent
    server->OnGetDocument = [](TObject*, THttpConnection*, THttpGetFlag& flags) { flags = gfServeStream; };
    EXPECT_EQ(Exchange("GET /noext HTTP/1.0\r\n\r\n"), "");
}

TEST_F(HttpDocumentTest, PostWithTakePostedDataDeliversBodyLines) {
    std::vector<std::string> lines;
    server->OnPostDocument = [&](TObject*, THttpConnection* c, THttpGetFlag& flags) {
        EXPECT_EQ(flags, gfNotFound);
        EXPECT_EQ(c->HdrContentLength, 12);
        flags = gfTakePostedData;
    };
    server->OnPostedData = [&](TObject* sender, THttpConnection* c, uint16_t error) {
        EXPECT_EQ(sender, server.get());
        EXPECT_EQ(error, 0);
        lines.push_back(c->ReceiveStr());
        if (lines.size() == 2) {
            c->SendStr("got " + lines[0] + lines[1]);
            c->CloseDelayed();
        }
    };
    EXPECT_EQ(Exchange("POST /form HTTP/1.0\r\nContent-Length: 12\r\n\r\nline1\nline2\n"), "got line1\nline2\n");
}

TEST_F(HttpDocumentTest, RequestSplitAtEveryOffsetIsServedTheSame) {
    const std::string request = "GET /a%20b.txt HTTP/1.0\r\nHost: x\r\n\r\n";
    for (size_t cut = 0; cut <= request.size(); ++cut) {
        RawClient client(Port());
        client.Send(request.substr(0, cut));
        // Let the server take in the first piece before the rest comes.
        ASSERT_TRUE(PumpUntil([&] { return log.size() >= 2 + 2 * cut; })) << cut;  // accepted
        Application().ProcessMessages();
        client.Send(request.substr(cut));
        EXPECT_EQ(client.ReadToEnd(), Ok("HTTP/1.0", "text/plain", "space")) << cut;
        client.Close();
        ASSERT_TRUE(PumpUntil([] { return TCountedConnection::Alive == 0; }));
    }
}

}  // namespace

namespace {

TEST(FileModifiedTime, WholeSecondsInUtcOrNone) {
    TempDir dir;
    dir.Write("f.txt", "x");
    const timeval times[2] = {{kFileTime, 500000}, {kFileTime, 500000}};
    ::utimes(dir.File("f.txt").c_str(), times);
    EXPECT_EQ(FileModifiedTime(dir.File("f.txt")), std::optional<std::time_t>(kFileTime));
    EXPECT_EQ(FileModifiedTime(dir.File("missing.txt")), std::nullopt);
}

TEST_F(HttpDocumentTest, FileReplacedByRenameDuringTransferKeepsTheOldContent) {
    const std::string old(4 << 20, 'o');
    File("slide2.jpg", old);
    RawClient client(Port());
    client.Send("GET /slide2.jpg HTTP/1.0\r\n\r\n");
    std::string got = client.ReadAtLeast(1000);
    // The presenter publishes by writing a new file and renaming it over.
    dir.Write("slide2.tmp", std::string(4 << 20, 'n'));
    ASSERT_EQ(::rename(dir.File("slide2.tmp").c_str(), dir.File("slide2.jpg").c_str()), 0);
    got += client.ReadToEnd();
    EXPECT_EQ(got, Ok("HTTP/1.0", "image/jpeg", old));
}

}  // namespace

// The live viewer's addresses on a real server: event streams, versions
// served from memory, heartbeats and the end of streams.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "HttpSrv.h"
#include "LiveHub.h"
#include "LiveProtocol.h"
#include "LiveWebFiles.h"
#include "RawClient.h"
#include "SlideText.h"
#include "TestPictures.h"
#include "TestSupport.h"

namespace {

// Runs a real THttpServer on the loopback address with a LiveHub behind its GET and HEAD handlers,
// and talks to both through raw socket clients in the same process. A typical test publishes
// pictures or ink to the hub, then compares the bytes a client receives with what the protocol
// helpers build for the same version. The server's work runs in the test's own loop, so waiting
// for a reply or a count has to go through PumpUntil or a helper that uses it. TearDown asks the
// hub and the server for their counts, so a test that frees or replaces either must leave a usable
// one behind.
class LiveHubTest : public ::testing::Test {
protected:
    void SetUp() override {
        server = std::make_unique<THttpServer>(nullptr);
        hub = std::make_unique<LiveHub>(nullptr);
        server->SetAddr("127.0.0.1");
        // Port 0 lets the system choose a free port, so tests can run side by side. Port() asks
        // the server for the one it got, which is known only after Start.
        server->SetPort("0");
        server->DocDir = dir.Path();
        server->DefaultDoc = "default.htm";
        // The handler captures the fixture and looks hub up at each call. A test may therefore put
        // another hub in its place without setting the handler again, but must clear the handlers
        // while hub is null.
        server->OnGetDocument = [this](TObject*, THttpConnection* c, THttpGetFlag& flags) {
            hub->Answer(c, flags, true);
        };
        // HEAD takes the same path as GET; the false is what makes the hub answer with the header
        // and no body.
        server->OnHeadDocument = [this](TObject*, THttpConnection* c, THttpGetFlag& flags) {
            hub->Answer(c, flags, false);
        };
        server->Start();
    }
    void TearDown() override {
        // The order matters. Stop begins the closing, the loop then has to run until the last
        // connection is gone, and only then can the hub's stream count be expected to be zero. The
        // server is freed before the hub because its handlers call into the hub.
        server->Stop();
        EXPECT_TRUE(PumpUntil([this] { return server->ClientCount() == 0; })) << "connections left alive";
        EXPECT_EQ(hub->StreamCount(), 0u);
        server.reset();
        hub.reset();
    }
    int Port() const { return server->BoundPort(); }

    // Opens an event stream and returns it once its header and first event came.
    std::unique_ptr<RawClient> OpenStream(std::string* first = nullptr, const std::string& from = {}) {
        // The client is handed back even if the wait runs out; nothing is asserted here. A caller
        // that cares passes `first` and compares it, or checks the hub's stream count.
        auto client = std::make_unique<RawClient>(Port(), from);
        client->Send("GET /live/events HTTP/1.1\r\nHost: x\r\nAccept: text/event-stream\r\n\r\n");
        std::string got;
        // Both conditions are needed. The header and the retry field hold no data field, and a
        // data field without the blank line after it is an event still on its way.
        PumpUntil([&] {
            // A wait of zero takes what has arrived and returns, so the loop gets its turn between
            // reads and the server can go on writing.
            got += client->ReadFor(std::chrono::milliseconds(0));
            return got.find("data: ") != std::string::npos && got.ends_with("\n\n");
        });
        if (first) *first = got;
        return client;
    }

    // What a stream receives until `text` appears in it.
    static std::string ReadUntil(RawClient& client, const std::string& text) {
        // Whatever came with or after the text in the same read is returned too, and is gone from
        // the client for the next call. If the text never comes, the result is what did arrive, so
        // a caller's comparison fails and shows it.
        std::string got;
        PumpUntil([&] {
            got += client.ReadFor(std::chrono::milliseconds(0));
            return got.find(text) != std::string::npos;
        });
        return got;
    }

    // Declared first and so destroyed last: the server's document folder lies in it.
    TempDir dir;
    std::unique_ptr<THttpServer> server;
    std::unique_ptr<LiveHub> hub;
};

}  // namespace

TEST_F(LiveHubTest, StreamStartsWithHeaderRetryAndCurrentVersion) {
    std::string first;
    // This stream stays open through the test, so that one connection sees both the placeholder
    // for "no version yet" and the first real version.
    auto before = OpenStream(&first);
    EXPECT_EQ(first, EventStreamHeader() + RetryField(kReconnectMs) + "data: -\n\n") << "nothing published yet";

    hub->Publish("picture one");
    const std::string v1 = VersionOf("picture one");
    auto late = OpenStream(&first);
    EXPECT_EQ(first, EventStreamHeader() + RetryField(kReconnectMs) + VersionEvent(v1))
        << "a viewer who joins late gets the current version at once";
    // OpenStream has already consumed the header and the first event, so exact equality here means
    // that the publish sent this stream one event and nothing else.
    EXPECT_EQ(ReadUntil(*before, v1 + "\n\n"), VersionEvent(v1));
}

TEST_F(LiveHubTest, EachPublishNotifiesEveryStreamOnceAndUnchangedPicturesNotAtAll) {
    std::vector<std::unique_ptr<RawClient>> viewers;
    for (int i = 0; i < 3; ++i) viewers.push_back(OpenStream());
    EXPECT_EQ(hub->StreamCount(), 3u);
    struct Step {
        const char* picture;
        bool told;
    };
    // Publish compares with the picture on show, not with all that were shown before. The second
    // "two" in a row is therefore silent, while "one" at the end is told again, which makes four
    // events from five calls.
    const Step steps[] = {{"one", true}, {"two", true}, {"two", false}, {"three", true}, {"one", true}};
    std::string expected;
    for (const Step& step : steps) {
        EXPECT_EQ(hub->Publish(step.picture), step.told) << step.picture;
        if (step.told) expected += VersionEvent(VersionOf(step.picture));
    }
    for (auto& viewer : viewers) {
        std::string got = ReadUntil(*viewer, expected);
        // ReadUntil stops as soon as the expected text is complete. The extra 50 ms give a surplus
        // event, such as one for the repeated "two", time to arrive and break the equality.
        got += viewer->ReadAside(std::chrono::milliseconds(50));
        EXPECT_EQ(got, expected);
    }
}

TEST_F(LiveHubTest, NoticesReachEveryViewerWhileThePresentersThreadIsBusy) {
    hub->Publish("before");
    std::vector<std::unique_ptr<RawClient>> viewers;
    for (int i = 0; i < 20; ++i) viewers.push_back(OpenStream());
    // All 20 streams must be with the fan-out before the publish, because from there on the loop
    // is not run and could not bring in a late one.
    ASSERT_TRUE(PumpUntil([this] { return hub->FanOut().Count() == 20; }));
    hub->Publish("while busy");
    // The loop is not run again until every viewer has the notice: the
    // streams' own thread wrote it.
    const std::string expected = VersionEvent(VersionOf("while busy"));
    for (auto& viewer : viewers) {
        std::string got;
        // ReadAside waits without running the loop, unlike ReadUntil, which would let the loop do
        // the writing and so prove nothing. Up to 100 reads of 50 ms give each viewer about five
        // seconds.
        for (int i = 0; i < 100 && got.find(expected) == std::string::npos; ++i)
            got += viewer->ReadAside(std::chrono::milliseconds(50));
        EXPECT_NE(got.find(expected), std::string::npos);
    }
}

TEST_F(LiveHubTest, VersionsAreServedWithTheirBytesAndForeverCaching) {
    const std::string jpeg(70000, '\xab');  // larger than one send chunk
    hub->Publish(jpeg);
    const std::string address = PictureAddress(VersionOf(jpeg));
    // The whole reply is compared, header and body, so a byte lost or doubled where one chunk
    // meets the next shows up, as does a wrong Content-Length.
    EXPECT_EQ(HttpGet(Port(), address), OkHeader("image/jpeg", jpeg.size(), HttpCaching::Immutable) + jpeg);

    RawClient head(Port());
    head.Send("HEAD " + address + " HTTP/1.0\r\n\r\n");
    // HEAD must announce the full 70000 bytes and then send none of them. Reading to the end of
    // the connection would reveal a body sent by mistake.
    EXPECT_EQ(head.ReadToEnd(), OkHeader("image/jpeg", jpeg.size(), HttpCaching::Immutable));

    // The address of a version names its bytes, so its answer can be cached for good. This address
    // stays the same while the answer changes with each new picture, hence the other caching rule.
    EXPECT_EQ(HttpGet(Port(), "/live/current"),
              OkHeader("application/json", CurrentStateJson(VersionOf(jpeg), 3).size(), HttpCaching::NoCache) +
                  CurrentStateJson(VersionOf(jpeg), 3));
}

TEST_F(LiveHubTest, EveryVersionOfTheTalkIsKeptAndUnknownOnesGetNotFound) {
    hub->Publish("first");
    const std::string first = VersionOf("first");
    // With "first" these make 21 versions, so the request below is for one that lies twenty
    // pictures back.
    for (int i = 0; i < 20; ++i) hub->Publish("later " + std::to_string(i));
    // A viewer still fetching a version the presenter has moved past finds it.
    EXPECT_EQ(HttpGet(Port(), PictureAddress(first)),
              OkHeader("image/jpeg", 5, HttpCaching::Immutable) + "first");
    // Four ways to miss: a well-formed version that was never published, an unknown name, an empty
    // version, and a rendition of an unknown version. None may fall through to another answer.
    for (const std::string& path : {std::string("/live/v/0000000000000000.jpg"), std::string("/live/nothing"),
                                    std::string("/live/v/"), std::string("/live/v/0000000000000000-800.jpg")}) {
        const std::string reply = HttpGet(Port(), path);
        EXPECT_TRUE(reply.starts_with("HTTP/1.0 404 Not Found\r\n")) << path << ": " << reply;
    }
}

TEST_F(LiveHubTest, PageScriptAndStyleAreBuiltIn) {
    struct Row {
        const char* path;
        const WebFile& file;
    };
    // The page answers with and without the trailing slash, and both must give the same bytes.
    const Row rows[] = {{"/live", LivePageHtml()}, {"/live/", LivePageHtml()}, {"/live/live.js", LivePageScript()},
                        {"/live/live.css", LivePageStyle()}};
    // Each reply is compared with the built-in bytes in full. The document folder is empty in this
    // test, so the page cannot come from there.
    for (const Row& row : rows) {
        EXPECT_EQ(HttpGet(Port(), row.path),
                  OkHeader(row.file.contentType, row.file.bytes.size(), HttpCaching::NoCache) + row.file.bytes)
            << row.path;
    }
    EXPECT_NE(LivePageHtml().bytes.find("Waiting for the presenter…"), std::string::npos);
    EXPECT_NE(LivePageHtml().bytes.find("Reconnecting…"), std::string::npos);
    // Nothing is fetched from elsewhere: a room's network often has no internet.
    // (The SVG namespace is a name, never fetched.)
    for (const WebFile* file : {&LivePageHtml(), &LivePageScript(), &LivePageStyle()}) {
        QString text = QString::fromStdString(file->bytes);
        // Only this exact text in single quotes is taken out. The same name written with double
        // quotes in the script or the page would be caught by the checks below.
        text.remove("'http://www.w3.org/2000/svg'");
        EXPECT_FALSE(text.contains("http://"));
        EXPECT_FALSE(text.contains("https://"));
        EXPECT_FALSE(text.contains("//cdn"));
    }
}

TEST_F(LiveHubTest, IdleStreamsGetHeartbeatsOnly) {
    // Set before the stream opens, and short enough for three heartbeats to arrive within the wait
    // of ReadUntil.
    hub->SetHeartbeatInterval(std::chrono::milliseconds(100));
    auto viewer = OpenStream();
    const std::string got = ReadUntil(*viewer, HeartbeatComment() + HeartbeatComment() + HeartbeatComment());
    // Equality rather than a search: a version event repeated between the heartbeats would make a
    // page act on news that is none.
    EXPECT_EQ(got, HeartbeatComment() + HeartbeatComment() + HeartbeatComment());
}

TEST_F(LiveHubTest, StoppingTheServerEndsTheStreams) {
    auto a = OpenStream();
    auto b = OpenStream();
    // TearDown stops the server once more, so Stop has to bear being called on a server that is
    // already stopped.
    server->Stop();
    a->ReadToEnd(std::chrono::seconds(5));
    b->ReadToEnd(std::chrono::seconds(5));
    EXPECT_TRUE(a->Ended());
    EXPECT_TRUE(b->Ended());
    // The clients see their end first; the hub drops its streams as the loop handles the closed
    // connections, so its count has to be waited for.
    EXPECT_TRUE(PumpUntil([this] { return hub->StreamCount() == 0; }));
}

TEST_F(LiveHubTest, AViewerWhoLeavesIsForgotten) {
    auto a = OpenStream();
    auto b = OpenStream();
    a->Close();
    // The hub learns of the closed connection through the loop. Waiting for the count of one makes
    // sure that the publish below meets a hub which has already let go of the first stream.
    EXPECT_TRUE(PumpUntil([this] { return hub->StreamCount() == 1; }));
    hub->Publish("after");
    EXPECT_EQ(ReadUntil(*b, "\n\n"), VersionEvent(VersionOf("after")));
}

TEST_F(LiveHubTest, TwoHundredStreamsWhileAFileIsStillServed) {
    dir.Write("slide.jpg", std::string(300000, 's'));
    server->OnGetDocument = [this](TObject*, THttpConnection* c, THttpGetFlag& flags) { hub->Answer(c, flags, true); };
    std::vector<std::unique_ptr<RawClient>> viewers;
    // Integer division spreads the viewers over four loopback addresses, 0 to 49 on the first, 50
    // to 99 on the second and so on. From one address, 200 streams could run into the limit on
    // connections per address.
    for (int i = 0; i < 200; ++i) viewers.push_back(OpenStream(nullptr, LoopbackHost(i / 50)));
    EXPECT_EQ(hub->StreamCount(), 200u);
    // The hub's handler sees this request too. The path is none of the live addresses, so the
    // answer comes from the document folder, on a connection beside the 200 open ones.
    const std::string reply = HttpGet(Port(), "/slide.jpg");
    EXPECT_TRUE(reply.starts_with("HTTP/1.0 200 OK")) << reply.substr(0, 40);
    EXPECT_EQ(ResponseBody(reply), std::string(300000, 's'));
    hub->Publish("for everyone");
    // Each stream has already given up its first event in OpenStream, so the next blank line ends
    // the event for this publish.
    for (auto& viewer : viewers) EXPECT_EQ(ReadUntil(*viewer, "\n\n"), VersionEvent(VersionOf("for everyone")));
}

TEST_F(LiveHubTest, StreamsClosingAtOnceAreForgottenAndTheOthersStillTold) {
    std::vector<std::unique_ptr<RawClient>> viewers;
    for (int i = 0; i < 300; ++i) viewers.push_back(OpenStream(nullptr, LoopbackHost(i / 50)));
    ASSERT_EQ(hub->StreamCount(), 300u);
    // Every other viewer goes, all at once (a part of the room loses its network).
    for (size_t i = 0; i < viewers.size(); i += 2) viewers[i]->Abort();
    // An assertion that ends the test, because a publish to streams still being removed would make
    // the reads below mean something else.
    ASSERT_TRUE(PumpUntil([this] { return hub->StreamCount() == 150; }));
    hub->Publish("for those left");
    for (size_t i = 1; i < viewers.size(); i += 2)
        EXPECT_EQ(ReadUntil(*viewers[i], "\n\n"), VersionEvent(VersionOf("for those left"))) << "viewer " << i;
    // And the rest together with the server.
    server->Stop();
    EXPECT_TRUE(PumpUntil([this] { return hub->StreamCount() == 0; }));
}

TEST_F(LiveHubTest, AHubFreedBeforeItsStreamsLeavesThemToTheServer) {
    auto a = OpenStream();
    auto b = OpenStream();
    // Both streams are still open here. Their connections belong to the server and must outlive
    // the hub, so neither freeing the hub nor closing them later may touch the other's memory.
    hub.reset();
    // The server's handler must not reach the freed hub.
    server->OnGetDocument = {};
    server->OnHeadDocument = {};
    a->Close();
    // Two connections were open and one was closed by its client, so the server must still notice
    // a departure on its own with no hub to tell.
    EXPECT_TRUE(PumpUntil([this] { return server->ClientCount() == 1; }));
    server->Stop();
    EXPECT_TRUE(PumpUntil([this] { return server->ClientCount() == 0; }));
    // TearDown asks the hub for its stream count, so there has to be one again.
    hub = std::make_unique<LiveHub>(nullptr);
}

TEST_F(LiveHubTest, OneHostHoldingStreamsAndUnreadPicturesCannotLockOthersOut) {
    // As the presenter serves: the live addresses from the hub, the rest
    // from the document folder.
    const std::string slide(16 << 20, 's');  // more than the network buffers a reader that never reads
    dir.Write("slide.jpg", slide);
    // The server is stopped to change its drain limit and started again. With port 0 it may come
    // back on another port, which is why each client below asks Port() when it is made.
    server->Stop();
    server->DrainTimeLimit = std::chrono::milliseconds(500);
    server->OnGetDocument = [this](TObject*, THttpConnection* c, THttpGetFlag& flags) { hub->Answer(c, flags, true); };
    server->Start();
    hub->Publish("the picture");
    TSocketServer& sockets = *server->ListeningServer();

    // One host: a picture it never reads (a socket and an open file), then
    // streams it never reads, more than its share.
    RawClient unread(Port(), "127.0.0.1");
    // The small receive buffer makes the client's side fill up early, so that the server is left
    // with unsent bytes.
    const int small = 16384;
    ::setsockopt(unread.Handle(), SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
    unread.Send("GET /slide.jpg HTTP/1.0\r\n\r\n");
    // Two descriptors for one request: the connection's socket and the open slide.jpg. Waiting for
    // both makes sure they are counted before the streams take up the rest of the share.
    ASSERT_TRUE(PumpUntil([&] { return sockets.DescriptorsOf("127.0.0.1") == 2; }));
    std::vector<std::unique_ptr<RawClient>> hog;
    // Ten more than the share are tried. The unread picture already holds two places, so
    // kMaxConnectionsPerAddress - 2 streams get in and the remaining twelve must be turned away.
    for (int i = 0; i < kMaxConnectionsPerAddress + 10; ++i) {
        hog.push_back(std::make_unique<RawClient>(Port(), "127.0.0.1"));
        hog.back()->Send("GET /live/events HTTP/1.0\r\n\r\n");
    }
    ASSERT_TRUE(PumpUntil([this] { return hub->StreamCount() == kMaxConnectionsPerAddress - 2; }));
    // The count was just reached; the extra 100 ms would let a stream beyond the share slip in and
    // be seen by the next check.
    PumpFor(std::chrono::milliseconds(100));
    EXPECT_EQ(hub->StreamCount(), static_cast<size_t>(kMaxConnectionsPerAddress - 2));
    EXPECT_EQ(sockets.DescriptorsOf("127.0.0.1"), kMaxConnectionsPerAddress);

    // Another host still gets the page, its stream and the pictures.
    const std::string viewer = "127.0.0.2";
    // Each request comes from the second host on a connection of its own and is read to its end,
    // so it does not add to that host's count for long.
    auto get = [&](const std::string& path) {
        RawClient client(Port(), viewer);
        client.Send("GET " + path + " HTTP/1.0\r\n\r\n");
        return client.ReadToEnd();
    };
    EXPECT_EQ(get("/live"), OkHeader(LivePageHtml().contentType, LivePageHtml().bytes.size(), HttpCaching::NoCache) +
                                LivePageHtml().bytes);
    std::string first;
    // Kept in a variable so that this stream stays open to the end; it is part of the last count
    // of streams.
    auto stream = OpenStream(&first, viewer);
    EXPECT_EQ(first, EventStreamHeader() + RetryField(kReconnectMs) + VersionEvent(VersionOf("the picture")));
    EXPECT_EQ(get(PictureAddress(VersionOf("the picture"))),
              OkHeader("image/jpeg", 11, HttpCaching::Immutable) + "the picture");
    const std::string reply = get("/slide.jpg");
    EXPECT_TRUE(reply.starts_with("HTTP/1.0 200 OK\r\n")) << reply.substr(0, 40);
    // Compared inside EXPECT_TRUE, since EXPECT_EQ would print both 16 MB texts when they differ.
    EXPECT_TRUE(ResponseBody(reply) == slide);

    // The picture nobody reads is dropped after the drain limit, its file
    // with it, and the host has room for one more stream.
    ASSERT_TRUE(PumpUntil([&] { return sockets.DescriptorsOf("127.0.0.1") == kMaxConnectionsPerAddress - 2; }));
    // What was already in the buffers still comes out before the end of the connection shows, so
    // the client has to read up to it before Ended can tell.
    unread.ReadToEnd();
    EXPECT_TRUE(unread.Ended());
    auto again = OpenStream(nullptr, "127.0.0.1");
    // The first host now has kMaxConnectionsPerAddress - 1 streams, and the second host's one
    // makes the total equal to the limit. The limit counts per address, so this total is no sign
    // of a full share.
    EXPECT_EQ(hub->StreamCount(), static_cast<size_t>(kMaxConnectionsPerAddress));
    // Streams that are open but unread stay: their heartbeats still leave.
    EXPECT_EQ(sockets.DescriptorsOf("127.0.0.1"), kMaxConnectionsPerAddress - 1);
}

namespace {

// One whole response read off a connection that stays open: its header and
// as many bytes as its Content-Length says.
std::string ReadResponse(RawClient& client) {
    std::string got;
    PumpUntil([&] {
        got += client.ReadFor(std::chrono::milliseconds(0));
        const size_t end = got.find("\r\n\r\n");
        // Without a complete header the length is unknown, so waiting goes on unless the server
        // has closed the connection.
        if (end == std::string::npos) return client.Ended();
        const size_t at = got.find("Content-Length: ");
        // A match beyond the blank line would lie in the body and say nothing about its length. A
        // header without a length counts as the whole response.
        if (at == std::string::npos || at > end) return true;
        // The 4 is the blank line's "\r\n\r\n" and the 16 the length of "Content-Length: ". With
        // the header's end found at 100 and a length of 50, the response is complete at 154 bytes.
        // A connection that closes early ends the wait too.
        return got.size() >= end + 4 + std::stoul(got.substr(at + 16)) || client.Ended();
    });
    return got;
}

// A slide-like picture: text in a few sizes on a light ground of its own
// (each size another), under a band with a gradient.
std::string Jpeg(int width, int height) {
    QImage image(width, height, QImage::Format_RGB888);
    // The remainders keep the colour in range: red runs from 250 down to 130 and green from 248
    // down to 168. A picture of 400x300 gets red 230 and green 248.
    image.fill(QColor(250 - width % 7 * 20, 248 - height % 5 * 20, 240));
    QPainter p(&image);
    QLinearGradient band(0, 0, width, 0);
    band.setColorAt(0, QColor(20, 60, 160));
    band.setColorAt(1, QColor(200, 40, 40));
    p.fillRect(0, 0, width, height / 6, band);
    p.setPen(Qt::white);
    p.setFont(QFont("DejaVu Sans", height / 14, QFont::Bold));
    p.drawText(QRect(0, 0, width, height / 6), Qt::AlignCenter, QString("Slide %1x%2").arg(width).arg(height));
    p.setPen(QColor(30, 30, 30));
    for (int line = 0; line < 6; ++line) {
        // The size shrinks from line to line: at a height of 1080 the first line has 60 points and
        // the sixth 28. Edges this fine make damage or a swapped picture visible in a comparison.
        p.setFont(QFont("DejaVu Sans", height / (18 + 4 * line)));
        p.drawText(width / 12, height / 4 + line * height / 9, "The quick brown fox jumps over the lazy dog 42");
    }
    // The painter must be finished with the image before it is encoded.
    p.end();
    return testpictures::EncodeJpeg(image);
}

}  // namespace

TEST_F(LiveHubTest, TheHistoryListsEveryShowingAndFollowsWhatViewersMayDo) {
    auto viewer = OpenStream();
    // Two versions but three showings. The history has to list A twice, since it follows what the
    // audience saw and not what is stored.
    for (const char* picture : {"A", "B", "A"}) hub->Publish(picture);
    const std::vector<std::string> shown = {VersionOf("A"), VersionOf("B"), VersionOf("A")};
    EXPECT_EQ(ResponseBody(HttpGet(Port(), "/live/history")), HistoryJson(shown, {true, true}, 1920));

    // A confidential talk: no looking back, no handout; open pages are told.
    hub->SetRights({false, false});
    EXPECT_NE(ReadUntil(*viewer, "event: history\n").find("event: history\ndata: changed\n\n"), std::string::npos);
    // Without the right to look back, the history shrinks to the version on show, here the second
    // A. B is not named any more.
    EXPECT_EQ(ResponseBody(HttpGet(Port(), "/live/history")), HistoryJson({VersionOf("A")}, {false, false}, 1920));
    EXPECT_TRUE(HttpGet(Port(), "/live/handout.pdf").starts_with("HTTP/1.0 404 Not Found\r\n"));

    // A new talk begins at the slide on show.
    hub->SetRights({true, true});
    // The rights come back first, so the short history checked next is the work of NewTalk. It
    // keeps A, which is on show, and drops B, whose address then answers 404.
    hub->NewTalk();
    EXPECT_EQ(ResponseBody(HttpGet(Port(), "/live/history")), HistoryJson({VersionOf("A")}, {true, true}, 1920));
    EXPECT_TRUE(HttpGet(Port(), PictureAddress(VersionOf("B"))).starts_with("HTTP/1.0 404 Not Found\r\n"));
    hub->Publish("C");
    EXPECT_EQ(ResponseBody(HttpGet(Port(), "/live/history")),
              HistoryJson({VersionOf("A"), VersionOf("C")}, {true, true}, 1920));
}

TEST_F(LiveHubTest, TheHandoutHoldsEachVersionOnceInOrderWithItsBytesUntouched) {
    EXPECT_TRUE(HttpGet(Port(), "/live/handout.pdf").starts_with("HTTP/1.0 404 Not Found\r\n"))
        << "nothing shown yet";
    const std::vector<std::string> pictures = {Jpeg(640, 360), Jpeg(400, 300), Jpeg(360, 640)};
    // Five showings of three pictures. In the order first shown the pages must be 0, 1, 2, the
    // same order as `pictures`, which the page loop below relies on.
    for (const int i : {0, 1, 0, 2, 1}) hub->Publish(pictures[i]);

    const std::string reply = HttpGet(Port(), "/live/handout.pdf");
    ASSERT_TRUE(reply.starts_with("HTTP/1.0 200 OK\r\nContent-Type: application/pdf\r\n")) << reply.substr(0, 200);
    EXPECT_NE(reply.find("Content-Disposition: attachment; filename=\"slides.pdf\"\r\n"), std::string::npos);
    const std::string pdf = ResponseBody(reply);
    size_t sum = 0;
    for (const std::string& jpeg : pictures) {
        // The JPEG has to appear byte for byte in the PDF, so the handout neither decodes nor
        // compresses a picture again.
        EXPECT_NE(pdf.find(jpeg), std::string::npos) << "each picture's JPEG stream as it is";
        sum += jpeg.size();
    }
    // For pictures of 200000 bytes together, the PDF must stay below 206096. That leaves room for
    // the page structure, but hardly for storing a picture again for its second showing.
    EXPECT_LT(pdf.size(), sum + sum / 100 + 4096) << "little beyond the pictures themselves";

    TempDir out;
    out.Write("slides.pdf", pdf);
    // qpdf ends with 0 when it finds neither errors nor warnings. The tool has to be on the path,
    // as do poppler's programs below.
    ASSERT_EQ(std::system(("qpdf --check " + out.File("slides.pdf") + " >/dev/null").c_str()), 0);
    // Every page drawn by poppler is its picture, in the order first shown.
    for (size_t page = 0; page < pictures.size(); ++page) {
        const TBitmap expected = testpictures::DecodeBytes(pictures[page]);
        const int width = expected.Width(), height = expected.Height();
        const std::string png = out.File("page" + std::to_string(page));
        // pdftoppm counts pages from 1. -singlefile makes it write exactly the given name plus
        // ".png", with no page number added, and the scaling gives the page its picture's own
        // pixel size.
        const std::string command = "pdftoppm -png -singlefile -f " + std::to_string(page + 1) + " -l " +
                                    std::to_string(page + 1) + " -scale-to-x " + std::to_string(width) +
                                    " -scale-to-y " + std::to_string(height) + " " + out.File("slides.pdf") + " " +
                                    png;
        ASSERT_EQ(std::system(command.c_str()), 0) << command;
        const QImage drawn = QImage(QString::fromStdString(png + ".png")).convertToFormat(QImage::Format_RGB888);
        ASSERT_EQ(drawn.size(), QSize(width, height)) << page;
        // Compared a quarter the size: the renderer's resampling moves text
        // edges by a fraction of a pixel, a wrong or damaged picture moves
        // everything.
        const QSize small(width / 4, height / 4);
        const QImage got = drawn.scaled(small, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
        const QImage want = expected.Image()
                                .convertToFormat(QImage::Format_RGB888)
                                .scaled(small, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
        int64_t difference = 0;
        // Three bytes to a pixel in RGB888, so the sum runs over each colour of each pixel. For
        // the 640x360 page the small size is 160x90, which makes 43200 values, and their
        // differences must add up to less than 259200 for the mean to stay under 6.
        for (int y = 0; y < small.height(); ++y)
            for (int x = 0; x < small.width() * 3; ++x)
                difference += std::abs(got.constScanLine(y)[x] - want.constScanLine(y)[x]);
        // Decoders differ by a few levels along edges; a wrong picture by tens everywhere.
        EXPECT_LT(static_cast<double>(difference) / (small.width() * small.height() * 3), 6.0) << "page " << page + 1;
    }

    // Made once for a state of the talk: asked again, the same bytes.
    EXPECT_EQ(ResponseBody(HttpGet(Port(), "/live/handout.pdf")), pdf);
}

TEST_F(LiveHubTest, SmallerRenditionsAreMadeOnceAndNeverLargerThanTheVersion) {
    const std::string wide = Jpeg(1920, 1080);
    hub->Publish(wide);
    const std::string version = VersionOf(wide);
    struct Row {
        int width;
        QSize size;
    };
    // Both keep the shape of the 1920x1080 picture: 800 / 1920 of 1080 is 450, and 1280 / 1920 of
    // it is 720.
    for (const Row& row : {Row{800, {800, 450}}, Row{1280, {1280, 720}}}) {
        const std::string first = ResponseBody(HttpGet(Port(), RenditionAddress(version, row.width)));
        EXPECT_EQ(testpictures::DecodeBytes(first).Image().size(), row.size) << row.width;
        EXPECT_LT(first.size(), wide.size()) << row.width;
        // The second request must give the same bytes as the first, so a rendition can be cached
        // like the version it belongs to.
        EXPECT_EQ(ResponseBody(HttpGet(Port(), RenditionAddress(version, row.width))), first) << row.width;
    }
    // A version narrower than a rendition is its own rendition.
    const std::string narrow = Jpeg(640, 480);
    hub->Publish(narrow);
    // At 640 pixels it is below the 800 asked for. The answer is the published JPEG itself,
    // neither enlarged nor encoded again.
    EXPECT_EQ(ResponseBody(HttpGet(Port(), RenditionAddress(VersionOf(narrow), 800))), narrow);
}

TEST_F(LiveHubTest, LiveAddressesKeepTheConnectionOpenForHttp11Clients) {
    hub->Publish("picture one");
    const std::string version = VersionOf("picture one");
    RawClient client(Port());
    // All three requests go over one connection, one after the other. The end of each answer has
    // to be found by its Content-Length, because the connection does not close to mark it.
    for (const std::string& path : {std::string("/live/current"), PictureAddress(version), std::string("/")}) {
        ASSERT_TRUE(client.Send("GET " + path + " HTTP/1.1\r\nHost: x\r\n\r\n"));
        const std::string reply = ReadResponse(client);
        EXPECT_TRUE(reply.starts_with("HTTP/1.1 200 OK\r\n")) << path << ": " << reply.substr(0, 100);
        EXPECT_FALSE(client.Ended()) << path;
    }
    // Asked to close, or HTTP/1.0: answered as before, then closed.
    for (const char* request : {"GET /live/current HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n",
                                "GET /live/current HTTP/1.0\r\n\r\n"}) {
        RawClient once(Port());
        ASSERT_TRUE(once.Send(request));
        const std::string reply = once.ReadToEnd();
        EXPECT_TRUE(reply.starts_with("HTTP/1.0 200 OK\r\n")) << request;
        EXPECT_TRUE(once.Ended()) << request;
    }
}

namespace {

// A slide's text as a reader of it would give it: two lines, the second
// with characters beyond Latin-1, and two links, one of them unsafe.
SlideText SampleText(const std::string& first) {
    SlideText text;
    // A box is left, top, width and height as fractions of the slide. "Hello" at 0.10 with width
    // 0.20 ends at 0.30, and "world" starts at 0.32 on the same height.
    text.lines.push_back({{{first, {0.10, 0.10, 0.20, 0.08}}, {"world", {0.32, 0.10, 0.20, 0.08}}}, 0, true});
    text.lines.push_back({{{"Größe", {0.10, 0.30, 0.15, 0.05}}, {"日本語", {0.27, 0.30, 0.12, 0.05}},
                           {"https://example.org/talk", {0.10, 0.50, 0.50, 0.05}}}});
    text.links.push_back({"https://example.org/talk", {0.10, 0.50, 0.50, 0.05}});
    text.links.push_back({"javascript:alert(1)", {0.10, 0.60, 0.50, 0.05}});
    return text;
}

std::string OutputOf(const std::string& command) {
    std::string out;
    FILE* pipe = popen(command.c_str(), "r");
    // A command that cannot be started gives an empty text, and its exit status is not passed on.
    // Callers add 2>&1 so that a tool's complaint lands in the text which a failed check prints.
    if (!pipe) return out;
    char buffer[4096];
    size_t n;
    while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) out.append(buffer, n);
    pclose(pipe);
    return out;
}

}  // namespace

TEST_F(LiveHubTest, TheTextOfAVersionIsServedOnceReadAndPagesAreTold) {
    auto viewer = OpenStream();
    hub->Publish("picture A");
    const std::string version = VersionOf("picture A");
    EXPECT_TRUE(HttpGet(Port(), TextAddress(version)).starts_with("HTTP/1.0 404 Not Found\r\n")) << "not read yet";

    const std::string json = SlideTextJson(SampleText("Hello"), 3);
    // Text can arrive only for a version the hub knows. For another one SetText returns false and
    // stores nothing, so its address must still answer 404.
    EXPECT_FALSE(hub->SetText(VersionOf("never shown"), json));
    EXPECT_TRUE(HttpGet(Port(), TextAddress(VersionOf("never shown"))).starts_with("HTTP/1.0 404 Not Found\r\n"));
    ASSERT_TRUE(hub->SetText(version, json));
    EXPECT_TRUE(hub->HasText(version));
    EXPECT_NE(ReadUntil(*viewer, "event: text\n").find(TextEvent(version)), std::string::npos);

    const std::string reply = HttpGet(Port(), TextAddress(version));
    EXPECT_TRUE(reply.starts_with("HTTP/1.0 200 OK\r\nContent-Type: application/json; charset=utf-8\r\n")) << reply;
    EXPECT_NE(reply.find("immutable"), std::string::npos) << "one address per version, like the picture";
    EXPECT_EQ(ResponseBody(reply), json);
    // SampleText carries a script address among its links. SlideTextJson has to leave it out, so
    // that it does not reach a viewer's page.
    EXPECT_EQ(json.find("javascript:"), std::string::npos);

    // A new talk keeps the text of the slide on show only.
    hub->Publish("picture B");
    hub->SetText(VersionOf("picture B"), SlideTextJson(SampleText("Bye"), 4));
    hub->NewTalk();
    EXPECT_TRUE(HttpGet(Port(), TextAddress(version)).starts_with("HTTP/1.0 404 Not Found\r\n"));
    EXPECT_EQ(ResponseBody(HttpGet(Port(), TextAddress(VersionOf("picture B")))),
              SlideTextJson(SampleText("Bye"), 4));
}

TEST_F(LiveHubTest, TheHandoutCarriesEachSlidesTextAtItsPlaceAndItsLinks) {
    const std::vector<std::string> pictures = {Jpeg(1920, 1080), Jpeg(1280, 720), Jpeg(1600, 900)};
    for (const std::string& picture : pictures) hub->Publish(picture);
    // Kept for two comparisons: the handout with text must differ from it in bytes, yet look the
    // same when drawn.
    const std::string before = ResponseBody(HttpGet(Port(), "/live/handout.pdf"));
    // The first and last slides' text arrives later; the middle one has none.
    hub->SetText(VersionOf(pictures[0]), SlideTextJson(SampleText("Hello"), 1));
    hub->SetText(VersionOf(pictures[2]), SlideTextJson(SampleText("Closing"), 3));
    const std::string pdf = ResponseBody(HttpGet(Port(), "/live/handout.pdf"));
    EXPECT_NE(pdf, before) << "a text read later makes a new handout";

    TempDir out;
    out.Write("slides.pdf", pdf);
    const std::string file = out.File("slides.pdf");
    ASSERT_EQ(std::system(("qpdf --check " + file + " >/dev/null").c_str()), 0);
    // pdftotext reads the words in order, page by page (pages end in a form feed).
    const std::string all = OutputOf("pdftotext -enc UTF-8 " + file + " - 2>&1");
    // Two form feeds separate three pages. If the first is missing, end1 + 1 wraps round to 0, the
    // second search finds nothing either, and the assertion stops the test before the text is cut
    // up.
    const size_t end1 = all.find('\f'), end2 = all.find('\f', end1 + 1);
    ASSERT_NE(end2, std::string::npos) << all;
    const std::string page1 = all.substr(0, end1), page2 = all.substr(end1 + 1, end2 - end1 - 1),
                      page3 = all.substr(end2 + 1);
    EXPECT_NE(page1.find("Hello world"), std::string::npos) << page1;
    EXPECT_NE(page1.find("Größe 日本語"), std::string::npos) << page1;
    EXPECT_LT(page1.find("Hello"), page1.find("Größe"));
    EXPECT_EQ(page2.find_first_not_of(" \n"), std::string::npos) << page2;
    EXPECT_NE(page3.find("Closing world"), std::string::npos) << page3;
    // A search for a word finds its page.
    for (int page = 1; page <= 3; ++page) {
        const std::string text = OutputOf("pdftotext -enc UTF-8 -f " + std::to_string(page) + " -l " +
                                     std::to_string(page) + " " + file + " - 2>&1");
        EXPECT_EQ(text.find("Closing") != std::string::npos, page == 3) << page;
    }
    // Each word lies over its place on the page (960 points wide).
    const std::string boxes = OutputOf("pdftotext -bbox -f 1 -l 1 " + file + " - 2>&1");
    const size_t hello = boxes.find(">Hello<");
    ASSERT_NE(hello, std::string::npos) << boxes;
    // Goes back from the word to the nearest "<word" before it, so that the coordinates read below
    // are those of "Hello" and not of another word.
    const std::string tag = boxes.substr(boxes.rfind("<word", hello), hello - boxes.rfind("<word", hello));
    double xMin = 0, yMin = 0, xMax = 0, yMax = 0;
    ASSERT_EQ(std::sscanf(tag.c_str(), "<word xMin=\"%lf\" yMin=\"%lf\" xMax=\"%lf\" yMax=\"%lf\"", &xMin, &yMin,
                          &xMax, &yMax),
              4)
        << tag;
    // The first box in points on a page of 960 by 540: left 0.10 * 960 = 96, width 0.20 * 960 =
    // 192, top 0.10 * 540 = 54 and height 0.08 * 540 = 43.2. The tolerances allow for how the
    // font's measures fill the box.
    EXPECT_NEAR(xMin, 96, 2);
    EXPECT_NEAR(xMax, 96 + 192, 4);
    EXPECT_NEAR(yMin, 54, 4);
    EXPECT_NEAR(yMax, 54 + 43.2, 4);
    // The safe link is a link annotation; the script address is left out.
    EXPECT_NE(pdf.find("/URI (https://example.org/talk)"), std::string::npos);
    EXPECT_EQ(pdf.find("javascript"), std::string::npos);
    // The words are invisible: the page still looks like its picture alone.
    const std::string withText = out.File("with"), without = out.File("without");
    out.Write("before.pdf", before);
    ASSERT_EQ(std::system(("pdftoppm -png -r 20 -f 1 -l 1 -singlefile " + file + " " + withText).c_str()), 0);
    ASSERT_EQ(std::system(("pdftoppm -png -r 20 -f 1 -l 1 -singlefile " + out.File("before.pdf") + " " + without)
                              .c_str()),
              0);
    // Equality pixel by pixel at a low resolution. It covers the link as well: an annotation with
    // a visible border would change the page.
    EXPECT_EQ(QImage(QString::fromStdString(withText + ".png")), QImage(QString::fromStdString(without + ".png")));
}

TEST_F(LiveHubTest, TheHandoutDrawsEachVersionsInkOverItsPictureAsStrokes) {
    // One flat grey at 960x540, so that a pixel of the picture is a point of the page and a mark
    // on it stands out from a known level.
    auto plain = [](int level) {
        QImage image(960, 540, QImage::Format_RGB888);
        image.fill(QColor(level, level, level));
        return testpictures::EncodeJpeg(image);
    };
    const std::string inked = plain(128), bare = plain(100);
    hub->Publish(inked);
    const std::string before = ResponseBody(HttpGet(Port(), "/live/handout.pdf"));
    // A pen line across the middle, a highlighter stroke above it, told as
    // the talk tells them.
    SlideInk ink;
    // Ink is placed in ten-thousandths of the slide. {2000, 5000} is 0.2 * 960 = 192 and 0.5 * 540
    // = 270 on the page, and the line drawn to 8000 ends at 768.
    const std::optional<InkChange> pen = ink.Begin(InkTool::Pen, {2000, 5000});
    ASSERT_TRUE(pen);
    // The hub gets each change along with the ink as it stands after it, so the change must have
    // been made in `ink` before the call.
    hub->InkChanged(*pen, ink);
    const InkPoint across[] = {{5000, 5000}, {8000, 5000}};
    hub->InkChanged(*ink.Extend(pen->id, across), ink);
    ink.End();
    const std::optional<InkChange> marker = ink.Begin(InkTool::Highlighter, {5000, 1500});
    ASSERT_TRUE(marker);
    const InkPoint down[] = {{5000, 3500}};
    hub->InkChanged(*ink.Extend(marker->id, down), ink);
    // The highlighter stroke has not been ended when the next picture comes. The handout must hold
    // it all the same, on the first page only.
    hub->Publish(bare);  // the next slide, without ink

    const std::string pdf = ResponseBody(HttpGet(Port(), "/live/handout.pdf"));
    EXPECT_NE(pdf, before) << "ink drawn makes a new handout";
    EXPECT_NE(pdf.find(inked), std::string::npos) << "the picture itself is untouched";
    // /CA is the opacity for strokes in PDF, so finding it shows that the ink was drawn as lines
    // and not painted into the picture.
    EXPECT_NE(pdf.find("/CA 0.40"), std::string::npos) << "the highlighter is see-through";
    TempDir out;
    out.Write("slides.pdf", pdf);
    const std::string file = out.File("slides.pdf");
    ASSERT_EQ(std::system(("qpdf --check " + file + " >/dev/null").c_str()), 0);
    // At 72 dpi a page is 960x540 pixels, one per point.
    auto page = [&](int n) {
        const std::string png = out.File("page" + std::to_string(n));
        const std::string command = "pdftoppm -png -r 72 -singlefile -f " + std::to_string(n) + " -l " +
                                    std::to_string(n) + " " + file + " " + png;
        // EXPECT and not ASSERT, because ASSERT returns without a value and this lambda has to
        // return an image.
        EXPECT_EQ(std::system(command.c_str()), 0) << command;
        return QImage(QString::fromStdString(png + ".png")).convertToFormat(QImage::Format_RGB888);
    };
    const QImage first = page(1), second = page(2);
    ASSERT_EQ(first.size(), QSize(960, 540));
    const InkLook penLook = LookOf(InkTool::Pen), markerLook = LookOf(InkTool::Highlighter);
    const QColor penColour(penLook.red, penLook.green, penLook.blue);
    // What a see-through stroke leaves on a grey ground: with an opacity of 0.4 over level 128,
    // each channel is 0.4 of the marker's colour plus 76.8.
    auto blend = [&](int level) {
        const double a = markerLook.opacity;
        return QColor(int(markerLook.red * a + level * (1 - a)), int(markerLook.green * a + level * (1 - a)),
                      int(markerLook.blue * a + level * (1 - a)));
    };
    const QColor grey(128, 128, 128);
    // The pen line runs from x 192 to 768 at y 270, so 200 and 760 lie just inside its ends and
    // 170 and 790 outside. The highlighter runs from y 81 to 189 at x 480, and 135 is its middle.
    // The grey points show that ink is neither too wide nor too long.
    struct Probe {
        const char* where;
        QPoint at;
        QColor expected;
    } probes[] = {
        {"the pen line's start", {200, 270}, penColour},
        {"the pen line's middle", {480, 270}, penColour},
        {"the pen line's end", {760, 270}, penColour},
        {"the highlighter over the picture", {480, 135}, blend(128)},
        {"beside the highlighter", {540, 135}, grey},
        {"below the pen line", {480, 285}, grey},
        {"left of the pen line", {170, 270}, grey},
        {"right of the pen line", {790, 270}, grey},
        {"a corner", {20, 520}, grey},
    };
    for (const Probe& p : probes)
        EXPECT_TRUE(testpictures::Near(first.pixelColor(p.at), p.expected, 24))
            << p.where << ": " << first.pixelColor(p.at).name().toStdString();
    // The next page has no ink: its picture alone, everywhere.
    for (const Probe& p : probes)
        EXPECT_TRUE(testpictures::Near(second.pixelColor(p.at), QColor(100, 100, 100), 8)) << "page 2, " << p.where;
}

namespace {

// A picture of noise, large as a photograph's JPEG is (about 300 KB).
std::string NoisyJpeg(int i) {
    // The number i shifts the pattern, so each i gives different bytes and thus a version of its
    // own. Values above 255 are harmless, as qRgb keeps the lowest eight bits of each colour.
    QImage noise(800, 600, QImage::Format_RGB888);
    for (int y = 0; y < noise.height(); ++y)
        for (int x = 0; x < noise.width(); ++x)
            noise.setPixel(x, y, qRgb((x * 7 + i * 13) ^ y, (y * 5 + i) & 255, (x ^ (y + i)) & 255));
    return testpictures::EncodeJpeg(noise);
}

}  // namespace

TEST_F(LiveHubTest, ALongTalksHandoutIsMadeAsideFromWrittenOutPicturesWhileEveryoneElseIsServed) {
    // A history of 1 MB in memory: most pictures are written out to files.
    TempDir spill;
    // The handlers look hub up at each call, so the running server uses this one from now on. The
    // limit is 1048576 bytes, and with pictures of about 300 KB only about three of the 120 fit
    // into it.
    hub = std::make_unique<LiveHub>(nullptr, size_t{1} << 20, spill.Path());
    std::vector<std::string> pictures;
    for (int i = 0; i < 120; ++i) {
        pictures.push_back(NoisyJpeg(i));
        hub->Publish(pictures.back());
    }
    ASSERT_LE(hub->History().HeldBytes(), size_t{1} << 20);
    ASSERT_FALSE(hub->History().SpillFolder().empty());
    // The handout and the current version asked for at once: the current
    // version is answered while the handout is being made.
    RawClient handout(Port()), current(Port());
    handout.Send("GET /live/handout.pdf HTTP/1.1\r\nHost: x\r\n\r\n");
    // Gives the server time to take up the handout's request first. Without it the current version
    // might be answered first just because it was read first.
    PumpFor(std::chrono::milliseconds(5));
    current.Send("GET /live/current HTTP/1.0\r\n\r\n");
    std::string handoutReply, currentReply;
    bool currentFirst = false;
    ASSERT_TRUE(PumpUntil([&] {
        handoutReply += handout.ReadFor(std::chrono::milliseconds(0));
        currentReply += current.ReadFor(std::chrono::milliseconds(0));
        // The handout is read before the other reply in each round, so an empty handoutReply here
        // means that not even its header had come when the current version was complete.
        if (current.Ended() && handoutReply.empty()) currentFirst = true;
        const size_t end = handoutReply.find("\r\n\r\n");
        if (end == std::string::npos) return false;
        // The connection stays open after the handout, so its end has to be worked out from the
        // length, as ReadResponse does.
        const size_t length = std::stoul(handoutReply.substr(handoutReply.find("Content-Length: ") + 16));
        return handoutReply.size() >= end + 4 + length;
    }, std::chrono::seconds(60)));
    EXPECT_TRUE(currentFirst) << "the current version waited for the handout";
    EXPECT_TRUE(currentReply.starts_with("HTTP/1.0 200 OK\r\n")) << currentReply.substr(0, 100);
    ASSERT_TRUE(handoutReply.starts_with("HTTP/1.1 200 OK\r\nContent-Type: application/pdf\r\n")) << handoutReply.substr(0, 200);
    // Making the handout reads the written-out pictures back from their files; doing so must not
    // leave them in the history's memory.
    EXPECT_LE(hub->History().HeldBytes(), size_t{1} << 20) << "pictures written out stay out of memory";
    const std::string pdf = ResponseBody(handoutReply);
    for (const std::string& jpeg : pictures) ASSERT_NE(pdf.find(jpeg), std::string::npos) << "every picture, whole";
    TempDir out;
    out.Write("slides.pdf", pdf);
    EXPECT_EQ(std::system(("qpdf --check " + out.File("slides.pdf") + " >/dev/null").c_str()), 0);
    // Asked again for the same history: the same file, at once.
    EXPECT_EQ(ResponseBody(HttpGet(Port(), "/live/handout.pdf")), pdf);
}

TEST_F(LiveHubTest, ARequestPipelinedBehindTheHandoutIsAnsweredOnceTheHandoutIsSent) {
    for (int i = 0; i < 20; ++i) hub->Publish(NoisyJpeg(i));
    // The second request arrives while the handout is being made.
    RawClient client(Port());
    client.Send("GET /live/handout.pdf HTTP/1.1\r\nHost: x\r\n\r\n");
    PumpFor(std::chrono::milliseconds(2));
    // Sent on the same connection before the first answer has come. HTTP/1.1 requires answers in
    // the order of the requests, so this one has to wait even though it could be answered at once.
    client.Send("GET /live/current HTTP/1.1\r\nHost: x\r\n\r\n");
    std::string got;
    ASSERT_TRUE(PumpUntil([&] {
        got += client.ReadFor(std::chrono::milliseconds(0));
        // This text belongs to the JSON of the second answer, so finding it means that the whole
        // handout has come before it.
        return got.find("\"version\":") != std::string::npos;
    }, std::chrono::seconds(20))) << got.substr(0, 300);
    EXPECT_TRUE(got.starts_with("HTTP/1.1 200 OK\r\nContent-Type: application/pdf\r\n")) << got.substr(0, 200);
    const size_t second = got.find("HTTP/1.1 200 OK\r\nContent-Type: application/json");
    ASSERT_NE(second, std::string::npos) << "the second answer follows the first";
    // Searched from the second header on: picture 19 was published last and must be the version
    // named there.
    EXPECT_NE(got.find(VersionOf(NoisyJpeg(19)), second), std::string::npos);
}

TEST_F(LiveHubTest, InkAndThePointerReachEveryStreamJoinedAndEachVersionKeepsItsInk) {
    auto viewer = OpenStream();
    std::vector<std::pair<std::string, std::string>> notices;
    // Collects into a vector of this test, so it is taken off again at the end, before the vector
    // is gone. The views are copied into strings, since they need not outlive the call.
    hub->OnNotice = [&](std::string_view event, std::string_view data) { notices.emplace_back(event, data); };
    const std::string a = VersionOf("picture A"), b = VersionOf("picture B");
    // "=" stands for no ink: it is also what the ink address answers further down for a version on
    // which nothing was drawn.
    hub->Publish("picture A", a, std::string("="));
    EXPECT_EQ(ReadUntil(*viewer, a + "\n\n"), VersionEvent(a)) << "a version without ink is told as before";

    SlideInk ink;
    auto begun = ink.Begin(InkTool::Pen, {100, 200});
    hub->InkChanged(*begun, ink);
    EXPECT_EQ(ReadUntil(*viewer, "\n\n"), InkEvent("+ 1 p 100 200")) << "the first mark goes at once";
    // A pen moving quickly: its points go out joined, at most every interval.
    std::vector<InkPoint> drawn;
    for (uint16_t i = 1; i <= 20; ++i) {
        const InkPoint at{static_cast<uint16_t>(100 + 50 * i), 200};
        drawn.push_back(at);
        hub->InkChanged(*ink.Extend(begun->id, std::vector{at}), ink);
    }
    // The pointer's event serves as the end mark for the read below; by then the ink events
    // received have to make up the whole stroke.
    hub->PointerMoved(InkPoint{300, 400});
    const std::string got = ReadUntil(*viewer, PointerEvent("300 400"));
    // Rebuilds the ink as a page would, from events alone. The first mark is put in by hand
    // because its event was already read above.
    SlideInk seen;
    seen.Apply(*ParseInkChange("+ 1 p 100 200"));
    size_t events = 0;
    // 17 is the length of "event: ink\ndata: ", so each change is the rest of its data line. How
    // the points are shared out among the events is left open; the result must be equal to the ink
    // drawn.
    for (size_t at = got.find("event: ink\ndata: "); at != std::string::npos; at = got.find("event: ink\ndata: ", at + 1)) {
        const size_t from = at + 17;
        auto change = ParseInkChange(got.substr(from, got.find('\n', from) - from));
        ASSERT_TRUE(change);
        EXPECT_EQ(change->kind, InkChange::Kind::More);
        seen.Apply(*change);
        ++events;
    }
    EXPECT_EQ(seen, ink) << got;
    EXPECT_LT(events, 20u) << "points drawn within the interval travel together";

    // The version's ink is kept: a late joiner and a page looking back get it whole.
    std::string first;
    auto late = OpenStream(&first);
    const std::string whole = InkText(ink);
    // OpenStream returns after the first complete event, which may be the version's alone. The ink
    // event is then still on its way and is read here.
    if (first.find(InkEvent(whole)) == std::string::npos) first += ReadUntil(*late, InkEvent(whole));
    EXPECT_TRUE(first.ends_with(VersionEvent(a) + InkEvent(whole))) << first;
    const std::string reply = HttpGet(Port(), InkAddress(a));
    EXPECT_TRUE(reply.starts_with("HTTP/1.0 200 OK\r\nContent-Type: text/plain; charset=utf-8\r\n")) << reply;
    EXPECT_NE(reply.find("no-cache"), std::string::npos) << "ink changes while the presenter draws";
    EXPECT_EQ(ResponseBody(reply), whole);
    EXPECT_TRUE(HttpGet(Port(), InkAddress(VersionOf("never shown"))).starts_with("HTTP/1.0 404 Not Found\r\n"));
    // One character too many after a known version: the address must not be matched by its
    // beginning.
    EXPECT_TRUE(HttpGet(Port(), "/live/ink/" + a + "x").starts_with("HTTP/1.0 404 Not Found\r\n"));

    // Stepping on and back: the new version comes bare, the old one with its ink.
    hub->Publish("picture B", b, std::string("="));
    EXPECT_EQ(ResponseBody(HttpGet(Port(), InkAddress(b))), "=");
    hub->Publish("picture A", a, whole);
    // Compares B's notice plus one more character. A's notice goes on with "i", while an ink or
    // pointer event would begin with "event: ", so stray ink sent for bare B would fail here.
    EXPECT_EQ(ReadUntil(*viewer, InkEvent(whole)).substr(0, VersionEvent(b).size() + 1), VersionEvent(b) + "i")
        << "nothing between B's notice and A's";
    EXPECT_EQ(ResponseBody(HttpGet(Port(), InkAddress(a))), whole);

    // An empty event name marks a version notice. The loop looks for each pair anywhere in the
    // list, so neither the order nor the number of notices is checked.
    const std::pair<std::string, std::string> told[] = {{"", a}, {"ink", "+ 1 p 100 200"}, {"pointer", "300 400"},
                                                        {"", b}, {"", a}, {"ink", whole}};
    for (const auto& notice : told)
        EXPECT_NE(std::find(notices.begin(), notices.end(), notice), notices.end())
            << "the relay hears " << notice.first << " " << notice.second;
    hub->OnNotice = nullptr;
}

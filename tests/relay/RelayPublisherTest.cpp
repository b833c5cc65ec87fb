// The publisher of the live viewer's notices: its request and answer texts
// and its queue as tables; the live hub telling it each notice; and the
// publisher itself against a relay of the test's own on a Unix socket (as
// the tunnel's local forward is), which can close kept connections, refuse,
// hold its answer or lose the channel.
#include <gtest/gtest.h>

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <sys/socket.h>
#include <sys/un.h>
#include <thread>
#include <unistd.h>

#include "LiveHub.h"
#include "LiveProtocol.h"
#include "RawClient.h"
#include "RelayFixtures.h"
#include "RelayPublisher.h"
#include "TestSupport.h"

namespace {

// An empty event name marks a version notice. PublishRequest then writes no X-EventSource-Event
// header, while the named kinds get one.
RelayNotice Version(const char* v) { return {"", v}; }
RelayNotice Text(const char* v) { return {"text", v}; }
RelayNotice History() { return {"history", "changed"}; }
RelayNotice Ink(const std::string& change) { return {"ink", change}; }
RelayNotice Pointer(const char* at) { return {"pointer", at}; }

TEST(RelayPublisherTexts, APostPerNoticeWithItsEventNameInTheModulesHeader) {
    EXPECT_EQ(PublishRequest(Version("abc123")),
              "POST /publish HTTP/1.1\r\nHost: localhost\r\nContent-Type: text/plain\r\nContent-Length: 6\r\n\r\nabc123");
    EXPECT_EQ(PublishRequest(Text("abc123")),
              "POST /publish HTTP/1.1\r\nHost: localhost\r\nContent-Type: text/plain\r\nContent-Length: 6\r\n"
              "X-EventSource-Event: text\r\n\r\nabc123");
    EXPECT_EQ(PublishRequest(History()),
              "POST /publish HTTP/1.1\r\nHost: localhost\r\nContent-Type: text/plain\r\nContent-Length: 7\r\n"
              "X-EventSource-Event: history\r\n\r\nchanged");
    // Asking for the channel's state is a GET on the address the notices are posted to, with no
    // body and so no Content-Length.
    EXPECT_EQ(ChannelStateRequest(), "GET /publish HTTP/1.1\r\nHost: localhost\r\n\r\n");
}

// The name goes into a header line and the data into the event stream, so a CR, LF, space or colon
// in a name, or a control or non-ASCII byte in the data, makes a notice unpublishable. The lengths
// are tried on both sides of their limits: 32 bytes of name pass and 33 do not, 512 bytes of data
// pass and 513 do not, and empty data is refused with or without a name.
TEST(RelayPublisherTexts, OnlyNoticesThatCannotBreakTheRequestOrTheStreamArePublished) {
    const struct {
        RelayNotice notice;
        bool publishable;
    } cases[] = {
        {Version("0123456789abcdef"), true},
        {Version("-"), true},
        {Text("0123456789abcdef"), true},
        {History(), true},
        {{"slide_text-2", "x"}, true},
        {{"", ""}, false},
        {{"text", ""}, false},
        {{"te xt", "v"}, false},
        {{"text\r\nX-Other: 1", "v"}, false},
        {{"text:", "v"}, false},
        {{"", "v\r\nHost: x"}, false},
        {{"", "v\nw"}, false},
        {{"", std::string("v\0w", 3)}, false},
        {{"", "v\x7f"}, false},
        {{"", "caf\xC3\xA9"}, false},
        {{std::string(32, 'e'), "v"}, true},
        {{std::string(33, 'e'), "v"}, false},
        {{"", std::string(512, 'd')}, true},
        {{"", std::string(513, 'd')}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE("event \"" + c.notice.event + "\" data \"" + c.notice.data + "\"");
        EXPECT_EQ(PublishableNotice(c.notice), c.publishable);
    }
}

// QueueNotice takes out what the new notice replaces and appends the new one at the back. With v1
// and v1's text waiting, adding v2 removes v1 and leaves the text, then v2. A text is replaced
// only by one for the same version, and it moves to the back: text v1, v2 plus text v1 gives v2,
// text v1.
TEST(RelayPublisherQueue, TheNewestVersionWinsAndNothingElseIsLost) {
    const struct {
        const char* what;
        std::vector<RelayNotice> waiting;
        RelayNotice added;
        std::vector<RelayNotice> after;
    } cases[] = {
        {"into an empty queue", {}, Version("v1"), {Version("v1")}},
        {"a version replaces a waiting one", {Version("v1")}, Version("v2"), {Version("v2")}},
        {"behind the texts", {Version("v1"), Text("v1")}, Version("v2"), {Text("v1"), Version("v2")}},
        {"a repeat of the same version", {Version("v1")}, Version("v1"), {Version("v1")}},
        {"a text for another version stays", {Text("v1")}, Text("v2"), {Text("v1"), Text("v2")}},
        {"the same text once", {Text("v1"), Version("v2")}, Text("v1"), {Version("v2"), Text("v1")}},
        {"one history notice", {History(), Version("v2")}, History(), {Version("v2"), History()}},
        {"other kinds keep their order", {Version("v1"), History()}, Text("v2"),
         {Version("v1"), History(), Text("v2")}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // QueueNotice changes the queue in place, so each row works on its own copy of the waiting
        // notices.
        std::deque<RelayNotice> pending(c.waiting.begin(), c.waiting.end());
        QueueNotice(pending, c.added);
        EXPECT_EQ(std::vector<RelayNotice>(pending.begin(), pending.end()), c.after);
    }
}

// RequeueNotice takes a notice that was already at the front and could not be sent, so whatever
// waits now was told after it or stood behind it. It goes back in front to keep that order. A
// waiting version or history notice makes a failed one of the same kind pointless, but a text
// gives way only to a text with the same data.
TEST(RelayPublisherQueue, ANoticeThatFailedGoesBackInFrontUnlessANewerOneOfItsKindWaits) {
    const struct {
        const char* what;
        std::vector<RelayNotice> waiting;
        RelayNotice failed;
        std::vector<RelayNotice> after;
    } cases[] = {
        {"alone", {}, Version("v1"), {Version("v1")}},
        {"before what came since", {Text("v1")}, Version("v1"), {Version("v1"), Text("v1")}},
        {"a newer version waits", {Version("v2")}, Version("v1"), {Version("v2")}},
        {"its text waits already", {Text("v1")}, Text("v1"), {Text("v1")}},
        {"another text", {Text("v2")}, Text("v1"), {Text("v1"), Text("v2")}},
        {"a history notice waits", {History()}, History(), {History()}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::deque<RelayNotice> pending(c.waiting.begin(), c.waiting.end());
        RequeueNotice(pending, c.failed);
        EXPECT_EQ(std::vector<RelayNotice>(pending.begin(), pending.end()), c.after);
    }
}

// The queue holds at most 256 notices. The version keeps its place, so 255 are left for texts: of
// t0 to t999 the oldest 745 are let go, and t745 stands right behind the version.
TEST(RelayPublisherQueue, AQueueThatNeverDrainsKeepsTheCurrentVersionAndTheNewestTexts) {
    std::deque<RelayNotice> pending;
    QueueNotice(pending, Version("v"));
    for (int i = 0; i < 1000; ++i) QueueNotice(pending, {"text", "t" + std::to_string(i)});
    EXPECT_EQ(pending.size(), 256u);
    EXPECT_EQ(pending.front(), Version("v"));
    EXPECT_EQ(pending.back(), (RelayNotice{"text", "t999"}));
    EXPECT_EQ(pending[1], (RelayNotice{"text", "t745"}));
}

// Ink notices are changes that build on one another, so unlike versions, texts and pointers they
// are not merged: the same "- 2" told twice stays twice. Two things make waiting ink pointless: a
// new version, which also drops the waiting pointer but keeps the texts, and "?", which sends
// viewers to read the whole ink. A "?" drops the ink before it and leaves other kinds, such as a
// history notice, where they are.
TEST(RelayPublisherQueue, ThePointerNewestWinsAndInkKeepsItsOrderUntilAVersionOrTheWholeInkMakesItMoot) {
    const struct {
        const char* what;
        std::vector<RelayNotice> waiting;
        RelayNotice added;
        std::vector<RelayNotice> after;
    } cases[] = {
        {"a pointer replaces a waiting one", {Pointer("1 2"), Ink("~ 1 5 5")}, Pointer("3 4"),
         {Ink("~ 1 5 5"), Pointer("3 4")}},
        {"the pointer gone replaces it too", {Pointer("1 2")}, Pointer("-"), {Pointer("-")}},
        {"ink changes keep their order", {Ink("+ 1 p 1 1"), Ink("~ 1 2 2")}, Ink("~ 1 3 3"),
         {Ink("+ 1 p 1 1"), Ink("~ 1 2 2"), Ink("~ 1 3 3")}},
        {"the same change twice is two changes", {Ink("- 2")}, Ink("- 2"), {Ink("- 2"), Ink("- 2")}},
        {"a pointer leaves the ink alone", {Ink("- 2")}, Pointer("5 5"), {Ink("- 2"), Pointer("5 5")}},
        {"an ink change leaves the pointer alone", {Pointer("5 5")}, Ink("- 2"), {Pointer("5 5"), Ink("- 2")}},
        {"a version makes the older one's marks moot", {Version("v1"), Ink("= 1 p 1 1"), Pointer("1 1"), Text("v1")},
         Version("v2"), {Text("v1"), Version("v2")}},
        {"a version's ink follows it", {Version("v2")}, Ink("= 1 p 1 1"), {Version("v2"), Ink("= 1 p 1 1")}},
        {"the whole ink again covers the changes waiting", {Ink("+ 1 p 1 1"), History(), Ink("~ 1 2 2"), Ink("?")},
         Ink("?"), {History(), Ink("?")}},
        {"changes after it wait after it", {Ink("?")}, Ink("~ 1 2 2"), {Ink("?"), Ink("~ 1 2 2")}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::deque<RelayNotice> pending(c.waiting.begin(), c.waiting.end());
        QueueNotice(pending, c.added);
        EXPECT_EQ(std::vector<RelayNotice>(pending.begin(), pending.end()), c.after);
    }

    // The same rules seen from a failed send. A version or a "?" waiting in the queue was told
    // after the failed ink change, so putting that change back in front would send viewers
    // something already overtaken. With just later changes waiting it does go back in front, since
    // they build on it.
    const struct {
        const char* what;
        std::vector<RelayNotice> waiting;
        RelayNotice failed;
        std::vector<RelayNotice> after;
    } requeued[] = {
        {"a pointer that failed, a newer one waiting", {Pointer("2 2")}, Pointer("1 1"), {Pointer("2 2")}},
        {"a pointer that failed alone", {Ink("- 1")}, Pointer("1 1"), {Pointer("1 1"), Ink("- 1")}},
        {"an ink change goes before the later ones", {Ink("~ 1 3 3")}, Ink("~ 1 2 2"), {Ink("~ 1 2 2"), Ink("~ 1 3 3")}},
        {"an ink change the whole ink covers", {Ink("?")}, Ink("~ 1 2 2"), {Ink("?")}},
        {"an ink change of an older version", {Version("v2")}, Ink("~ 1 2 2"), {Version("v2")}},
    };
    for (const auto& c : requeued) {
        SCOPED_TRACE(c.what);
        std::deque<RelayNotice> pending(c.waiting.begin(), c.waiting.end());
        RequeueNotice(pending, c.failed);
        EXPECT_EQ(std::vector<RelayNotice>(pending.begin(), pending.end()), c.after);
    }
}

// Filling the queue exactly: the version, the text, 200 ink changes, the pointer and the history
// notice make 204, and 52 more ink changes make 256. From there on, each added ink change has to
// push something out.
TEST(RelayPublisherQueue, AFullQueueLetsThePointerAndTextsGoBeforeInkAndThenSaysTheWholeInkChanged) {
    std::deque<RelayNotice> pending;
    QueueNotice(pending, Version("v"));
    QueueNotice(pending, Text("v"));
    for (int i = 0; i < 200; ++i) QueueNotice(pending, Ink("~ 1 " + std::to_string(i) + " 1"));
    QueueNotice(pending, Pointer("1 1"));
    QueueNotice(pending, History());
    for (int i = 200; i < 252; ++i) QueueNotice(pending, Ink("~ 1 " + std::to_string(i) + " 1"));
    // The checks below depend on the queue being exactly full here; with one place free, the first
    // of the next three changes would push nothing out.
    ASSERT_EQ(pending.size(), 256u);
    // Full: the text goes first, then the pointer, then the history notice;
    // every ink change is still there, in order.
    for (int i = 252; i < 255; ++i) QueueNotice(pending, Ink("~ 1 " + std::to_string(i) + " 1"));
    ASSERT_EQ(pending.size(), 256u);
    EXPECT_EQ(pending.front(), Version("v"));
    // Three additions pushed out the three notices that were neither version nor ink, which leaves
    // the version and changes 0 to 254. Place i therefore holds change i - 1.
    for (size_t i = 1; i < pending.size(); ++i) EXPECT_EQ(pending[i], Ink("~ 1 " + std::to_string(i - 1) + " 1"));
    // Nothing else to let go: the ink changes become one "?".
    QueueNotice(pending, Ink("~ 1 257 1"));
    // The one change more finds nothing but the version and ink. Dropping a single change would
    // leave a gap in the strokes, so the 255 waiting and the new one all give way to one "?", and
    // the queue shrinks from 256 to 2.
    EXPECT_EQ(std::vector<RelayNotice>(pending.begin(), pending.end()), (std::vector{Version("v"), Ink("?")}));
}

// PublishedForm shortens ink alone. An ink change longer than the data limit becomes "?", which
// has viewers fetch the whole ink instead; other kinds come back as they were, however long.
TEST(RelayPublisherTexts, AnInkChangeTooLongForOneNoticeSaysTheWholeInkChanged) {
    // Five characters and 507 digits make 512 bytes, the longest data that can be published. The
    // row with one digit more is the shortest that turns into "?".
    const std::string longest = "= 1 p" + std::string(507, '1');
    const struct {
        RelayNotice notice;
        RelayNotice published;
    } cases[] = {
        {Ink("~ 1 2 3"), Ink("~ 1 2 3")},
        {Ink(longest), Ink(longest)},
        {Ink(longest + "1"), Ink("?")},
        {Ink("="), Ink("=")},
        {Pointer("5000 5000"), Pointer("5000 5000")},
        {{"text", std::string(600, 'a')}, {"text", std::string(600, 'a')}},
        {Version("v1"), Version("v1")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.notice.event + " of " + std::to_string(c.notice.data.size()) + " bytes");
        EXPECT_EQ(PublishedForm(c.notice), c.published);
        // Whatever PublishedForm gives for ink has to pass PublishableNotice. The 600-byte text is
        // excepted, because it comes back unshortened and stays over the limit.
        EXPECT_TRUE(PublishableNotice(PublishedForm(c.notice)) || c.notice.event == "text");
    }
}

// What the relay host's nginx answers a publish (its pub/sub module's own
// bytes, as a run of the shipped configuration gave them).
const std::string kModuleAnswer =
    "HTTP/1.1 201 Created\r\nServer: nginx\r\nDate: Fri, 18 Dec 2026 07:40:53 GMT\r\nContent-Type: text/plain\r\n"
    "Content-Length: 104\r\nConnection: keep-alive\r\n\r\n"
    "queued messages: 1\nlast requested: -1 sec. ago\nactive subscribers: 2000\nlast message id: 1797579653:0";

// ParsePublishAnswer gives nothing while the head may still be growing, and status 0 once it is
// clear that no usable answer will come: not HTTP, a malformed status or length, or a head that
// goes on for 20000 bytes without its blank line. Waiting on in that last case would let the
// buffer grow without end. Whether the connection is kept follows HTTP: 1.1 keeps it unless told
// to close, 1.0 closes it unless told to keep it.
TEST(RelayPublisherTexts, ReadsTheAnswersHeadOnceItIsWhole) {
    const struct {
        const char* what;
        std::string bytes;
        bool whole;
        int status;
        std::optional<size_t> body;
        bool keeps;
    } cases[] = {
        {"the module's answer", kModuleAnswer, true, 201, 104, true},
        {"accepted, nobody listening", "HTTP/1.1 202 Accepted\r\nContent-Length: 0\r\n\r\n", true, 202, 0, true},
        {"closing", "HTTP/1.1 503 Service Unavailable\r\nConnection: close\r\nContent-Length: 3\r\n\r\nabc", true, 503,
         3, false},
        {"names in any case", "HTTP/1.1 404 Not Found\r\ncontent-length: 9\r\nCONNECTION: Close\r\n\r\n", true, 404, 9,
         false},
        {"HTTP/1.0 closes", "HTTP/1.0 200 OK\r\nContent-Length: 2\r\n\r\nok", true, 200, 2, false},
        {"HTTP/1.0 kept", "HTTP/1.0 200 OK\r\nConnection: keep-alive\r\nContent-Length: 2\r\n\r\n", true, 200, 2, true},
        {"no length", "HTTP/1.1 200 OK\r\n\r\n", true, 200, std::nullopt, true},
        {"chunked", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n", true, 200, std::nullopt, false},
        {"incomplete", "HTTP/1.1 201 Created\r\nContent-Length: 4\r\n", false, 0, std::nullopt, true},
        {"no HTTP", "SSH-2.0-OpenSSH_9.2\r\n\r\n", true, 0, std::nullopt, true},
        {"a bad status", "HTTP/1.1 2x1 Created\r\n\r\n", true, 0, std::nullopt, true},
        {"a bad length", "HTTP/1.1 201 Created\r\nContent-Length: -1\r\n\r\n", true, 0, std::nullopt, true},
        {"an endless head", "HTTP/1.1 201 Created\r\n" + std::string(20000, 'x'), true, 0, std::nullopt, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const auto answer = ParsePublishAnswer(c.bytes);
        ASSERT_EQ(answer.has_value(), c.whole);
        if (!answer) continue;
        EXPECT_EQ(answer->status, c.status);
        // With status 0 the other fields carry no meaning, so the values in those rows are not
        // compared.
        if (c.status == 0) continue;
        EXPECT_EQ(answer->bodyBytes, c.body);
        EXPECT_EQ(answer->keepsConnection, c.keeps);
    }
    // Split anywhere, the head is read only once it has all come.
    const size_t head = kModuleAnswer.find("\r\n\r\n") + 4;
    // Running up to and including the full size also tries the complete answer. From the end of
    // the blank line on, the result has to be there at every length, whether none, part or all of
    // the body has come.
    for (size_t at = 0; at <= kModuleAnswer.size(); ++at) {
        const auto answer = ParsePublishAnswer(std::string_view(kModuleAnswer).substr(0, at));
        ASSERT_EQ(answer.has_value(), at >= head) << "at " << at;
        if (answer) EXPECT_EQ(answer->headerBytes, head);
    }
}

// A count that is missing or is not a number reads as -1, which keeps "unknown" apart from a
// channel with 0 messages or subscribers. Lines may end in LF or CRLF.
TEST(RelayPublisherTexts, ReadsTheChannelsMessagesAndSubscribers) {
    // The parser takes the body alone, so the head is cut off behind its blank line.
    const RelayChannelState state = ParseChannelState(kModuleAnswer.substr(kModuleAnswer.find("\r\n\r\n") + 4));
    EXPECT_EQ(state.messages, 1);
    EXPECT_EQ(state.subscribers, 2000);
    const RelayChannelState none = ParseChannelState("<html>404 Not Found</html>");
    EXPECT_EQ(none.messages, -1);
    EXPECT_EQ(none.subscribers, -1);
    const RelayChannelState crlf = ParseChannelState("queued messages: 0\r\nactive subscribers: 7\r\n");
    EXPECT_EQ(crlf.messages, 0);
    EXPECT_EQ(crlf.subscribers, 7);
    EXPECT_EQ(ParseChannelState("active subscribers: many\n").subscribers, -1);
}

TEST(LiveHubNotices, EachNoticeOfTheStreamsIsToldOnceAndHeartbeatsAreNot) {
    Presenter presenter;
    LiveHub& hub = presenter.Hub();
    // A viewer's stream, so that the hub sends heartbeats.
    RawClient stream(presenter.Port());
    stream.Send("GET /live/events HTTP/1.1\r\nHost: x\r\nAccept: text/event-stream\r\n\r\n");
    // Without this wait the heartbeat case could run before the hub has the stream, and would then
    // find no ping to read.
    ASSERT_TRUE(PumpUntil([&] { return hub.StreamCount() == 1; }));
    std::vector<RelayNotice> told;
    // Both arguments are views, so their text is copied into the list to be compared after the
    // call has returned.
    hub.OnNotice = [&](std::string_view event, std::string_view data) {
        told.push_back({std::string(event), std::string(data)});
    };
    hub.SetHeartbeatInterval(std::chrono::milliseconds(10));
    const std::string first = VersionOf("first picture"), second = VersionOf("second picture");
    // The cases share one hub and run in this order, each starting from the state the one before
    // left. "The same picture again" is silent only because the first case published it, and the
    // earlier picture is told again at the end because the second one was on show in between.
    const struct {
        const char* what;
        std::function<void()> action;
        std::vector<RelayNotice> notices;
    } cases[] = {
        {"a new version", [&] { hub.Publish("first picture"); }, {{"", first}}},
        {"the same picture again", [&] { hub.Publish("first picture"); }, {}},
        {"another version", [&] { hub.Publish("second picture"); }, {{"", second}}},
        {"a text read", [&] { hub.SetText(second, "{\"lines\":[]}"); }, {{"text", second}}},
        {"a text of no version of the talk", [&] { hub.SetText(VersionOf("other"), "{}"); }, {}},
        {"looking back turned off", [&] { hub.SetRights({false, true}); }, {{"history", "changed"}}},
        {"the same rights", [&] { hub.SetRights({false, true}); }, {}},
        {"a new talk", [&] { hub.NewTalk(); }, {{"history", "changed"}}},
        {"an earlier version shown again", [&] { hub.Publish("first picture"); }, {{"", first}}},
        {"heartbeats", [&] { ASSERT_NE(stream.ReadFor(std::chrono::milliseconds(100)).find(": ping"), std::string::npos); },
         {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        told.clear();
        // Nothing is waited for after the action, so the hub has to tell its notices before the
        // call returns. The ASSERT_NE in the heartbeat action leaves just that lambda, so the
        // comparison below runs even when no ping was seen.
        c.action();
        EXPECT_EQ(told, c.notices);
    }
}

// A relay's publishing address as the test's own server on a Unix socket:
// it reads each request, records it and answers as told; it serves one
// connection at a time, as the publisher uses one.
class FakeRelay {
public:
    // `event` stays empty when the request had no X-EventSource-Event header, which is how a
    // version arrives, so a Request turns back into the RelayNotice it came from.
    struct Request {
        std::string method, event, body;
        int connection = 0;  // which connection it came on, from 1
    };
    // `close` adds "Connection: close" to the answer and then really ends the connection, so the
    // publisher has to open another for its next notice.
    struct Answer {
        int status = 201;
        bool close = false;
    };

    // The socket listens before the constructor returns, so a publisher started afterwards can
    // connect at once, even if the serving thread has not reached accept yet. A file left at the
    // path is removed first, since bind fails on an existing one. If listening fails, the test is
    // marked failed and the thread ends at its first accept.
    explicit FakeRelay(std::string path) : path_(std::move(path)) {
        listener_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un where{};
        where.sun_family = AF_UNIX;
        std::snprintf(where.sun_path, sizeof where.sun_path, "%s", path_.c_str());
        ::unlink(path_.c_str());
        if (::bind(listener_, reinterpret_cast<sockaddr*>(&where), sizeof where) != 0 || ::listen(listener_, 8) != 0)
            ADD_FAILURE() << "the test relay cannot listen on " << path_;
        thread_ = std::thread([this] { Serve(); });
    }
    // The order matters. The serving thread can be blocked in three places, and each is released
    // before the join: the wait for a held answer by the flags and the notify, accept by shutting
    // down the listener, and recv by CloseConnection. The listener is closed after the join, so
    // the thread cannot call accept on a descriptor number that has since been given to something
    // else.
    ~FakeRelay() {
        {
            std::lock_guard lock(mutex_);
            stopping_ = true;
            // The serving thread waits for held_ to turn false and looks at stopping_ only after
            // that, so setting stopping_ alone would leave it waiting and the join would not
            // return.
            held_ = false;
        }
        changed_.notify_all();
        ::shutdown(listener_, SHUT_RDWR);
        CloseConnection();
        thread_.join();
        ::close(listener_);
        ::unlink(path_.c_str());
    }
    // How it answers each request; the default accepts it (201).
    void AnswerWith(std::function<Answer(const Request&)> answer) {
        // The serving thread calls the function while holding this mutex. The function must
        // therefore not call back into the relay's own methods, which lock it too. An empty
        // function brings back the default answer.
        std::lock_guard lock(mutex_);
        answer_ = std::move(answer);
    }
    // While held, requests are read and recorded but not answered.
    void Hold(bool held) {
        {
            std::lock_guard lock(mutex_);
            held_ = held;
        }
        changed_.notify_all();
    }
    // Closes the connection it serves (as nginx does with an idle kept one).
    void CloseConnection() {
        std::lock_guard lock(mutex_);
        // shutdown rather than close, because the serving thread may be reading from this
        // descriptor. Its recv returns, and Serve then closes the descriptor itself. Between
        // connections client_ is -1 and there is nothing to do.
        if (client_ >= 0) ::shutdown(client_, SHUT_RDWR);
    }
    std::vector<Request> Requests() const {
        // The caller gets a copy, since the serving thread may add to the list at any moment.
        std::lock_guard lock(mutex_);
        return requests_;
    }
    // The POSTs' notices in the order they came.
    std::vector<RelayNotice> Notices() const {
        std::vector<RelayNotice> notices;
        // Requests() takes the mutex, which is not recursive, so it must not be held here. The
        // GETs asking for the channel's state are left out, but POSTs that were refused are
        // included.
        for (const Request& r : Requests())
            if (r.method == "POST") notices.push_back({r.event, r.body});
        return notices;
    }
    // Blocks until `done` holds for the requests, or 10 s.
    bool WaitFor(const std::function<bool(const std::vector<Request>&)>& done) const {
        // `done` runs with the mutex held, so it has to use the list it is given and not call
        // Requests() or Notices(). A request counts as soon as it has been read, even while its
        // answer is held back. The result is false when the time ran out.
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, std::chrono::seconds(10), [&] { return done(requests_); });
    }

private:
    // One thread accepts a connection, serves its requests until it ends, and then accepts the
    // next. A second client would wait in the listen backlog meanwhile.
    void Serve() {
        int connections = 0;
        while (true) {
            const int client = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
            // accept fails once the destructor has shut the listener down, and this is how the
            // thread normally ends.
            if (client < 0) return;
            {
                std::lock_guard lock(mutex_);
                // Checked under the same mutex that guards client_. A connection accepted before
                // stopping is thus already in client_ for the destructor's CloseConnection to end,
                // and one accepted after it is closed here, so no recv is left that nobody would
                // wake.
                if (stopping_) {
                    ::close(client);
                    return;
                }
                client_ = client;
            }
            ++connections;
            // Kept for the whole connection, because one recv may bring the end of one request
            // together with the start of the next.
            std::string buffer;
            while (ServeOne(client, connections, buffer)) {
            }
            // Closing and resetting client_ under one lock keeps CloseConnection from shutting
            // down a descriptor that is already closed or whose number has been reused.
            std::lock_guard lock(mutex_);
            ::close(client_);
            client_ = -1;
        }
    }
    // Reads one request on `client` and answers it; false when the
    // connection ends.
    bool ServeOne(int client, int connection, std::string& buffer) {
        size_t headEnd;
        while ((headEnd = buffer.find("\r\n\r\n")) == std::string::npos)
            if (!Receive(client, buffer)) return false;
        Request request;
        request.connection = connection;
        const std::string head = buffer.substr(0, headEnd);
        request.method = head.substr(0, head.find(' '));
        size_t length = 0;
        const size_t lengthAt = head.find("Content-Length: ");
        // The number starts 16 characters on, behind "Content-Length: ", and stoul stops at the
        // line's end. A request without the header, such as the state GET, keeps length 0.
        if (lengthAt != std::string::npos) length = std::stoul(head.substr(lengthAt + 16));
        const size_t at = head.find("X-EventSource-Event: ");
        // The value starts behind the 21 characters of the header's name and separator. When this
        // header is the last one, `head` holds no CRLF after it: find gives npos, the count
        // becomes huge, and substr stops at the end of `head`.
        if (at != std::string::npos) request.event = head.substr(at + 21, head.find("\r\n", at) - at - 21);
        while (buffer.size() < headEnd + 4 + length)
            if (!Receive(client, buffer)) return false;
        request.body = buffer.substr(headEnd + 4, length);
        // Takes off the head, the four bytes of the blank line and the body. Whatever is left
        // belongs to the next request.
        buffer.erase(0, headEnd + 4 + length);
        Answer answer;
        {
            std::unique_lock lock(mutex_);
            // Recorded before the wait, so that a test holding the answers can still see that the
            // request has arrived.
            requests_.push_back(request);
            changed_.notify_all();
            // The wait lets go of the mutex, so Requests(), Hold() and the destructor can run
            // while an answer is held.
            changed_.wait(lock, [&] { return !held_; });
            if (stopping_) return false;
            if (answer_) answer = answer_(request);
        }
        // The module's own text, with the channel's state.
        const std::string body = request.method == "GET" && answer.status == 404
                                     ? std::string()
                                     : "queued messages: 1\nlast requested: 0 sec. ago\nactive subscribers: 3\n"
                                       "last message id: 1797579653:0";
        // The length tells the publisher where the answer ends on a connection that stays open.
        // MSG_NOSIGNAL below matters when the publisher has gone before its answer: the send then
        // fails instead of ending the test program with SIGPIPE.
        const std::string reply = "HTTP/1.1 " + std::to_string(answer.status) + " X\r\nContent-Length: " +
                                  std::to_string(body.size()) + "\r\n" +
                                  (answer.close ? "Connection: close\r\n" : "") + "\r\n" + body;
        ::send(client, reply.data(), reply.size(), MSG_NOSIGNAL);
        return !answer.close;
    }
    static bool Receive(int client, std::string& buffer) {
        char bytes[4096];
        const ssize_t n = ::recv(client, bytes, sizeof bytes, 0);
        // 0 means the other side closed or CloseConnection shut the socket down, and a negative
        // result is an error. Either way the connection is over.
        if (n <= 0) return false;
        buffer.append(bytes, static_cast<size_t>(n));
        return true;
    }

    const std::string path_;
    int listener_ = -1;
    // Guards answer_, requests_, client_, held_ and stopping_, which the test's thread and the
    // serving thread share. Mutable, so that the const readers can lock it.
    mutable std::mutex mutex_;
    // Signalled both for a new request and for the end of a hold. The test and the serving thread
    // may be waiting on it at the same time for different things, hence notify_all throughout.
    mutable std::condition_variable changed_;
    std::function<Answer(const Request&)> answer_;
    std::vector<Request> requests_;
    int client_ = -1;
    bool held_ = false;
    bool stopping_ = false;
    std::thread thread_;
};

// With pauses this short, a few refusals in a row are over long before the 10 s that Eventually
// allows.
RelayPublisherOptions Quick() {
    RelayPublisherOptions options;
    options.firstRetry = std::chrono::milliseconds(20);
    options.longestRetry = std::chrono::milliseconds(80);
    options.checkInterval = std::chrono::hours(1);  // no state checks unless a test wants them
    return options;
}

bool Eventually(const std::function<bool()>& done) { return PumpUntil(done, std::chrono::seconds(10)); }

TEST(RelayPublisher, SendsOnePostPerNoticeInOrderOnOneKeptConnection) {
    TempDir dir;
    // The relay stands before the publisher in these tests, so it is destroyed after it, and the
    // directory with the socket after both.
    FakeRelay relay(dir.File("publish"));
    RelayPublisher publisher({dir.File("publish")}, Quick());
    publisher.Start();
    const std::vector<RelayNotice> notices = {Version("v1"), Text("v1"), Version("v2"), History(), Text("v2")};
    // Taken by reference on purpose: the expected count comes from the notice's place in the
    // vector, so the third, at index 2, waits for 3 published. The address of a copy would give no
    // such index.
    for (const RelayNotice& notice : notices) {
        publisher.Notice(notice.event, notice.data);
        // One at a time, as a presenter steps: nothing is behind.
        ASSERT_TRUE(Eventually([&] { return publisher.Published() == static_cast<uint64_t>(&notice - &notices[0] + 1); }));
    }
    EXPECT_EQ(relay.Notices(), notices);
    for (const auto& request : relay.Requests()) EXPECT_EQ(request.connection, 1);
    // One request for each notice shows that nothing was retried and that no state check slipped
    // in.
    EXPECT_EQ(publisher.Requests(), notices.size());
    EXPECT_EQ(publisher.LastError(), "");
    // The number comes from "active subscribers: 3" in the relay's answers to the posts; no
    // separate question was needed.
    EXPECT_EQ(publisher.Viewers(), 3);
}

TEST(RelayPublisher, AKeptConnectionTheRelayClosedIsReplacedAndNoNoticeIsLostOrRepeated) {
    TempDir dir;
    FakeRelay relay(dir.File("publish"));
    RelayPublisher publisher({dir.File("publish")}, Quick());
    publisher.Start();
    publisher.Notice("", "v1");
    ASSERT_TRUE(Eventually([&] { return publisher.Published() == 1; }));
    relay.CloseConnection();  // idle too long for the relay
    // Gives the closing time to reach the publisher, so that v2 meets a connection that is already
    // gone.
    PumpFor(std::chrono::milliseconds(50));
    publisher.Notice("", "v2");
    ASSERT_TRUE(Eventually([&] { return publisher.Published() == 2; }));
    // The relay also says it will close after an answer.
    relay.AnswerWith([](const FakeRelay::Request&) { return FakeRelay::Answer{201, true}; });
    publisher.Notice("text", "v2");
    ASSERT_TRUE(Eventually([&] { return publisher.Published() == 3; }));
    relay.AnswerWith({});
    publisher.Notice("", "v3");
    ASSERT_TRUE(Eventually([&] { return publisher.Published() == 4; }));
    EXPECT_EQ(relay.Notices(), (std::vector{Version("v1"), Version("v2"), Text("v2"), Version("v3")}));
    const auto requests = relay.Requests();
    // The indexes below need all four requests. v1 came on connection 1, v2 and its text on
    // connection 2, which the relay closed after the text, and v3 on connection 3.
    ASSERT_EQ(requests.size(), 4u);
    EXPECT_EQ(requests[1].connection, 2);
    EXPECT_EQ(requests[3].connection, 3);
    // Losing an idle kept connection is ordinary and is not reported as an error.
    EXPECT_EQ(publisher.LastError(), "");
}

TEST(RelayPublisher, ARefusedNoticeIsSentAgainAfterAPauseWithTheCurrentVersionBeforeIt) {
    TempDir dir;
    FakeRelay relay(dir.File("publish"));
    RelayPublisher publisher({dir.File("publish")}, Quick());
    std::atomic<int> changes{0};
    publisher.OnChanged = [&] { ++changes; };
    publisher.Start();
    publisher.Notice("", "v1");
    ASSERT_TRUE(Eventually([&] { return publisher.Published() == 1; }));
    // Redis is away: the relay answers 503 three times.
    std::atomic<int> refusals{3};
    // The counter is compared before it is lowered: 3, 2 and 1 give 503, and from 0 on the answer
    // is 201. It is atomic because the relay's thread lowers it.
    relay.AnswerWith([&](const FakeRelay::Request&) {
        return FakeRelay::Answer{refusals-- > 0 ? 503 : 201, false};
    });
    publisher.Notice("text", "v1");
    ASSERT_TRUE(Eventually([&] { return !publisher.LastError().empty(); }));
    // Two more refusals, with a pause before each new try, still lie ahead, which leaves time to
    // read the error before a success clears it.
    EXPECT_EQ(publisher.LastError(), "HTTP 503");
    // Refused posts do not count: v1 at the start, then v1 again and its text make 3, although the
    // relay saw six posts.
    ASSERT_TRUE(Eventually([&] { return publisher.Published() == 3; }));
    EXPECT_EQ(publisher.LastError(), "");
    // Tried again until accepted; then the slide on show is told again
    // (whatever the relay lost meanwhile), and the text after it.
    EXPECT_EQ(relay.Notices(), (std::vector{Version("v1"), Text("v1"), Version("v1"), Version("v1"), Version("v1"),
                                            Text("v1")}));
    EXPECT_GE(changes.load(), 2);  // failing, and working again
}

TEST(RelayPublisher, InkAndThePointerGoOutInOrderAndAfterAFailureTheVersionIsFollowedByTheWholeInk) {
    TempDir dir;
    FakeRelay relay(dir.File("publish"));
    RelayPublisher publisher({dir.File("publish")}, Quick());
    publisher.Start();
    // Five characters and ten more per point pass 600 at 605 bytes, well over the 512 a notice may
    // carry, so the relay is expected to get "?" in its place.
    const std::string longStroke = [] {
        std::string text = "+ 2 p";
        while (text.size() <= 600) text += " 1234 5678";
        return text;
    }();
    const RelayNotice told[] = {Version("v1"), Ink("+ 1 p 10 10"), Pointer("20 20"), Ink(longStroke)};
    for (const RelayNotice& notice : told) {
        publisher.Notice(notice.event, notice.data);
        // One at a time, as the hub tells them every 33 ms at most.
        ASSERT_TRUE(Eventually([&] { return publisher.Published() == static_cast<uint64_t>(&notice - &told[0] + 1); }));
    }
    EXPECT_EQ(relay.Notices(), (std::vector{Version("v1"), Ink("+ 1 p 10 10"), Pointer("20 20"), Ink("?")}));

    // Redis is away for one notice: the version is told again, then "?",
    // since a version told alone reads as one without ink.
    std::atomic<int> refusals{1};
    relay.AnswerWith([&](const FakeRelay::Request&) { return FakeRelay::Answer{refusals-- > 0 ? 503 : 201, false}; });
    publisher.Notice("ink", "~ 2 30 30");
    // Four notices were published before. The refused ink change does not count, and the version
    // and "?" after it make 6.
    ASSERT_TRUE(Eventually([&] { return publisher.Published() == 6; }));
    // Leaves time for a notice that should not come, such as the refused change sent once more, to
    // show up in the comparison.
    PumpFor(std::chrono::milliseconds(50));
    const auto notices = relay.Notices();
    // The first four posts belong to the part above. The refused change is listed once, as the
    // relay records what it refuses, and is not repeated because the "?" covers it.
    EXPECT_EQ(std::vector(notices.begin() + 4, notices.end()),
              (std::vector{Ink("~ 2 30 30"), Version("v1"), Ink("?")}));

    // A version with no ink since is told again alone.
    relay.AnswerWith({});
    publisher.Notice("", "v2");
    ASSERT_TRUE(Eventually([&] { return publisher.Published() == 7; }));
    // The counter has dropped below zero by now. It is set again while the default answer is in
    // force, so no request can use it up early.
    refusals = 1;
    relay.AnswerWith([&](const FakeRelay::Request&) { return FakeRelay::Answer{refusals-- > 0 ? 503 : 201, false}; });
    publisher.Notice("pointer", "40 40");
    ASSERT_TRUE(Eventually([&] { return publisher.Published() == 9; }));
    PumpFor(std::chrono::milliseconds(50));
    const auto later = relay.Notices();
    // Eight posts came before: four, then the refused change, v1 and "?", then v2. No ink was told
    // since v2, so no "?" follows it, and the pointer that failed goes out after the version.
    EXPECT_EQ(std::vector(later.begin() + 8, later.end()), (std::vector{Pointer("40 40"), Version("v2"), Pointer("40 40")}));
}

TEST(RelayPublisher, FallenBehindItSendsTheNewestVersionOnly) {
    TempDir dir;
    FakeRelay relay(dir.File("publish"));
    RelayPublisher publisher({dir.File("publish")}, Quick());
    publisher.Start();
    relay.Hold(true);
    publisher.Notice("", "v1");
    // v1 has to be on its way before the others are told. Were it still waiting in the queue, v2
    // would replace it and the relay would not see it.
    ASSERT_TRUE(relay.WaitFor([](const auto& requests) { return requests.size() == 1; }));
    // The presenter steps on while the relay is slow to answer.
    for (const char* v : {"v2", "v3", "v4", "v5"}) {
        publisher.Notice("", v);
        publisher.Notice("text", v);
    }
    relay.Hold(false);
    // v1 and the five notices left in the queue make 6. Each new version took the place of the
    // waiting one, while the texts for v2 to v5 all stayed.
    ASSERT_TRUE(Eventually([&] { return publisher.Published() == 6; }));
    PumpFor(std::chrono::milliseconds(50));
    EXPECT_EQ(relay.Notices(), (std::vector{Version("v1"), Text("v2"), Text("v3"), Text("v4"), Version("v5"),
                                            Text("v5")}));
}

TEST(RelayPublisher, AChannelTheRelayLostIsGivenTheCurrentVersionAgain) {
    TempDir dir;
    FakeRelay relay(dir.File("publish"));
    RelayPublisherOptions options = Quick();
    options.checkInterval = std::chrono::milliseconds(20);
    RelayPublisher publisher({dir.File("publish")}, options);
    publisher.Start();
    publisher.Notice("", "v1");
    publisher.Notice("text", "v1");
    ASSERT_TRUE(Eventually([&] { return publisher.Published() == 2; }));
    // While idle it asks; the relay still holds the version: nothing is sent.
    ASSERT_TRUE(relay.WaitFor([](const auto& requests) { return requests.size() >= 4; }));
    // With two posts sent, four requests mean at least two state checks. Both were answered with a
    // queued message, so the version was not sent again.
    EXPECT_EQ(publisher.Published(), 2u);
    // Redis restarted empty: the channel is gone.
    relay.AnswerWith([](const FakeRelay::Request& r) { return FakeRelay::Answer{r.method == "GET" ? 404 : 201}; });
    // At least 3 rather than exactly 3, because the relay goes on answering 404 and a later check
    // may have the version sent once more.
    ASSERT_TRUE(Eventually([&] { return publisher.Published() >= 3; }));
    const auto notices = relay.Notices();
    EXPECT_EQ(notices[2], Version("v1"));
    EXPECT_EQ(publisher.LastError(), "");
}

TEST(RelayPublisher, WithoutARelayItWaitsAndPublishesTheNewestOnceTheRelayIsThere) {
    TempDir dir;
    RelayPublisher publisher({dir.File("publish")}, Quick());
    publisher.Start();
    publisher.Notice("", "v1");
    ASSERT_TRUE(Eventually([&] { return !publisher.LastError().empty(); }));
    // The directory is there but no socket file yet, so connect itself fails with ENOENT.
    EXPECT_EQ(publisher.LastError(), "connect: No such file or directory");
    publisher.Notice("", "v2");
    publisher.Notice("text", "v2");
    FakeRelay relay(dir.File("publish"));
    publisher.Retry();
    ASSERT_TRUE(Eventually([&] { return publisher.Published() == 2; }));
    // v1 met no relay and was replaced by v2 while it waited, so v2 is the first notice this relay
    // sees.
    EXPECT_EQ(relay.Notices(), (std::vector{Version("v2"), Text("v2")}));
    EXPECT_EQ(publisher.LastError(), "");
}

TEST(RelayPublisher, NoticesThatCouldBreakTheRequestAreDropped) {
    TempDir dir;
    FakeRelay relay(dir.File("publish"));
    RelayPublisher publisher({dir.File("publish")}, Quick());
    publisher.Start();
    // Written out as it is, this name would add a header line of its own, and the data in the next
    // notice would end the request and begin a second one.
    publisher.Notice("text\r\nX-EventSource-Event: history", "v1");
    publisher.Notice("", "v1\r\n\r\nPOST /publish HTTP/1.1");
    publisher.Notice("", "v2");
    // Dropped notices do not count as published, so v2 alone makes 1.
    ASSERT_TRUE(Eventually([&] { return publisher.Published() == 1; }));
    PumpFor(std::chrono::milliseconds(50));
    EXPECT_EQ(relay.Notices(), std::vector{Version("v2")});
}

TEST(RelayPublisher, StopsWhileTheRelayHoldsItsAnswer) {
    TempDir dir;
    FakeRelay relay(dir.File("publish"));
    {
        RelayPublisherOptions options = Quick();
        // With an hour's timeout, the publisher's thread can end in time only because it is told
        // to stop, not because its wait ran out.
        options.timeout = std::chrono::hours(1);
        RelayPublisher publisher({dir.File("publish")}, options);
        publisher.Start();
        relay.Hold(true);
        publisher.Notice("", "v1");
        ASSERT_TRUE(relay.WaitFor([](const auto& requests) { return requests.size() == 1; }));
        EXPECT_EQ(publisher.Published(), 0u);
    }  // its thread ends although no answer comes
    relay.Hold(false);
    // The one request was not tried again while the publisher was stopping.
    EXPECT_EQ(relay.Requests().size(), 1u);
}

TEST(RelayPublisher, ReachesAnAddressAndPortToo) {
    // A listener that is no relay: it answers no HTTP.
    HeldPort held("127.0.0.1");
    // HeldPort finds a port that is free; it is let go so that the listener below can take the
    // same number.
    const int port = held.Port();
    held.Release();
    const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in where{};
    where.sin_family = AF_INET;
    where.sin_port = htons(static_cast<uint16_t>(port));
    where.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const int one = 1;
    ::setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&where), sizeof where), 0);
    ASSERT_EQ(::listen(listener, 4), 0);
    // Answers a single connection and ends. Later tries by the publisher may still connect through
    // the backlog, but get no answer there.
    std::thread server([&] {
        const int client = ::accept(listener, nullptr, nullptr);
        char bytes[1024];
        ::recv(client, bytes, sizeof bytes, 0);
        // The blank line at the end makes this a whole head, so the publisher can judge it at once
        // instead of waiting for more.
        const std::string reply = "SSH-2.0-OpenSSH_9.2\r\n\r\n";
        ::send(client, reply.data(), reply.size(), MSG_NOSIGNAL);
        ::close(client);
    });
    // The mutex and the list are declared before the publisher and so outlive it, as OnChanged may
    // still use them until it has stopped.
    std::mutex mutex;
    std::vector<std::string> errors;
    // With the socket path left empty, the publisher connects to the address and port instead.
    RelayPublisher publisher({"", "127.0.0.1", port}, Quick());
    publisher.OnChanged = [&] {
        std::lock_guard lock(mutex);
        errors.push_back(publisher.LastError());
    };
    publisher.Start();
    publisher.Notice("", "v1");
    ASSERT_TRUE(Eventually([&] {
        std::lock_guard lock(mutex);
        return !errors.empty();
    }));
    server.join();
    ::close(listener);
    // Retries go on and may add to the list while it is read. Declared after the publisher, this
    // lock is released before the publisher is destroyed, so a callback waiting for the mutex
    // cannot hold up its stopping.
    std::lock_guard lock(mutex);
    // The first error is the one from the answer above; later tries may fail in other ways.
    EXPECT_EQ(errors.front(), "not an HTTP answer");
    EXPECT_EQ(publisher.Published(), 0u);
}

}  // namespace

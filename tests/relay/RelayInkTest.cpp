// The presenter's ink and pointer through the shipped relays: nothing is
// drawn through either (the phone's commands, with the right secret, and
// posts to the ink's address are refused there and the talk stays as it
// was), the ink on a version is read through them and shared for a second
// at most, and the ink and pointer notices a real hub tells reach a
// viewer's stream through the relay host's pub/sub module.
#include <gtest/gtest.h>

#include <utility>

#include "Ink.h"
#include "LiveProtocol.h"
#include "PhoneRemote.h"
#include "Presentation.h"
#include "RelayFixtures.h"

namespace {

// The presenter's server as the program routes it: the phone remote's
// addresses and the live viewer's, on a talk showing slide 1; requests
// counted by method and path.
class DrawingPresenter {
public:
    DrawingPresenter() : server_(nullptr), hub_(nullptr), remote_(nullptr, talk_) {
        talk_.SetSlideNumber(1);
        server_.SetAddr("127.0.0.1");
        server_.SetPort("0");
        server_.SetExemptAddresses({"127.0.0.1"});
        server_.OnGetDocument = [this](TObject*, THttpConnection* c, THttpGetFlag& flags) {
            ++served_["GET " + c->Path];
            if (!remote_.Answer(c, flags, true) && !hub_.Answer(c, flags, true)) flags = gfNotFound;
        };
        server_.OnPostDocument = [this](TObject*, THttpConnection* c, THttpGetFlag& flags) {
            ++served_["POST " + c->Path];
            if (!remote_.AnswerPost(c, flags)) flags = gfNotFound;
        };
        server_.OnPostedData = [this](TObject*, THttpConnection* c, uint16_t) {
            if (!remote_.PostedData(c)) c->ReceiveStr();
        };
        server_.Start();
    }
    ~DrawingPresenter() { server_.Stop(); }
    int Port() const { return server_.BoundPort(); }
    LiveHub& Hub() { return hub_; }
    Presentation& Talk() { return talk_; }
    const std::string& Secret() const { return remote_.Secret(); }
    int Served(const std::string& request) { return served_[request]; }
    int ServedAll() const {
        int all = 0;
        for (const auto& [request, count] : served_) all += count;
        return all;
    }

private:
    THttpServer server_;
    LiveHub hub_;
    Presentation talk_;
    PhoneRemote remote_;
    std::map<std::string, int> served_;
};

struct Answer {
    int status = 0;
    std::string body;
};

Answer Ask(int port, const std::string& method, const std::string& path, const std::string& secret = {},
           const std::string& body = {}) {
    RawClient client(port);
    std::string request = method + " " + path + " HTTP/1.1\r\nHost: relay\r\nConnection: close\r\n";
    if (!secret.empty()) request += "Authorization: Bearer " + secret + "\r\n";
    if (method == "POST")
        request += "Content-Type: application/json\r\nContent-Length: " + std::to_string(body.size()) + "\r\n";
    client.Send(request + "\r\n" + body);
    const std::string reply = client.ReadToEnd();
    Answer answer;
    if (reply.size() > 12) answer.status = std::atoi(reply.substr(9, 3).c_str());
    answer.body = ResponseBody(reply);
    return answer;
}

const std::string kStroke = R"({"do":"ink-begin","tool":"pen","points":[1000,2000,3000,4000],"from":1})";

// Every way a drawing could be carried inward through a relay at `port`,
// with the phone's own secret: each refused there with `status`, the
// presenter never asked, the talk unchanged.
void NothingIsDrawnThrough(DrawingPresenter& presenter, int port, const std::string& version) {
    const std::string key = presenter.Secret();
    const struct {
        std::string method, path, body;
    } attempts[] = {
        {"POST", "/remote/command", kStroke},
        {"POST", "/remote/command", R"({"do":"point","x":5000,"y":5000,"from":1})"},
        {"POST", "/remote/command", R"({"do":"ink-clear","from":1})"},
        {"POST", "//remote/command", kStroke},
        {"POST", "/%72emote/command", kStroke},
        {"POST", "/live/../remote/command", kStroke},
        {"POST", "/remote/ink", "= 1 p 1 1"},
        {"GET", "/remote/ink", ""},
        {"GET", "/remote/state", ""},
        {"POST", InkAddress(version), "= 1 p 1 1"},
        {"PUT", InkAddress(version), "= 1 p 1 1"},
        {"DELETE", InkAddress(version), ""},
    };
    const int servedBefore = presenter.ServedAll();
    for (const auto& attempt : attempts) {
        SCOPED_TRACE(attempt.method + " " + attempt.path);
        EXPECT_EQ(Ask(port, attempt.method, attempt.path, key, attempt.body).status, 403);
        EXPECT_TRUE(presenter.Talk().Ink().Empty());
        EXPECT_FALSE(presenter.Talk().Pointer());
    }
    EXPECT_EQ(presenter.ServedAll(), servedBefore) << "a drawing reached the presenter through the relay";
}

// The ink on `version` read through the relay at `port`: what the
// presenter holds, within a second of each change, the presenter asked
// about once for a room asking at once.
void TheInkIsReadThrough(DrawingPresenter& presenter, int port, const std::string& version) {
    LiveHub& hub = presenter.Hub();
    SlideInk ink;
    hub.InkChanged(*ink.Begin(InkTool::Pen, {1000, 2000}), ink);
    EXPECT_EQ(Ask(port, "GET", InkAddress(version)).body, "= 1 p 1000 2000");
    hub.InkChanged(*ink.Extend(1, std::vector<InkPoint>{{3000, 4000}}), ink);
    std::string got;
    ASSERT_TRUE(PumpUntil([&] { return (got = Ask(port, "GET", InkAddress(version)).body) == InkText(ink); },
                          std::chrono::seconds(5)))
        << got;
    // Ten viewers at once, told "?": the presenter is asked once, or a
    // second time when the second passed meanwhile.
    const int before = presenter.Served("GET " + InkAddress(version));
    std::vector<std::unique_ptr<RawClient>> room;
    for (int i = 0; i < 10; ++i) {
        room.push_back(std::make_unique<RawClient>(port));
        room.back()->Send("GET " + InkAddress(version) + " HTTP/1.1\r\nHost: relay\r\nConnection: close\r\n\r\n");
    }
    for (auto& viewer : room) EXPECT_EQ(ResponseBody(viewer->ReadToEnd()), "= 1 p 1000 2000 3000 4000");
    EXPECT_LE(presenter.Served("GET " + InkAddress(version)) - before, 3);
    EXPECT_EQ(Ask(port, "GET", InkAddress(VersionOf("no such picture"))).status, 404);
}

TEST(RelayInk, ThePlainRelayCarriesNoDrawingInwardAndSharesTheInkForASecondAtMost) {
    if (std::system("command -v nginx >/dev/null 2>&1") != 0) GTEST_SKIP() << "nginx is not installed";
    DrawingPresenter presenter;
    TempDir dir;
    HeldPort relayPort("127.0.0.1");
    const std::string conf = WritePlainRelayConf(dir, presenter.Port(), relayPort.Port());
    relayPort.Release();
    Nginx relay(dir, conf);
    ASSERT_TRUE(PumpUntil([&] { return CanConnect(relayPort.Port()); })) << relay.ErrorLog();
    presenter.Hub().Publish(Picture(1));
    const std::string version = VersionOf(Picture(1));

    NothingIsDrawnThrough(presenter, relayPort.Port(), version);
    // The same stroke straight from the phone draws: the refusals above
    // were the relay's.
    EXPECT_EQ(Ask(presenter.Port(), "POST", "/remote/command", presenter.Secret(), kStroke).status, 200);
    EXPECT_EQ(InkText(presenter.Talk().Ink()), "= 1 p 1000 2000 3000 4000");

    TheInkIsReadThrough(presenter, relayPort.Port(), version);
}

// The events of an event stream's bytes: (event name, data) for each, the
// name empty for a version; comments and unfinished events left out.
std::vector<std::pair<std::string, std::string>> StreamEvents(const std::string& bytes) {
    std::vector<std::pair<std::string, std::string>> events;
    size_t at = bytes.find("\r\n\r\n");
    at = at == std::string::npos ? 0 : at + 4;
    for (size_t end; (end = bytes.find("\n\n", at)) != std::string::npos; at = end + 2) {
        std::string event, data;
        bool any = false;
        for (size_t line = at; line < end;) {
            size_t next = bytes.find('\n', line);
            if (next == std::string::npos || next > end) next = end;
            const std::string text = bytes.substr(line, next - line);
            if (text.starts_with("event: ")) event = text.substr(7);
            if (text.starts_with("data: ")) {
                data = text.substr(6);
                any = true;
            }
            line = next + 1;
        }
        if (any) events.emplace_back(event, data);
    }
    return events;
}

TEST(RelayInk, TheRelayHostPassesTheHubsInkAndPointerToEveryStreamAndCarriesNoDrawingInward) {
    for (const char* program : {"nginx", "redis-server", "openssl"})
        if (std::system(("command -v " + std::string(program) + " >/dev/null 2>&1").c_str()) != 0)
            GTEST_SKIP() << program << " is not installed";
    if (::access("/usr/lib/nginx/modules/ngx_nchan_module.so", R_OK) != 0)
        GTEST_SKIP() << "nginx's pub/sub module (libnginx-mod-nchan) is not installed";
    DrawingPresenter presenter;
    TempDir dir, redisDir;
    ASSERT_TRUE(MakeCertificate(dir));
    RedisServer redis(redisDir);
    ASSERT_TRUE(redis.Ready());
    // The relay host's shipped file, reaching the presenter straight (the
    // tunnel has tests of its own); its plain loopback port serves the same
    // addresses as its HTTPS one.
    HeldRelayPorts held;
    const RelayHostPorts ports = held.Ports(presenter.Port(), redis.Port());
    const std::string conf = WriteHostRelayConf(dir, ports, {1, 0, 0});
    held.Release();
    Nginx relay(dir, conf);
    ASSERT_TRUE(PumpUntil([&] { return CanConnect(ports.parent) && CanConnect(ports.publish); })) << relay.ErrorLog();
    RelayPublisherOptions quick;
    quick.firstRetry = std::chrono::milliseconds(50);
    quick.longestRetry = std::chrono::milliseconds(200);
    RelayPublisher publisher({"", "127.0.0.1", ports.publish}, quick);
    LiveHub& hub = presenter.Hub();
    hub.OnNotice = [&](std::string_view event, std::string_view data) { publisher.Notice(event, data); };
    publisher.Start();
    hub.Publish(Picture(1));
    const std::string version = VersionOf(Picture(1));
    ASSERT_TRUE(PumpUntil([&] { return publisher.Published() == 1; }, std::chrono::seconds(20)))
        << publisher.LastError() << relay.ErrorLog();

    RawClient viewer(ports.parent);
    viewer.Send("GET /live/events HTTP/1.1\r\nHost: relay\r\nAccept: text/event-stream\r\n\r\n");
    std::string heard;
    const auto hears = [&](const std::pair<std::string, std::string>& event) {
        return PumpUntil([&] {
            heard += viewer.ReadFor(std::chrono::milliseconds(0));
            const auto events = StreamEvents(heard);
            return std::find(events.begin(), events.end(), event) != events.end();
        }, std::chrono::seconds(10));
    };
    ASSERT_TRUE(hears({"", version})) << heard;

    // A stroke, the pointer and a stroke too long for one notice.
    SlideInk ink;
    hub.InkChanged(*ink.Begin(InkTool::Pen, {1000, 2000}), ink);
    hub.PointerMoved(InkPoint{5000, 6000});
    ASSERT_TRUE(hears({"ink", "+ 1 p 1000 2000"})) << heard;
    ASSERT_TRUE(hears({"pointer", "5000 6000"})) << heard;
    std::vector<InkPoint> many;
    for (int i = 0; i < 80; ++i) many.push_back({static_cast<uint16_t>(2000 + 50 * i), static_cast<uint16_t>(3000)});
    hub.InkChanged(*ink.Begin(InkTool::Highlighter, {1500, 1500}), ink);
    hub.FlushMarks();
    hub.InkChanged(*ink.Extend(2, many), ink);
    hub.PointerMoved(std::nullopt);
    ASSERT_TRUE(hears({"ink", "?"})) << heard;
    ASSERT_TRUE(hears({"pointer", "-"})) << heard;
    // In the order told, each once; the second stroke's beginning is left
    // out when "?" came while it still waited.
    using Events = std::vector<std::pair<std::string, std::string>>;
    Events marks;
    for (const auto& event : StreamEvents(heard))
        if (event.first == "ink" || event.first == "pointer") marks.push_back(event);
    const Events waited{{"ink", "+ 1 p 1000 2000"}, {"pointer", "5000 6000"}, {"ink", "?"}, {"pointer", "-"}};
    const Events sent{{"ink", "+ 1 p 1000 2000"}, {"pointer", "5000 6000"}, {"ink", "+ 2 h 1500 1500"},
                      {"ink", "?"}, {"pointer", "-"}};
    EXPECT_TRUE(marks == waited || marks == sent) << heard;
    // "?" sends the viewer to the whole ink, read through the relay.
    std::string whole;
    EXPECT_TRUE(PumpUntil([&] { return (whole = Ask(ports.parent, "GET", InkAddress(version)).body) == InkText(ink); },
                          std::chrono::seconds(5)))
        << whole;
    EXPECT_EQ(presenter.Hub().StreamCount(), 0u);

    NothingIsDrawnThrough(presenter, ports.parent, version);
}

}  // namespace

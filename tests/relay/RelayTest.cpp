// deploy/nginx-relay.conf in front of the live viewer: nginx on loopback,
// 200 viewers through it, five slides. Every viewer must get every version
// whole, while the presenter serves each version about once.
#include <gtest/gtest.h>

#include <QProcess>
#include <QRegularExpression>
#include <map>
#include <memory>
#include <string>
#include <sys/stat.h>
#include <vector>

#include "HttpSrv.h"
#include "LiveHub.h"
#include "LiveProtocol.h"
#include "LiveWebFiles.h"
#include "RawClient.h"
#include "TestSupport.h"

namespace {

// Each viewer holds one stream and makes one fetch per slide. nginx spends a connection on both
// sides of a proxied stream, so 200 viewers need about 400 for streams and 200 more for fetches,
// below the 4096 set in nginx.conf.
constexpr int kViewers = 200;
constexpr int kSlides = 5;

// Changes the first occurrence only, in its own copy of the text. When the text is not there, the
// test is marked failed and the copy comes back unchanged, so an edit to the shipped file cannot
// quietly leave a real path or address in use.
std::string Replace(std::string text, const std::string& from, const std::string& to) {
    const size_t at = text.find(from);
    EXPECT_NE(at, std::string::npos) << "the relay configuration no longer holds \"" << from << "\"";
    if (at != std::string::npos) text.replace(at, from.size(), to);
    return text;
}

// nginx with the shipped configuration, its presenter and listening address
// put in, and everything else in a temporary folder.
class Relay {
public:
    Relay(const TempDir& dir, int presenterPort, HeldPort& port) : port_(port.Port()) {
        ::chmod(dir.Path().c_str(), 0777);  // nginx's workers run as an unprivileged user
        std::string conf = ReadFileBytes(KELVANE_RELAY_CONF);
        conf = Replace(conf, "/var/cache/nginx/kelvane", dir.File("cache"));
        conf = Replace(conf, "server 192.0.2.10:8080;", "server 127.0.0.1:" + std::to_string(presenterPort) + ";");
        conf = Replace(conf, "listen 80;", "listen 127.0.0.1:" + std::to_string(port_) + ";");
        dir.Write("relay.conf", conf);
        const std::string t = dir.Path();
        // The file names are joined straight onto the folder, so its path has to end in a slash.
        // The temporary paths are moved there because nginx's built-in ones may not be writable
        // for the user running the test.
        dir.Write("nginx.conf", "worker_processes 1;\nerror_log " + t + "error.log;\npid " + t + "nginx.pid;\n"
                  "events { worker_connections 4096; }\n"
                  "http {\n  access_log off;\n  client_body_temp_path " + t + "body;\n  proxy_temp_path " + t +
                  "proxy;\n  fastcgi_temp_path " + t + "fastcgi;\n  uwsgi_temp_path " + t + "uwsgi;\n"
                  "  scgi_temp_path " + t + "scgi;\n  include " + t + "relay.conf;\n}\n");
        // The port stays held while the files are written and is given up just before nginx has to
        // bind it.
        port.Release();
        nginx_.setProcessChannelMode(QProcess::ForwardedChannels);
        // With the daemon off, nginx stays the direct child of QProcess, so terminate() in the
        // destructor reaches its master process.
        nginx_.start("nginx", {"-p", QString::fromStdString(t), "-c", QString::fromStdString(t + "nginx.conf"), "-g",
                               "daemon off;"});
        // This waits for the process, not for its listening socket; the test polls the port before
        // it connects.
        nginx_.waitForStarted();
    }
    // Asks nginx to end, kills it if it is still there after five seconds, then waits until it is
    // gone, so that nothing uses the temporary folder when that is removed.
    ~Relay() {
        nginx_.terminate();
        if (!nginx_.waitForFinished(5000)) nginx_.kill();
        nginx_.waitForFinished();
    }
    int Port() const { return port_; }

private:
    int port_;
    QProcess nginx_;
};

// Both the length and the filling depend on n: slide 1 is 41000 bytes of 'B' and slide 5 is 45000
// bytes of 'F', apart from the two bytes set below. A picture cut short or mixed up with another
// therefore compares unequal.
std::string Picture(int n) {
    // Distinct bytes for each slide, large enough to take several packets.
    std::string bytes(40000 + n * 1000, static_cast<char>('A' + n));
    bytes[0] = static_cast<char>(0xFF);
    bytes[1] = static_cast<char>(0xD8);
    return bytes;
}

}  // namespace

TEST(RelayTest, TwoHundredViewersGetEveryVersionWhileThePresenterServesEachAboutOnce) {
    if (std::system("command -v nginx >/dev/null 2>&1") != 0) GTEST_SKIP() << "nginx is not installed";
    THttpServer server(nullptr);
    LiveHub hub(nullptr);
    // Requests that got past the relay, counted by path. Reading a path that was not asked for
    // gives 0.
    std::map<std::string, int> served;
    server.SetAddr("127.0.0.1");
    server.SetPort("0");
    // Every viewer comes through the relay, from its address.
    server.SetExemptAddresses({"127.0.0.1"});
    server.OnGetDocument = [&](TObject*, THttpConnection* c, THttpGetFlag& flags) {
        // Counted before the hub decides, so a request answered with "not found" counts as well.
        ++served[c->Path];
        if (!hub.Answer(c, flags, true)) flags = gfNotFound;
    };
    server.Start();
    TempDir dir;
    HeldPort relayPort;
    // Declared after the server and the folder, so nginx ends before either of them is destroyed.
    Relay relay(dir, server.BoundPort(), relayPort);
    ASSERT_TRUE(PumpUntil([&] { return CanConnect(relay.Port()); })) << ReadFileBytes(dir.File("error.log"));

    // Every viewer holds a stream through the relay.
    std::vector<std::unique_ptr<RawClient>> streams;
    // Bytes read but not yet used, per stream: one read may bring part of an event or several
    // events.
    std::vector<std::string> pending(kViewers);
    for (int i = 0; i < kViewers; ++i) {
        streams.push_back(std::make_unique<RawClient>(relay.Port()));
        streams.back()->Send("GET /live/events HTTP/1.1\r\nHost: relay\r\nAccept: text/event-stream\r\n\r\n");
    }
    // The next announced version on each stream; empty while none came.
    auto nextVersion = [&](int i) -> std::string {
        pending[i] += streams[i]->ReadFor(std::chrono::milliseconds(0));
        // The blank line is part of the pattern, so an event that has arrived only in part does
        // not match yet.
        static const QRegularExpression event("data: ([-0-9a-f]+)\n\n");
        const auto match = event.match(QString::fromStdString(pending[i]));
        if (!match.hasMatch()) return {};
        // Drops all bytes up to the event's end, which for the first event includes the response's
        // header.
        pending[i].erase(0, static_cast<size_t>(match.capturedEnd()));
        return match.captured(1).toStdString();
    };
    for (int i = 0; i < kViewers; ++i) {
        std::string first;
        // The condition stores the version while testing it, because nextVersion() has already
        // removed the event from the buffer. Nothing is published yet, so "-" is announced.
        ASSERT_TRUE(PumpUntil([&] { return !(first = nextVersion(i)).empty(); })) << "stream " << i;
        EXPECT_EQ(first, "-");
    }
    EXPECT_EQ(hub.StreamCount(), static_cast<size_t>(kViewers));

    int wholePictures = 0;
    for (int n = 1; n <= kSlides; ++n) {
        const std::string picture = Picture(n);
        const std::string version = VersionOf(picture);
        hub.Publish(picture);
        // Each viewer fetches the version it is told of, all at about once.
        std::vector<std::unique_ptr<RawClient>> fetches(kViewers);
        std::vector<std::string> replies(kViewers);
        int told = 0;
        ASSERT_TRUE(PumpUntil([&] {
            for (int i = 0; i < kViewers; ++i) {
                if (fetches[i]) continue;
                const std::string announced = nextVersion(i);
                if (announced.empty()) continue;
                EXPECT_EQ(announced, version) << "viewer " << i;
                // Sent without waiting for the reply, so many requests for a picture the relay has
                // not cached yet overlap.
                fetches[i] = std::make_unique<RawClient>(relay.Port());
                fetches[i]->Send("GET " + PictureAddress(announced) + " HTTP/1.1\r\nHost: relay\r\nConnection: close\r\n\r\n");
                ++told;
            }
            return told == kViewers;
        }, std::chrono::seconds(20))) << told << " viewers told of slide " << n;
        for (int i = 0; i < kViewers; ++i) {
            replies[i] = fetches[i]->ReadToEnd(std::chrono::seconds(20));
            if (ResponseBody(replies[i]) == picture) ++wholePictures;
        }
        EXPECT_TRUE(replies[0].starts_with("HTTP/1.1 200 OK")) << replies[0].substr(0, 200);
        // A few fetches are allowed, not one per viewer: 200 requests at the relay may cost the
        // presenter 3 at most.
        EXPECT_LE(served[PictureAddress(version)], 3) << "slide " << n << " fetched from the presenter "
                                                        << served[PictureAddress(version)] << " times";
        EXPECT_GE(served[PictureAddress(version)], 1);
    }
    EXPECT_EQ(wholePictures, kViewers * kSlides);

    // The caption's address and the list of versions shown, through the relay.
    EXPECT_EQ(ResponseBody(HttpGet(relay.Port(), "/")), LivePageHtml().bytes);
    std::vector<std::string> shown;
    for (int n = 1; n <= kSlides; ++n) shown.push_back(VersionOf(Picture(n)));
    EXPECT_EQ(ResponseBody(HttpGet(relay.Port(), "/live/history")), HistoryJson(shown, {}, 1920));
    // The phone remote's addresses never reach the presenter through it.
    for (const char* path : {"/remote", "/remote/", "/remote/events", "/remote/state"}) {
        const std::string reply = HttpGet(relay.Port(), path);
        EXPECT_TRUE(reply.starts_with("HTTP/1.1 403 ")) << path << ": " << reply.substr(0, 80);
        EXPECT_EQ(served[path], 0) << path;
    }
    streams.clear();
    server.Stop();
    EXPECT_TRUE(PumpUntil([&] { return server.ClientCount() == 0; }));
}

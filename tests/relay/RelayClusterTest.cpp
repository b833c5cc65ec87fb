// Two relay hosts on one machine, each nginx on the shipped configuration
// (deploy/relay-host/nginx.conf, its pub/sub module included) on ports of
// its own, sharing one Redis that the test starts; the presenter behind the
// real SSH tunnel (OpenSSH's server on loopback, as the relay host's), which
// also carries its one publishing connection (RelayPublisher); the first
// host reaches the presenter through the tunnel, the second fetches through
// the first. Viewers split over both relays over HTTPS each get every
// version and every picture whole, while the presenter publishes each
// notice once and serves each picture once; viewers catch up after Redis,
// a relay or the tunnel fails; and what is not the live viewer's is refused
// at both relays.
//
// Every process it starts (Redis, sshd, ssh, nginx, node) is its child,
// ended by its process id when its object goes, and by the kernel when this
// process dies (RelaySite, NodeViewers).
#include <gtest/gtest.h>

#include <QCryptographicHash>
#include <ifaddrs.h>
#include <csignal>
#include <iostream>
#include <net/if.h>
#include <sstream>

#include "LiveProtocol.h"
#include "RelayFixtures.h"
#include "RelayPublisher.h"
#include "RelayTunnel.h"

namespace {

// Viewers on each relay: the descriptors of one Node.js process (two per
// viewer) and one nginx worker (two per viewer) allow far more here, but a
// thousand per relay keeps the run short on two cores.
constexpr int kViewersPerRelay = 1000;
constexpr int kSlides = 4;

std::string Sha256(const std::string& bytes) {
    return QCryptographicHash::hash(QByteArray::fromStdString(bytes), QCryptographicHash::Sha256).toHex().toStdString();
}

// The first address of this machine that is not loopback, or "".
std::string OutsideAddress() {
    ifaddrs* all = nullptr;
    if (::getifaddrs(&all) != 0) return {};
    std::string found;
    for (ifaddrs* a = all; a && found.empty(); a = a->ifa_next) {
        if (!a->ifa_addr || a->ifa_addr->sa_family != AF_INET || (a->ifa_flags & IFF_LOOPBACK)) continue;
        char text[INET_ADDRSTRLEN] = {};
        ::inet_ntop(AF_INET, &reinterpret_cast<sockaddr_in*>(a->ifa_addr)->sin_addr, text, sizeof text);
        found = text;
    }
    ::freeifaddrs(all);
    return found;
}

// Whether `address`:port accepts a connection.
bool Accepts(const std::string& address, int port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in where{};
    where.sin_family = AF_INET;
    where.sin_port = htons(static_cast<uint16_t>(port));
    ::inet_pton(AF_INET, address.c_str(), &where.sin_addr);
    const bool accepted = ::connect(fd, reinterpret_cast<sockaddr*>(&where), sizeof where) == 0;
    ::close(fd);
    return accepted;
}

// A request to 127.0.0.1:port from `from` (another address of loopback's
// /8, to nginx another machine's); the whole answer.
std::string RequestFrom(const std::string& from, int port, const std::string& request) {
    RawClient client(port, from);
    client.Send(request);
    return client.ReadToEnd();
}

// A request to 127.0.0.1:port; the whole answer.
std::string HttpRequest(int port, const std::string& request) {
    RawClient client(port);
    client.Send(request);
    return client.ReadToEnd();
}

std::string Post(const std::string& path, const std::string& body, const std::string& event = {}) {
    return "POST " + path + " HTTP/1.1\r\nHost: relay\r\nConnection: close\r\nContent-Length: " +
           std::to_string(body.size()) + "\r\n" + (event.empty() ? "" : "X-EventSource-Event: " + event + "\r\n") +
           "\r\n" + body;
}

// A viewer's event stream read raw over the relay's plain loopback port.
class RawStream {
public:
    explicit RawStream(int port) : client_(port) {
        client_.Send("GET /live/events HTTP/1.1\r\nHost: relay\r\nAccept: text/event-stream\r\n\r\n");
    }
    // Waits until the stream has brought `text`.
    bool Brought(const std::string& text, std::chrono::milliseconds timeout = std::chrono::seconds(20)) {
        return PumpUntil([&] {
            seen_ += client_.ReadFor(std::chrono::milliseconds(10));
            return seen_.find(text) != std::string::npos;
        }, timeout);
    }
    const std::string& Seen() const { return seen_; }

private:
    RawClient client_;
    std::string seen_;
};

class RelayCluster : public ::testing::Test {
protected:
    void SetUp() override {
        if (const std::string missing = RelaySiteMissing(); !missing.empty()) GTEST_SKIP() << missing;
        const rlim_t files = 4 * kViewersPerRelay + 1000;
        if (RaiseFileLimit(files) < files) GTEST_SKIP() << "the hard file limit is below " << files;
        site_ = std::make_unique<RelaySite>(presenter_, RelaySite::Options{2, {2, 0, 0}, true});
        ASSERT_TRUE(site_->Ready()) << site_->Error();
        PumpFor(std::chrono::milliseconds(100));  // nginx writes its log line after answering
        publishedAtStart_ = LogLines(0, "publish.log", "POST ");
    }
    void TearDown() override { site_.reset(); }

    // The lines of relay `host`'s log `name` that begin with `start`.
    int LogLines(int host, const std::string& name, const std::string& start) const {
        std::istringstream log(ReadFileBytes(site_->Dir(host).File(name)));
        int n = 0;
        for (std::string line; std::getline(log, line);)
            if (!line.empty() && line.starts_with(start)) ++n;
        return n;
    }
    // What the second relay fetched from the first.
    int FetchedFromFirst(const std::string& path) const { return LogLines(0, "parent.log", path + " "); }
    // No worker of either relay ended abnormally, and none ran out of
    // connections or files.
    void ExpectCleanLogs() const {
        for (int host = 0; host < site_->Hosts(); ++host) {
            const std::string log = site_->Relay(host).ErrorLog();
            for (const char* bad : {"exited on signal", "worker_connections are not enough", "Too many open files"})
                EXPECT_EQ(log.find(bad), std::string::npos) << bad << "\n" << log;
        }
    }
    QStringList ViewerArguments(int host) const { return site_->ViewerArguments(host); }

    Presenter presenter_;
    std::unique_ptr<RelaySite> site_;
    int publishedAtStart_ = 0;  // the publishing address's log lines of POSTs when the test began
};

TEST_F(RelayCluster, ViewersOnBothRelaysGetEveryVersionWholeWhileThePresenterPublishesOnceAndServesEachPictureOnce) {
    NodeViewers onA(ViewerArguments(0) << "--viewers" << QString::number(kViewersPerRelay));
    NodeViewers onB(ViewerArguments(1) << "--viewers" << QString::number(kViewersPerRelay));
    for (NodeViewers* viewers : {&onA, &onB}) {
        const QJsonObject ready = viewers->Next(std::chrono::seconds(120));
        ASSERT_EQ(ready["ready"].toInt(), kViewersPerRelay) << QJsonDocument(ready).toJson().toStdString();
    }
    // No viewer's stream reaches the presenter: the relays hold them all.
    EXPECT_EQ(presenter_.Hub().StreamCount(), 0u);
    RawStream textsAtB(site_->Ports(1).parent);

    for (int n = 1; n <= kSlides; ++n) {
        SCOPED_TRACE("slide " + std::to_string(n));
        const std::string picture = Picture(n);
        const std::string version = VersionOf(picture);
        presenter_.Hub().Publish(picture);
        for (NodeViewers* viewers : {&onA, &onB}) {
            const QJsonObject got = viewers->Next(std::chrono::seconds(90));
            ASSERT_EQ(got["version"].toString().toStdString(), version) << QJsonDocument(got).toJson().toStdString();
            EXPECT_EQ(got["ok"].toInt(), kViewersPerRelay);
            EXPECT_EQ(got["errors"].toInt(), 0);
            const QJsonObject bodies = got["bodies"].toObject();
            EXPECT_EQ(bodies.size(), 1) << QJsonDocument(bodies).toJson().toStdString();
            EXPECT_EQ(bodies[QString::fromStdString(Sha256(picture))].toInt(), kViewersPerRelay);
            EXPECT_EQ(got["streamErrors"].toInt(), 0);
        }
        // The presenter was asked once: by the first relay; the second
        // relay asked the first, once.
        EXPECT_EQ(presenter_.Served(PictureAddress(version)), 1);
        EXPECT_EQ(FetchedFromFirst(PictureAddress(version)), 1);
        // The text read on the slide: a notice on the other channel, at the
        // other relay too.
        ASSERT_TRUE(presenter_.Hub().SetText(version, "{\"lines\":[]}"));
        EXPECT_TRUE(textsAtB.Brought("event: text\nid: ")) << textsAtB.Seen();
        EXPECT_TRUE(textsAtB.Brought("data: " + version + "\n\n"));
    }
    // Each notice of the talk went out once (a version and a text per
    // slide), each accepted at the first request, as the publishing
    // address's log tells; the second relay was never published to.
    ASSERT_TRUE(PumpUntil([&] { return site_->Publisher().Published() == site_->Notices(); }));
    EXPECT_EQ(site_->Notices(), 1u + 2 * kSlides);
    PumpFor(std::chrono::milliseconds(200));
    const std::string log = ReadFileBytes(site_->Dir(0).File("publish.log"));
    EXPECT_EQ(LogLines(0, "publish.log", "POST ") - publishedAtStart_, 2 * kSlides) << log;
    EXPECT_EQ(LogLines(0, "publish.log", "POST 201 -"), kSlides) << log;
    EXPECT_EQ(LogLines(0, "publish.log", "POST 201 text"), kSlides) << log;
    EXPECT_EQ(LogLines(1, "publish.log", ""), 0);
    // The relays' count of the viewers, as the presenter is told it: both
    // relays' viewers and the one raw stream.
    EXPECT_EQ(site_->Publisher().Viewers(), 2 * kViewersPerRelay + 1);
    EXPECT_EQ(presenter_.Hub().StreamCount(), 0u);
    ExpectCleanLogs();
}

TEST_F(RelayCluster, ViewersCatchUpWithoutReloadingAfterRedisARelayOrTheTunnelFails) {
    constexpr int kViewers = 100;  // on each relay
    NodeViewers onA(ViewerArguments(0) << "--viewers" << QString::number(kViewers));
    NodeViewers onB(ViewerArguments(1) << "--viewers" << QString::number(kViewers));
    for (NodeViewers* viewers : {&onA, &onB}) {
        const QJsonObject ready = viewers->Next(std::chrono::seconds(60));
        ASSERT_EQ(ready["ready"].toInt(), kViewers) << QJsonDocument(ready).toJson().toStdString();
    }
    int resumed = 0;
    // Every viewer on both relays gets slide n whole.
    const auto everyViewerGets = [&](int n) {
        const std::string picture = Picture(n);
        for (NodeViewers* viewers : {&onA, &onB}) {
            const QJsonObject got = viewers->Next(std::chrono::seconds(60));
            ASSERT_EQ(got["version"].toString().toStdString(), VersionOf(picture))
                << QJsonDocument(got).toJson().toStdString();
            EXPECT_EQ(got["bodies"].toObject()[QString::fromStdString(Sha256(picture))].toInt(), kViewers)
                << QJsonDocument(got).toJson().toStdString();
            resumed += got["resumed"].toInt();
        }
        EXPECT_EQ(presenter_.Served(PictureAddress(VersionOf(picture))), 1);
    };
    presenter_.Hub().Publish(Picture(1));
    everyViewerGets(1);

    const struct {
        const char* what;
        std::function<void()> fail;
    } faults[] = {
        {"Redis restarted, everything it held lost",
         [&] {
             site_->Redis().Restart();
             ASSERT_TRUE(site_->Redis().Ready());
         }},
        {"the second relay restarted", [&] { site_->Relay(1).Restart(); }},
        {"the first relay restarted (the one the presenter publishes to)", [&] { site_->Relay(0).Restart(); }},
        // The presenter steps while its tunnel is down.
        {"the tunnel's ssh killed",
         [&] { ASSERT_EQ(::kill(static_cast<pid_t>(site_->Tunnel().ProcessId()), SIGKILL), 0); }},
    };
    int n = 2;
    for (const auto& fault : faults) {
        SCOPED_TRACE(fault.what);
        fault.fail();
        presenter_.Hub().Publish(Picture(n));
        everyViewerGets(n);
        ++n;
    }
    // The viewers of the restarted relays opened their streams again, telling
    // the last event they had.
    EXPECT_GE(resumed, 2 * kViewers);
    EXPECT_EQ(site_->Tunnel().GetState(), RelayTunnel::State::Connected);
    ExpectCleanLogs();
}

TEST_F(RelayCluster, OnlyTheLiveViewerIsServedAndOnlyThePresenterPublishesAtEveryRelay) {
    const std::string picture = Picture(1);
    presenter_.Hub().Publish(picture);
    ASSERT_TRUE(PumpUntil([&] { return site_->Publisher().Published() == 2; })) << site_->Publisher().LastError();
    const std::string outside = OutsideAddress();
    const struct {
        std::string probe;
        int status;
    } probes[] = {
        {"/live", 200},
        {PictureAddress(VersionOf(picture)), 200},
        {"POST /publish", 404},
        {"/publish", 404},
        {"POST /live/events", 403},
        {"/remote", 403},
        {"/remote/", 403},
        {"/remote/events", 403},
        {"POST /remote/command", 403},
        {"/default.htm", 404},
        {"/slide.jpg", 404},
        {"/kelvane.ini", 404},
    };
    for (int i = 0; i < site_->Hosts(); ++i) {
        const RelayHostPorts& relay = site_->Ports(i);
        SCOPED_TRACE("relay " + std::to_string(i + 1));
        // The publishing address, from another machine: nginx takes any
        // address of loopback's /8 but 127.0.0.1 for one.
        const std::string fromOutside = RequestFrom("127.0.0.2", relay.publish, Post("/publish", "forged"));
        EXPECT_TRUE(fromOutside.starts_with("HTTP/1.1 403 ")) << fromOutside.substr(0, 200);
        const std::string forgedText = RequestFrom("127.0.0.2", relay.publish, Post("/publish", "forged", "text"));
        EXPECT_TRUE(forgedText.starts_with("HTTP/1.1 403 ")) << forgedText.substr(0, 200);
        // From this machine's own address on its network: nothing listens
        // there, nor for the further hosts' port.
        if (!outside.empty()) {
            EXPECT_FALSE(Accepts(outside, relay.publish)) << outside;
            EXPECT_FALSE(Accepts(outside, relay.parent)) << outside;
        } else {
            std::cout << "(no address beyond loopback on this machine: that part is left out)\n";
        }
        // Over HTTPS, as viewers come; each on a connection of its own.
        QStringList arguments = ViewerArguments(i) << "--close" << "--probe";
        for (const auto& probe : probes) arguments << QString::fromStdString(probe.probe);
        NodeViewers client(arguments);
        for (const auto& probe : probes) {
            const QJsonObject got = client.Next(std::chrono::seconds(30));
            SCOPED_TRACE(probe.probe);
            ASSERT_EQ(got["probe"].toString().toStdString(), probe.probe) << QJsonDocument(got).toJson().toStdString();
            EXPECT_EQ(got["status"].toInt(), probe.status);
        }
        // The further hosts' plain port has no publishing address either.
        const std::string throughParent = HttpRequest(relay.parent, Post("/publish", "forged"));
        EXPECT_TRUE(throughParent.starts_with("HTTP/1.1 404 ")) << throughParent.substr(0, 200);
    }
    // Nothing forged reached a viewer: a stream opened now at either relay
    // is told the presenter's version, and the channel holds no other.
    for (int i = 0; i < site_->Hosts(); ++i) {
        RawStream stream(site_->Ports(i).parent);
        EXPECT_TRUE(stream.Brought("data: " + VersionOf(picture) + "\n\n")) << stream.Seen();
        EXPECT_EQ(stream.Seen().find("forged"), std::string::npos) << stream.Seen();
    }
    for (const char* path : {"/remote", "/remote/", "/remote/events", "/remote/command", "/default.htm", "/slide.jpg",
                             "/kelvane.ini", "/publish"})
        EXPECT_EQ(presenter_.Served(path), 0) << path;
    EXPECT_EQ(site_->Publisher().Published(), 2u);
}

}  // namespace

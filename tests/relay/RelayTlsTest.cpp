// One relay host on the shipped configuration (deploy/relay-host/nginx.conf,
// its pub/sub module and Redis on loopback) in front of the presenter
// reached through the SSH tunnel, which also carries the presenter's
// notices: 2,000 viewers over HTTPS each get every version whole, while the
// presenter holds no viewer's stream, publishes each notice once and serves
// each version once; only the live viewer's addresses are served.
#include <gtest/gtest.h>

#include <QCryptographicHash>
#include <QJsonArray>

#include "LiveProtocol.h"
#include "LiveWebFiles.h"
#include "RelayFixtures.h"
#include "RelayTunnel.h"

namespace {

constexpr int kViewers = 2000;
constexpr int kSlides = 4;

std::string Sha256(const std::string& bytes) {
    return QCryptographicHash::hash(QByteArray::fromStdString(bytes), QCryptographicHash::Sha256).toHex().toStdString();
}

// Everything between the world and the presenter: Redis, sshd standing for
// the relay host's, the presenter's tunnel to it, the relay's nginx and the
// presenter's publisher.
class TlsRelayTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (const std::string missing = RelaySiteMissing(); !missing.empty()) GTEST_SKIP() << missing;
        // Each viewer: a stream and a kept fetch connection in node, their
        // ends in nginx.
        const rlim_t files = 4 * kViewers + 1000;
        if (RaiseFileLimit(files) < files) GTEST_SKIP() << "the hard file limit is below " << files;
        site_ = std::make_unique<RelaySite>(presenter_, RelaySite::Options{});
        ASSERT_TRUE(site_->Ready()) << site_->Error();
    }
    void TearDown() override { site_.reset(); }
    QStringList ViewerArguments() const { return site_->ViewerArguments(0); }

    Presenter presenter_;
    std::unique_ptr<RelaySite> site_;
};

TEST_F(TlsRelayTest, TwoThousandViewersGetEveryVersionWholeWhileThePresenterPublishesAndServesEachOnce) {
    NodeViewers viewers(ViewerArguments() << "--viewers" << QString::number(kViewers));
    const QJsonObject ready = viewers.Next(std::chrono::seconds(120));
    ASSERT_EQ(ready["ready"].toInt(), kViewers) << "viewers connected: " << QJsonDocument(ready).toJson().toStdString()
                                                << site_->Relay(0).ErrorLog();
    // The relay holds every viewer's stream; none reaches the presenter.
    EXPECT_EQ(presenter_.Hub().StreamCount(), 0u);

    for (int n = 1; n <= kSlides; ++n) {
        SCOPED_TRACE("slide " + std::to_string(n));
        const std::string picture = Picture(n);
        const std::string version = VersionOf(picture);
        presenter_.Hub().Publish(picture);
        const QJsonObject got = viewers.Next(std::chrono::seconds(90));
        ASSERT_EQ(got["version"].toString().toStdString(), version) << QJsonDocument(got).toJson().toStdString();
        EXPECT_EQ(got["ok"].toInt(), kViewers);
        EXPECT_EQ(got["errors"].toInt(), 0);
        // Every picture whole: one body, the picture's bytes, at every viewer.
        const QJsonObject bodies = got["bodies"].toObject();
        EXPECT_EQ(bodies.size(), 1) << QJsonDocument(bodies).toJson().toStdString();
        EXPECT_EQ(bodies[QString::fromStdString(Sha256(picture))].toInt(), kViewers);
        EXPECT_EQ(got["streamErrors"].toInt(), 0);
        EXPECT_EQ(presenter_.Served(PictureAddress(version)), 1);
    }
    // One request per notice: the first "-" and one per slide.
    EXPECT_EQ(site_->Publisher().Published(), 1u + kSlides);
    EXPECT_EQ(site_->Notices(), 1u + kSlides);
    const std::string log = site_->Relay(0).ErrorLog();
    EXPECT_EQ(log.find("worker_connections are not enough"), std::string::npos) << log;
    EXPECT_EQ(log.find("Too many open files"), std::string::npos) << log;
    EXPECT_EQ(log.find("exited on signal"), std::string::npos) << log;
}

TEST_F(TlsRelayTest, ServesTheLiveViewerOnlyAndSendsPlainHttpToHttps) {
    presenter_.Hub().Publish(Picture(1));
    const std::string version = VersionOf(Picture(1));
    struct Probe {
        std::string path;
        int status;
        std::string body;  // empty: not compared
    };
    const Probe probes[] = {
        {"/", 200, LivePageHtml().bytes},
        {"/live", 200, LivePageHtml().bytes},
        {"/live/", 200, LivePageHtml().bytes},
        {"/live/live.js", 200, LivePageScript().bytes},
        {"/live/live.css", 200, LivePageStyle().bytes},
        {PictureAddress(version), 200, Picture(1)},
        {"/live/history", 200, ""},
        {"/live/current", 200, ""},
        {InkAddress(version), 200, "="},
        {"POST " + InkAddress(version), 403, ""},
        {"POST /remote/command", 403, ""},
        {"/remote", 403, ""},
        {"/remote/", 403, ""},
        {"/remote/events", 403, ""},
        {"/default.htm", 404, ""},
        {"/slide.jpg", 404, ""},
        {"/live/other", 404, ""},
        {"/settings.ini", 404, ""},
        {"/kelvane", 404, ""},
    };
    QStringList arguments = ViewerArguments() << "--probe";
    for (const Probe& probe : probes) arguments << QString::fromStdString(probe.path);
    NodeViewers client(arguments);
    for (const Probe& probe : probes) {
        const QJsonObject got = client.Next(std::chrono::seconds(30));
        SCOPED_TRACE(probe.path);
        ASSERT_EQ(got["probe"].toString().toStdString(), probe.path) << QJsonDocument(got).toJson().toStdString();
        EXPECT_EQ(got["status"].toInt(), probe.status);
        if (!probe.body.empty()) EXPECT_EQ(got["sha256"].toString().toStdString(), Sha256(probe.body));
    }
    for (const char* path : {"/remote", "/remote/", "/remote/events", "/default.htm", "/slide.jpg", "/live/other",
                             "/settings.ini", "/kelvane"})
        EXPECT_EQ(presenter_.Served(path), 0) << path;
    // Plain HTTP answers with the same address over HTTPS.
    const std::string redirect = HttpGet(site_->Ports(0).http, "/live");
    EXPECT_TRUE(redirect.starts_with("HTTP/1.1 301 ")) << redirect.substr(0, 100);
    EXPECT_NE(redirect.find("\r\nLocation: https://"), std::string::npos) << redirect.substr(0, 300);
    EXPECT_NE(redirect.find("/live\r\n"), std::string::npos) << redirect.substr(0, 300);
    EXPECT_EQ(presenter_.Served("/live"), 1);  // the page was cached for the second ask
}

}  // namespace

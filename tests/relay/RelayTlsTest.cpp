// The relay host's shipped configuration (deploy/relay-host/nginx.conf) on
// loopback, with its own sizing, in front of the presenter reached through
// the SSH tunnel: 2,000 viewers over HTTPS each get every version whole,
// while the presenter serves each version at most three times; only the
// live viewer's addresses are served.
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

bool Installed(const char* program) {
    return std::system(("command -v " + std::string(program) + " >/dev/null 2>&1").c_str()) == 0;
}

// Everything between the world and the presenter: sshd standing for the
// relay host's, the presenter's tunnel to it, and the relay's nginx.
class TlsRelayTest : public ::testing::Test {
protected:
    void SetUp() override {
        for (const char* program : {"nginx", "openssl", "node", "ssh", "ssh-keygen"})
            if (!Installed(program)) GTEST_SKIP() << program << " is not installed";
        if (::access("/usr/sbin/sshd", X_OK) != 0) GTEST_SKIP() << "OpenSSH's server is not installed";
        // Each viewer: a stream and a kept fetch connection in node, their
        // ends in nginx, the stream's way through sshd and ssh.
        const rlim_t files = 4 * kViewers + 1000;
        if (RaiseFileLimit(files) < files) GTEST_SKIP() << "the hard file limit is below " << files;
        ASSERT_TRUE(MakeCertificate(dir_));
        HeldPort tunnelPort("127.0.0.1");
        tunnelPort_ = tunnelPort.Port();
        sshd_ = std::make_unique<SshServer>(dir_, tunnelPort_);
        ASSERT_TRUE(sshd_->Ready()) << sshd_->Log();
        RelayTunnelOptions options;
        options.extraArguments = sshd_->ClientOptions();
        tunnel_ = std::make_unique<RelayTunnel>(RelayTarget{CurrentUser(), "127.0.0.1", sshd_->Port()}, tunnelPort_,
                                                options);
        tunnelPort.Release();
        tunnel_->Start(presenter_.Port());
        ASSERT_TRUE(PumpUntil([&] { return tunnel_->GetState() == RelayTunnel::State::Connected; },
                              std::chrono::seconds(20)))
            << tunnel_->LastError();
        HeldPort https("127.0.0.1"), http("127.0.0.1");
        httpsPort_ = https.Port();
        httpPort_ = http.Port();
        const std::string conf = WriteHostRelayConf(dir_, tunnelPort_, httpsPort_, httpPort_);
        https.Release();
        http.Release();
        nginx_ = std::make_unique<Nginx>(dir_, conf);
        ASSERT_TRUE(PumpUntil([&] { return CanConnect(httpsPort_) && CanConnect(httpPort_); }))
            << nginx_->ErrorLog();
    }
    void TearDown() override {
        nginx_.reset();
        tunnel_.reset();
        sshd_.reset();
    }
    QStringList ViewerArguments() const {
        return {"--port", QString::number(httpsPort_), "--tls", "--ca", QString::fromStdString(dir_.File("cert.pem")),
                "--servername", "localhost"};
    }

    TempDir dir_;
    Presenter presenter_;
    int tunnelPort_ = 0;
    int httpsPort_ = 0;
    int httpPort_ = 0;
    std::unique_ptr<SshServer> sshd_;
    std::unique_ptr<RelayTunnel> tunnel_;
    std::unique_ptr<Nginx> nginx_;
};

TEST_F(TlsRelayTest, TwoThousandViewersGetEveryVersionWholeWhileThePresenterServesEachAtMostThrice) {
    NodeViewers viewers(ViewerArguments() << "--viewers" << QString::number(kViewers));
    const QJsonObject ready = viewers.Next(std::chrono::seconds(120));
    ASSERT_EQ(ready["ready"].toInt(), kViewers) << "viewers connected: " << QJsonDocument(ready).toJson().toStdString()
                                                << nginx_->ErrorLog();
    EXPECT_TRUE(PumpUntil([&] { return presenter_.Hub().StreamCount() == static_cast<size_t>(kViewers); }));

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
        const int served = presenter_.Served(PictureAddress(version));
        EXPECT_GE(served, 1);
        EXPECT_LE(served, 3) << "fetched from the presenter " << served << " times";
    }
    const std::string log = nginx_->ErrorLog();
    EXPECT_EQ(log.find("worker_connections are not enough"), std::string::npos) << log;
    EXPECT_EQ(log.find("Too many open files"), std::string::npos) << log;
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
    const std::string redirect = HttpGet(httpPort_, "/live");
    EXPECT_TRUE(redirect.starts_with("HTTP/1.1 301 ")) << redirect.substr(0, 100);
    EXPECT_NE(redirect.find("\r\nLocation: https://"), std::string::npos) << redirect.substr(0, 300);
    EXPECT_NE(redirect.find("/live\r\n"), std::string::npos) << redirect.substr(0, 300);
    EXPECT_EQ(presenter_.Served("/live"), 1);  // the page was cached for the second ask
}

}  // namespace

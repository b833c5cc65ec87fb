// Viewers beyond the room: the presenter's live viewer (in this process)
// reached by N viewers (Node.js, tests/relay/viewers.mjs) either directly or
// through the relay host's shipped nginx configuration over HTTPS, in front
// of the SSH reverse tunnel to the presenter (OpenSSH's server on loopback
// standing for the relay host's). Per slide change: publish to picture
// received at every viewer, pictures lost, the presenter's CPU time and the
// bytes it sent.
//
//   relay-bench [--direct] [--no-tunnel] [--workers W] [--connections C]
//               [--rlimit R] [--sshd-files F] [--close] VIEWERS SLIDES
//
// --direct: viewers at the presenter, plain HTTP. Otherwise through nginx
// (TLS); --no-tunnel puts nginx straight in front of the presenter.
// --workers/--connections/--rlimit override worker_processes,
// worker_connections and worker_rlimit_nofile of the shipped file.
// --sshd-files: the relay's sshd runs with this file limit (as under
// systemd's default of 1024). --close: each picture on a new connection
// (viewers keep one open between pictures otherwise).
#include <QCoreApplication>
#include <QEventLoop>
#include <QTimer>
#include <QCryptographicHash>
#include <QJsonDocument>
#include <QJsonObject>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <dlfcn.h>
#include <sys/resource.h>
#include <sys/sendfile.h>
#include <sys/socket.h>

#include "Application.h"
#include "LiveProtocol.h"
#include "RelayFixtures.h"
#include "RelayTunnel.h"

long long g_sent = 0;  // bytes the presenter's sockets took, counted below

// The presenter's socket layer sends with sendmsg() and sendfile(); these
// definitions in the executable stand in front of the C library's and count
// what the kernel took.
extern "C" ssize_t sendmsg(int fd, const msghdr* message, int flags) {
    static const auto real = reinterpret_cast<ssize_t (*)(int, const msghdr*, int)>(::dlsym(RTLD_NEXT, "sendmsg"));
    const ssize_t n = real(fd, message, flags);
    if (n > 0) g_sent += n;
    return n;
}
extern "C" ssize_t sendfile(int out, int in, off_t* offset, size_t count) {
    static const auto real = reinterpret_cast<ssize_t (*)(int, int, off_t*, size_t)>(::dlsym(RTLD_NEXT, "sendfile"));
    const ssize_t n = real(out, in, offset, count);
    if (n > 0) g_sent += n;
    return n;
}

namespace {

double CpuMs() {
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    return usage.ru_utime.tv_sec * 1e3 + usage.ru_utime.tv_usec / 1e3 + usage.ru_stime.tv_sec * 1e3 +
           usage.ru_stime.tv_usec / 1e3;
}

double WallMs() {
    timespec now{};
    ::clock_gettime(CLOCK_REALTIME, &now);
    return now.tv_sec * 1e3 + now.tv_nsec / 1e6;
}

long long BytesWritten() { return g_sent; }

// Runs the event loop for `duration`, asleep while nothing happens.
void Sleep(std::chrono::milliseconds duration) {
    QEventLoop loop;
    QTimer::singleShot(duration, &loop, &QEventLoop::quit);
    loop.exec();
}

int Count(const std::string& text, const std::string& what) {
    int n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
}

}  // namespace

int main(int argc, char** argv) {
    bool direct = false, tunnelled = true, closeFetches = false;
    RelaySizing sizing;
    rlim_t sshdFiles = 0;
    std::vector<int> numbers;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--direct") direct = true;
        else if (a == "--no-tunnel") tunnelled = false;
        else if (a == "--close") closeFetches = true;
        else if (a == "--workers" && i + 1 < argc) sizing.workerProcesses = std::atoi(argv[++i]);
        else if (a == "--connections" && i + 1 < argc) sizing.workerConnections = std::atoi(argv[++i]);
        else if (a == "--rlimit" && i + 1 < argc) sizing.workerRlimitNofile = std::atoi(argv[++i]);
        else if (a == "--sshd-files" && i + 1 < argc) sshdFiles = static_cast<rlim_t>(std::atoll(argv[++i]));
        else numbers.push_back(std::atoi(argv[i]));
    }
    if (numbers.size() != 2) {
        std::fprintf(stderr, "usage: relay-bench [--direct] [--no-tunnel] [--workers W] [--connections C] "
                             "[--rlimit R] [--sshd-files F] VIEWERS SLIDES\n");
        return 2;
    }
    const int viewers = numbers[0], slides = numbers[1];
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    UseFastEventDispatcher();
    QCoreApplication app(argc, argv);
    RaiseFileLimit(6 * static_cast<rlim_t>(viewers) + 1000);

    TempDir dir;
    Presenter presenter;
    std::unique_ptr<SshServer> sshd;
    std::unique_ptr<RelayTunnel> tunnel;
    std::unique_ptr<Nginx> nginx;
    QStringList arguments;
    if (direct) {
        arguments = {"--port", QString::number(presenter.Port())};
    } else {
        if (!MakeCertificate(dir)) return 1;
        int upstream = presenter.Port();
        if (tunnelled) {
            HeldPort tunnelPort("127.0.0.1");
            upstream = tunnelPort.Port();
            sshd = std::make_unique<SshServer>(dir, upstream, sshdFiles);
            if (!sshd->Ready()) {
                std::fprintf(stderr, "sshd did not start: %s\n", sshd->Log().c_str());
                return 1;
            }
            RelayTunnelOptions options;
            options.extraArguments = sshd->ClientOptions();
            tunnel = std::make_unique<RelayTunnel>(RelayTarget{CurrentUser(), "127.0.0.1", sshd->Port()}, upstream,
                                                   options);
            tunnelPort.Release();
            tunnel->Start(presenter.Port());
            if (!PumpUntil([&] { return tunnel->GetState() == RelayTunnel::State::Connected; },
                           std::chrono::seconds(20))) {
                std::fprintf(stderr, "tunnel: %s\n", tunnel->LastError().c_str());
                return 1;
            }
        }
        HeldPort https("127.0.0.1"), http("127.0.0.1");
        const int httpsPort = https.Port();
        const std::string conf = WriteHostRelayConf(dir, upstream, httpsPort, http.Port(), sizing);
        https.Release();
        http.Release();
        nginx = std::make_unique<Nginx>(dir, conf);
        if (!PumpUntil([&] { return CanConnect(httpsPort); })) {
            std::fprintf(stderr, "nginx did not start: %s\n", nginx->ErrorLog().c_str());
            return 1;
        }
        arguments = {"--port", QString::number(httpsPort), "--tls", "--ca",
                     QString::fromStdString(dir.File("cert.pem")), "--servername", "localhost"};
    }
    if (closeFetches) arguments << "--close";
    NodeViewers room(arguments << "--viewers" << QString::number(viewers));
    const QJsonObject ready = room.Next(std::chrono::seconds(120));
    if (ready["ready"].toInt() != viewers) {
        std::fprintf(stderr, "the viewers did not all connect%s\n", nginx ? nginx->ErrorLog().c_str() : "");
        return 1;
    }
    Sleep(std::chrono::seconds(2));
    std::printf("%s, %d viewers%s\n", direct ? "direct" : tunnelled ? "relay (TLS) + tunnel" : "relay (TLS)", viewers,
                direct ? "" : (" workers " + std::to_string(sizing.workerProcesses) + " connections " +
                               std::to_string(sizing.workerConnections) + " rlimit " +
                               std::to_string(sizing.workerRlimitNofile) + " (0: shipped)").c_str());
    std::printf("slide  whole/viewers  errors  missing  stream-drops  fetched  p50 ms  p95 ms  p99 ms  last ms  "
                "presenter CPU ms  presenter bytes\n");
    int lost = 0;
    for (int n = 1; n <= slides; ++n) {
        const std::string picture = Picture(n);
        const std::string version = VersionOf(picture);
        const std::string hash =
            QCryptographicHash::hash(QByteArray::fromStdString(picture), QCryptographicHash::Sha256).toHex().toStdString();
        const double cpu = CpuMs();
        const long long bytes = BytesWritten();
        const double published = WallMs();
        presenter.Hub().Publish(picture);
        const QJsonObject got = room.Next(std::chrono::seconds(120));
        const double cpuUsed = CpuMs() - cpu;
        const long long sent = BytesWritten() - bytes;
        if (got["version"].toString().toStdString() != version) {
            std::printf("%5d  no viewer got it\n", n);
            lost += viewers;
            continue;
        }
        const int whole = got["bodies"].toObject()[QString::fromStdString(hash)].toInt();
        lost += viewers - whole;
        std::printf("%5d  %6d/%-6d  %6d  %7d  %12d  %7d  %6.0f  %6.0f  %6.0f  %7.0f  %16.1f  %15lld\n", n, whole, viewers,
                    got["errors"].toInt(), got["missing"].toInt(), got["streamErrors"].toInt(), presenter.Served(PictureAddress(version)),
                    got["p50"].toDouble() - published, got["p95"].toDouble() - published,
                    got["p99"].toDouble() - published, got["last"].toDouble() - published, cpuUsed, sent);
        if (got["errors"].toInt())
            std::printf("       errors: %s\n", QJsonDocument(got["errorKinds"].toObject()).toJson(QJsonDocument::Compact).constData());
        std::fflush(stdout);
        Sleep(std::chrono::seconds(1));
    }
    std::printf("pictures lost: %d of %d\n", lost, viewers * slides);
    if (nginx) {
        const std::string log = nginx->ErrorLog();
        std::printf("nginx: \"worker_connections are not enough\" %d times, \"Too many open files\" %d times\n",
                    Count(log, "worker_connections are not enough"), Count(log, "Too many open files"));
        const size_t first = log.find("[alert]") != std::string::npos ? log.find("[alert]") : log.find("[crit]");
        if (first != std::string::npos) std::printf("nginx's first alert: %s\n", log.substr(first, log.find('\n', first) - first).c_str());
    }
    return 0;
}

// Viewers beyond the room: the presenter's live viewer (in this process)
// reached by N viewers (Node.js, tests/relay/viewers.mjs) either directly,
// or through relay hosts on the shipped configuration (nginx with its
// pub/sub module and Redis, deploy/relay-host/nginx.conf: the presenter
// publishes each notice once through its SSH connection), or through one
// relay host on the configuration before that
// (bench/relay/nginx-streams-through-tunnel.conf: every viewer's event
// stream through nginx and the tunnel to the presenter). OpenSSH's server on
// loopback stands for the relay host's; the presenter's tunnel is the
// program's (RelayTunnel, the real ssh). Per slide change: publish to picture
// received at every viewer (and the notice told to every viewer), pictures
// lost, the presenter's CPU time and the
// bytes it sent, and the relay hosts' CPU time; and the relay hosts' memory
// with the viewers connected against without them.
//
//   relay-bench [--direct | --streams-through-tunnel | --relays K] [--workers W]
//               [--connections C] [--rlimit R] [--close] VIEWERS SLIDES
//
// Default: one relay host (--relays 1). Viewers are spread evenly over the
// relay hosts, in one Node.js process per 8,000 viewers (two files each),
// so the harness's own share of the presenter's process (reading one
// result line per process) is the same whatever the number of hosts.
// --workers/--connections/--rlimit override worker_processes,
// worker_connections and worker_rlimit_nofile of the relay configuration.
// --close: each picture on a new connection (viewers keep one open between
// pictures otherwise).
#include <QCoreApplication>
#include <QCryptographicHash>
#include <QEventLoop>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTimer>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <dirent.h>
#include <dlfcn.h>
#include <fstream>
#include <map>
#include <sstream>
#include <sys/resource.h>
#include <sys/sendfile.h>
#include <sys/socket.h>

#include "Application.h"
#include "LiveProtocol.h"
#include "RelayFixtures.h"
#include "RelayTunnel.h"

std::atomic<long long> g_sent{0};  // bytes the presenter's sockets took, counted below

// The presenter's socket layer sends with sendmsg() and sendfile(), its
// publisher with send(); these definitions in the executable stand in front
// of the C library's and count what the kernel took.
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
extern "C" ssize_t send(int fd, const void* bytes, size_t count, int flags) {
    static const auto real = reinterpret_cast<ssize_t (*)(int, const void*, size_t, int)>(::dlsym(RTLD_NEXT, "send"));
    const ssize_t n = real(fd, bytes, count, flags);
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

// A process and everything below it: CPU time (user + system, ms) and
// proportional memory (PSS, KB: shared pages split among their users).
struct Usage {
    double cpuMs = 0;
    long long pssKb = 0;
    int processes = 0;
};

std::map<pid_t, pid_t> Parents() {
    std::map<pid_t, pid_t> parents;
    DIR* proc = ::opendir("/proc");
    for (dirent* entry; proc && (entry = ::readdir(proc));) {
        const pid_t pid = std::atoi(entry->d_name);
        if (pid <= 0) continue;
        std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
        std::string line;
        std::getline(stat, line);
        const size_t close = line.rfind(')');
        if (close == std::string::npos) continue;
        std::istringstream rest(line.substr(close + 2));
        char state;
        pid_t parent;
        rest >> state >> parent;
        parents[pid] = parent;
    }
    if (proc) ::closedir(proc);
    return parents;
}

Usage TreeUsage(pid_t root) {
    Usage usage;
    if (root <= 0) return usage;
    const std::map<pid_t, pid_t> parents = Parents();
    std::vector<pid_t> tree = {root};
    for (size_t i = 0; i < tree.size(); ++i)
        for (const auto& [pid, parent] : parents)
            if (parent == tree[i]) tree.push_back(pid);
    const double tick = 1000.0 / static_cast<double>(::sysconf(_SC_CLK_TCK));
    for (const pid_t pid : tree) {
        std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
        std::string line;
        std::getline(stat, line);
        const size_t close = line.rfind(')');
        if (close == std::string::npos) continue;
        std::istringstream rest(line.substr(close + 2));
        std::string field;
        // Fields 3.. after the name: utime and stime are the 14th and 15th.
        std::vector<std::string> fields;
        while (rest >> field) fields.push_back(field);
        if (fields.size() > 12) usage.cpuMs += (std::atof(fields[11].c_str()) + std::atof(fields[12].c_str())) * tick;
        std::ifstream rollup("/proc/" + std::to_string(pid) + "/smaps_rollup");
        for (std::string entry; std::getline(rollup, entry);)
            if (entry.starts_with("Pss:")) usage.pssKb += std::atoll(entry.c_str() + 4);
        ++usage.processes;
    }
    return usage;
}

// Redis's own counters: commands processed, bytes read and written.
struct RedisCounters {
    long long commands = 0, in = 0, out = 0;
};

RedisCounters ReadRedisCounters(RedisServer& redis) {
    RedisCounters counters;
    std::istringstream info(redis.Info("stats"));
    for (std::string line; std::getline(info, line);) {
        const auto value = [&](const char* name) {
            return line.starts_with(name) ? std::atoll(line.c_str() + std::strlen(name)) : -1;
        };
        if (long long v = value("total_commands_processed:"); v >= 0) counters.commands = v;
        if (long long v = value("total_net_input_bytes:"); v >= 0) counters.in = v;
        if (long long v = value("total_net_output_bytes:"); v >= 0) counters.out = v;
    }
    return counters;
}

// The old relay host configuration, with this run's ports and files.
std::string WriteStreamsThroughTunnelConf(const TempDir& dir, const TempDir& certs, int upstream, int https, int http,
                                          const RelaySizing& sizing) {
    const std::string t = dir.Path();
    std::string conf = ReadFileBytes(KELVANE_RELAY_OLD_HOST_CONF);
    conf = Replace(conf, "pid /run/nginx.pid;", "pid " + t + "nginx.pid;");
    conf = Replace(conf, "error_log /var/log/nginx/error.log;", "error_log " + t + "error.log warn;");
    conf = Replace(conf, "http {\n", "http {\n" + NginxTempPaths(t));
    conf = Replace(conf, "/var/cache/nginx/kelvane", t + "cache");
    conf = Replace(conf, "server 127.0.0.1:8737 ", "server 127.0.0.1:" + std::to_string(upstream) + " ");
    conf = Replace(conf, "listen 80;", "listen 127.0.0.1:" + std::to_string(http) + ";");
    conf = Replace(conf, "listen [::]:80;", "");
    conf = Replace(conf, "listen 443 ssl http2 backlog=4096;",
                   "listen 127.0.0.1:" + std::to_string(https) + " ssl http2 backlog=4096;");
    conf = Replace(conf, "listen [::]:443 ssl http2 backlog=4096;", "");
    conf = Replace(conf, "/etc/letsencrypt/live/relay.example.org/fullchain.pem", certs.File("cert.pem"));
    conf = Replace(conf, "/etc/letsencrypt/live/relay.example.org/privkey.pem", certs.File("key.pem"));
    conf = Replace(conf, "root /var/www/html;", "root " + t + "www;");
    if (sizing.workerProcesses)
        conf = Replace(conf, "worker_processes auto;", "worker_processes " + std::to_string(sizing.workerProcesses) + ";");
    rlimit limit{};
    ::getrlimit(RLIMIT_NOFILE, &limit);
    const int most = static_cast<int>(std::min<rlim_t>(limit.rlim_max, 1 << 20));
    const auto setDirective = [&](const std::string& line, int value) {
        const size_t at = conf.find("\n" + line);
        conf.replace(at + 1, conf.find(';', at) - at - 1, line + std::to_string(value));
    };
    setDirective("    worker_connections ", std::min(sizing.workerConnections ? sizing.workerConnections : 10000, most - 1000));
    setDirective("worker_rlimit_nofile ", std::min(sizing.workerRlimitNofile ? sizing.workerRlimitNofile : 12000, most));
    dir.Write("nginx.conf", conf);
    return dir.File("nginx.conf");
}

// The streams-through-the-tunnel relay: sshd, the tunnel, one nginx.
struct OldRelay {
    TempDir certs, sshDir, dir;
    std::unique_ptr<SshServer> sshd;
    std::unique_ptr<RelayTunnel> tunnel;
    std::unique_ptr<Nginx> nginx;
    int https = 0;
    std::string error;

    OldRelay(Presenter& presenter, const RelaySizing& sizing) {
        if (!MakeCertificate(certs)) {
            error = "no certificate";
            return;
        }
        HeldPort tunnelPort("127.0.0.1"), httpsPort("127.0.0.1"), httpPort("127.0.0.1");
        sshd = std::make_unique<SshServer>(sshDir, tunnelPort.Port());
        if (!sshd->Ready()) {
            error = "sshd: " + sshd->Log();
            return;
        }
        RelayTunnelOptions options;
        options.extraArguments = sshd->ClientOptions();
        tunnel = std::make_unique<RelayTunnel>(RelayTarget{CurrentUser(), "127.0.0.1", sshd->Port()}, tunnelPort.Port(),
                                               options);
        tunnelPort.Release();
        tunnel->Start(presenter.Port());
        if (!PumpUntil([&] { return tunnel->GetState() == RelayTunnel::State::Connected; }, std::chrono::seconds(20))) {
            error = "tunnel: " + tunnel->LastError();
            return;
        }
        https = httpsPort.Port();
        const std::string conf = WriteStreamsThroughTunnelConf(dir, certs, tunnelPort.Port(), https, httpPort.Port(), sizing);
        httpsPort.Release();
        httpPort.Release();
        nginx = std::make_unique<Nginx>(dir, conf);
        if (!PumpUntil([&] { return CanConnect(https); })) error = "nginx: " + nginx->ErrorLog();
    }
};

}  // namespace

int main(int argc, char** argv) {
    bool direct = false, old = false, closeFetches = false;
    int hosts = 1;
    RelaySizing sizing;
    std::vector<int> numbers;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--direct") direct = true;
        else if (a == "--streams-through-tunnel") old = true;
        else if (a == "--close") closeFetches = true;
        else if (a == "--relays" && i + 1 < argc) hosts = std::max(1, std::atoi(argv[++i]));
        else if (a == "--workers" && i + 1 < argc) sizing.workerProcesses = std::atoi(argv[++i]);
        else if (a == "--connections" && i + 1 < argc) sizing.workerConnections = std::atoi(argv[++i]);
        else if (a == "--rlimit" && i + 1 < argc) sizing.workerRlimitNofile = std::atoi(argv[++i]);
        else numbers.push_back(std::atoi(argv[i]));
    }
    if (numbers.size() != 2) {
        std::fprintf(stderr, "usage: relay-bench [--direct | --streams-through-tunnel | --relays K] [--workers W] "
                             "[--connections C] [--rlimit R] [--close] VIEWERS SLIDES\n");
        return 2;
    }
    const int viewers = numbers[0], slides = numbers[1];
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    UseFastEventDispatcher();
    QCoreApplication app(argc, argv);
    RaiseFileLimit(1 << 20);

    Presenter presenter;
    std::unique_ptr<RelaySite> site;
    std::unique_ptr<OldRelay> oldRelay;
    // The viewers' processes: their arguments and how many each holds.
    std::vector<std::pair<QStringList, int>> rooms;
    std::vector<pid_t> relayRoots;  // the relay hosts' processes (nginx; sshd for the old tunnel's streams)
    std::string what;
    const auto split = [&](const QStringList& arguments) {
        const int count = (viewers + 7999) / 8000;
        for (int r = 0; r < count; ++r) rooms.push_back({arguments, viewers / count + (r < viewers % count ? 1 : 0)});
    };
    if (direct) {
        what = "direct";
        split({"--port", QString::number(presenter.Port())});
    } else if (old) {
        what = "relay (TLS), streams through the tunnel";
        oldRelay = std::make_unique<OldRelay>(presenter, sizing);
        if (!oldRelay->error.empty()) {
            std::fprintf(stderr, "%s\n", oldRelay->error.c_str());
            return 1;
        }
        split({"--port", QString::number(oldRelay->https), "--tls", "--ca",
               QString::fromStdString(oldRelay->certs.File("cert.pem")), "--servername", "localhost"});
        relayRoots = {static_cast<pid_t>(oldRelay->nginx->Pid())};
    } else {
        what = std::to_string(hosts) + " relay host" + (hosts > 1 ? "s" : "") + " (TLS), notices fanned out";
        site = std::make_unique<RelaySite>(presenter, RelaySite::Options{hosts, sizing, false, std::chrono::seconds(15)});
        if (!site->Ready()) {
            std::fprintf(stderr, "%s\n", site->Error().c_str());
            return 1;
        }
        QStringList ports;
        for (int h = 0; h < hosts; ++h) {
            ports << QString::number(site->Ports(h).https);
            relayRoots.push_back(static_cast<pid_t>(site->Relay(h).Pid()));
        }
        split({"--port", ports.join(','), "--tls", "--ca", QString::fromStdString(site->Certificates().File("cert.pem")),
               "--servername", "localhost"});
    }
    const auto relayUsage = [&] {
        Usage total;
        for (const pid_t root : relayRoots) {
            const Usage u = TreeUsage(root);
            total.cpuMs += u.cpuMs;
            total.pssKb += u.pssKb;
            total.processes += u.processes;
        }
        // The relay host's sshd holds each stream of the old configuration.
        if (oldRelay) {
            const Usage s = TreeUsage(static_cast<pid_t>(oldRelay->sshd->Pid()));
            total.cpuMs += s.cpuMs;
            total.pssKb += s.pssKb;
            total.processes += s.processes;
        }
        return total;
    };
    Sleep(std::chrono::seconds(1));
    const Usage idle = relayUsage();

    std::vector<std::unique_ptr<NodeViewers>> room;
    for (auto& [arguments, count] : rooms) {
        QStringList a = arguments;
        if (closeFetches) a << "--close";
        room.push_back(std::make_unique<NodeViewers>(a << "--viewers" << QString::number(count)));
    }
    for (size_t r = 0; r < room.size(); ++r) {
        const QJsonObject ready = room[r]->Next(std::chrono::seconds(180));
        if (ready["ready"].toInt() != rooms[r].second) {
            std::fprintf(stderr, "the viewers did not all connect\n");
            return 1;
        }
    }
    Sleep(std::chrono::seconds(2));
    const Usage connected = relayUsage();
    std::printf("%s, %d viewers, workers %d connections %d rlimit %d (0: shipped)\n", what.c_str(), viewers,
                sizing.workerProcesses, sizing.workerConnections, sizing.workerRlimitNofile);
    if (!direct)
        std::printf("relay hosts' memory (PSS of nginx%s, %d processes): idle %lld KB, %d viewers connected %lld KB: "
                    "%.1f KB per viewer\n",
                    old ? " and the tunnel's sshd" : "", connected.processes, idle.pssKb, viewers, connected.pssKb,
                    static_cast<double>(connected.pssKb - idle.pssKb) / viewers);
    // What asking Redis for its counters costs itself, taken off below; and
    // what Redis does in two seconds without a notice (the relays' own
    // keepalives and counts), to read the slides' lines against.
    RedisCounters asking;
    if (site) {
        const RedisCounters a = ReadRedisCounters(site->Redis()), b = ReadRedisCounters(site->Redis());
        asking = {b.commands - a.commands, b.in - a.in, b.out - a.out};
        const RedisCounters before = ReadRedisCounters(site->Redis());
        Sleep(std::chrono::seconds(2));
        const RedisCounters after = ReadRedisCounters(site->Redis());
        std::printf("redis without notices, per 2 s: %lld commands, %lld bytes in, %lld bytes out\n",
                    after.commands - before.commands - asking.commands, after.in - before.in - asking.in,
                    after.out - before.out - asking.out);
    }
    std::printf("slide  whole/viewers  errors  missing  stream-drops  fetched  told p50  told last  p50 ms  p95 ms  "
                "p99 ms  last ms  presenter CPU ms  presenter bytes  relay CPU ms%s\n",
                site ? "  redis commands  redis bytes in  redis bytes out" : "");
    int lost = 0;
    for (int n = 1; n <= slides; ++n) {
        const std::string picture = Picture(n);
        const std::string version = VersionOf(picture);
        const QString hash = QString::fromLatin1(
            QCryptographicHash::hash(QByteArray::fromStdString(picture), QCryptographicHash::Sha256).toHex());
        const double relayCpu = relayUsage().cpuMs;
        const RedisCounters redisBefore = site ? ReadRedisCounters(site->Redis()) : RedisCounters{};
        const double cpu = CpuMs();
        const long long bytes = g_sent;
        const double published = WallMs();
        presenter.Hub().Publish(picture);
        std::vector<double> times;  // per room: p50, p95, p99, last
        int whole = 0, errors = 0, missing = 0, drops = 0;
        bool told = true;
        std::vector<QJsonObject> results;
        for (auto& r : room) {
            const QJsonObject got = r->Next(std::chrono::seconds(120));
            if (got["version"].toString().toStdString() != version) told = false;
            whole += got["bodies"].toObject()[hash].toInt();
            errors += got["errors"].toInt();
            missing += got["missing"].toInt();
            drops += got["streamErrors"].toInt();
            results.push_back(got);
        }
        const double cpuUsed = CpuMs() - cpu;
        const long long sent = g_sent - bytes;
        Sleep(std::chrono::milliseconds(300));  // the relay's last writes
        const double relayUsed = relayUsage().cpuMs - relayCpu;
        const RedisCounters redisAfter = site ? ReadRedisCounters(site->Redis()) : RedisCounters{};
        if (!told) {
            std::printf("%5d  not every room got it\n", n);
            lost += viewers - whole;
            continue;
        }
        // Percentiles: the worst room's (one room up to 8,000 viewers).
        double p50 = 0, p95 = 0, p99 = 0, last = 0, toldP50 = 0, toldLast = 0;
        for (const QJsonObject& got : results) {
            toldP50 = std::max(toldP50, got["toldP50"].toDouble() - published);
            toldLast = std::max(toldLast, got["toldLast"].toDouble() - published);
            p50 = std::max(p50, got["p50"].toDouble() - published);
            p95 = std::max(p95, got["p95"].toDouble() - published);
            p99 = std::max(p99, got["p99"].toDouble() - published);
            last = std::max(last, got["last"].toDouble() - published);
        }
        lost += viewers - whole;
        std::printf("%5d  %6d/%-6d  %6d  %7d  %12d  %7d  %8.0f  %9.0f  %6.0f  %6.0f  %6.0f  %7.0f  %16.1f  %15lld  %12.0f",
                    n, whole, viewers, errors, missing, drops, presenter.Served(PictureAddress(version)), toldP50,
                    toldLast, p50, p95, p99, last, cpuUsed, sent, relayUsed);
        if (site)
            std::printf("  %14lld  %14lld  %15lld", redisAfter.commands - redisBefore.commands - asking.commands,
                        redisAfter.in - redisBefore.in - asking.in, redisAfter.out - redisBefore.out - asking.out);
        std::printf("\n");
        for (const QJsonObject& got : results)
            if (got["errors"].toInt())
                std::printf("       errors: %s\n",
                            QJsonDocument(got["errorKinds"].toObject()).toJson(QJsonDocument::Compact).constData());
        std::fflush(stdout);
        Sleep(std::chrono::seconds(1));
    }
    std::printf("pictures lost: %d of %d\n", lost, viewers * slides);
    if (site) std::printf("notices published: %llu (requests %llu)\n",
                          static_cast<unsigned long long>(site->Publisher().Published()),
                          static_cast<unsigned long long>(site->Publisher().Requests()));
    std::vector<Nginx*> relays;
    if (oldRelay) relays.push_back(oldRelay->nginx.get());
    for (int h = 0; site && h < site->Hosts(); ++h) relays.push_back(&site->Relay(h));
    for (Nginx* relay : relays) {
        const std::string log = relay->ErrorLog();
        std::printf("nginx: \"worker_connections are not enough\" %d times, \"Too many open files\" %d times, "
                    "\"exited on signal\" %d times\n",
                    Count(log, "worker_connections are not enough"), Count(log, "Too many open files"),
                    Count(log, "exited on signal"));
    }
    return 0;
}

#pragma once
// What the relay's tests and benchmarks share: the presenter's live viewer
// on loopback, OpenSSH's server with keys made for the run, nginx started on
// a shipped configuration written into a temporary folder, a self-signed
// certificate, many viewers in a Node.js process, the raised file limit
// thousands of viewers need, and test pictures.
#include <QEventLoop>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QStringList>
#include <QTimer>
#include <functional>
#include <map>
#include <csignal>
#include <pwd.h>
#include <sys/prctl.h>
#include <stdexcept>
#include <string>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "HttpSrv.h"
#include "LiveHub.h"
#include "RawClient.h"
#include "RelayPublisher.h"
#include "RelayTunnel.h"
#include "TestSupport.h"

// Puts `to` in place of the one `from` in `text`; throws when the shipped
// file no longer holds `from`.
inline std::string Replace(std::string text, const std::string& from, const std::string& to) {
    const size_t at = text.find(from);
    if (at == std::string::npos) throw std::runtime_error("the configuration no longer holds \"" + from + "\"");
    text.replace(at, from.size(), to);
    return text;
}

// Makes a child started by `process` end when this process dies, so a
// crashed test or an interrupted benchmark leaves no server behind.
inline void EndWithThisProcess(QProcess& process, rlim_t files = 0) {
    process.setChildProcessModifier([files] {
        ::prctl(PR_SET_PDEATHSIG, SIGTERM);
        if (files) {
            const rlimit limit{files, files};
            ::setrlimit(RLIMIT_NOFILE, &limit);
        }
    });
}

// Runs a program to its end; true when it succeeded.
inline bool Run(const QString& program, const QStringList& arguments) {
    QProcess process;
    process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    process.setStandardOutputFile(QProcess::nullDevice());
    process.start(program, arguments);
    return process.waitForFinished(30000) && process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
}

// Lets this process (and what it starts) hold up to `files` descriptors, or
// as many as the hard limit allows; returns the soft limit now.
inline rlim_t RaiseFileLimit(rlim_t files) {
    rlimit limit{};
    ::getrlimit(RLIMIT_NOFILE, &limit);
    if (limit.rlim_cur < files) {
        limit.rlim_cur = std::min(files, limit.rlim_max);
        ::setrlimit(RLIMIT_NOFILE, &limit);
    }
    ::getrlimit(RLIMIT_NOFILE, &limit);
    return limit.rlim_cur;
}

inline std::string CurrentUser() {
    const passwd* entry = ::getpwuid(::getuid());
    return entry ? entry->pw_name : "";
}

// An ed25519 key pair made for the run: File(name) and File(name + ".pub").
inline bool MakeKey(const TempDir& dir, const std::string& name) {
    return Run("ssh-keygen", {"-q", "-t", "ed25519", "-N", "", "-C", "kelvane-test", "-f",
                              QString::fromStdString(dir.File(name))});
}

// OpenSSH's server on 127.0.0.1 with its own host key, accepting the client
// key "client" for the user running the test, and the shipped relay host
// rules for that user (deploy/relay-host/sshd-kelvane.conf) with the tunnel
// port and the publishing port given.
class SshServer {
public:
    // `files`: the file limit sshd runs with (0: this process's).
    // `publishPort`: the relay's publishing port (0: the shipped 8738).
    SshServer(const TempDir& dir, int tunnelPort, rlim_t files = 0, int publishPort = 0)
        : SshServer(dir, [=](std::string rules) {
              rules = Replace(rules, "Match User kelvane\n", "Match User " + CurrentUser() + "\n");
              rules = Replace(rules, "PermitListen 127.0.0.1:8737", "PermitListen 127.0.0.1:" + std::to_string(tunnelPort));
              if (publishPort)
                  rules = Replace(rules, "PermitOpen 127.0.0.1:8738", "PermitOpen 127.0.0.1:" + std::to_string(publishPort));
              return rules;
          }, files) {}
    // The shipped rules as `adapt` makes them: which block is the user's, with
    // which ports.
    SshServer(const TempDir& dir, const std::function<std::string(std::string)>& adapt, rlim_t files = 0) : dir_(dir) {
        if (!MakeKey(dir, "host") || !MakeKey(dir, "client") || !MakeKey(dir, "stranger")) return;
        WriteFileBytes(dir.File("authorized_keys"), ReadFileBytes(dir.File("client.pub")));
        dir.Write("rules.conf", adapt(ReadFileBytes(KELVANE_RELAY_SSHD_CONF)));
        HeldPort port("127.0.0.1");
        port_ = port.Port();
        dir.Write("sshd_config", "Port " + std::to_string(port_) + "\nListenAddress 127.0.0.1\nHostKey " +
                                     dir.File("host") + "\nAuthorizedKeysFile " + dir.File("authorized_keys") +
                                     "\nPidFile " + dir.File("sshd.pid") +
                                     "\nStrictModes no\nUsePAM no\nPasswordAuthentication no\n"
                                     "KbdInteractiveAuthentication no\nPermitRootLogin prohibit-password\n"
                                     "Include " + dir.File("rules.conf") + "\n");
        dir.Write("known_hosts", "[127.0.0.1]:" + std::to_string(port_) + " " + ReadFileBytes(dir.File("host.pub")));
        dir.Write("empty_known_hosts", "");
        // As root, sshd wants its privilege separation folder.
        if (::geteuid() == 0) ::mkdir("/run/sshd", 0755);
        sshd_.setProcessChannelMode(QProcess::ForwardedChannels);
        EndWithThisProcess(sshd_, files);
        // -D: stays in the foreground as our child; -E: its log in the folder.
        sshd_.start("/usr/sbin/sshd", {"-D", "-E", QString::fromStdString(dir.File("sshd.log")), "-f",
                                       QString::fromStdString(dir.File("sshd_config"))});
        if (!sshd_.waitForStarted()) return;
        port.Release();
        ready_ = PumpUntil([&] { return CanConnect(port_); }, std::chrono::seconds(10));
    }
    ~SshServer() {
        if (sshd_.state() == QProcess::NotRunning) return;
        sshd_.terminate();
        if (!sshd_.waitForFinished(5000)) sshd_.kill();
        sshd_.waitForFinished();
    }
    bool Ready() const { return ready_; }
    qint64 Pid() const { return sshd_.processId(); }
    std::string Log() const { return ReadFileBytes(dir_.File("sshd.log")); }
    int Port() const { return port_; }
    // ssh's arguments for this server beyond the tunnel's own: no user
    // configuration, the given key only, the given known hosts file only.
    std::vector<std::string> ClientOptions(const std::string& key = "client",
                                           const std::string& knownHosts = "known_hosts") const {
        return {"-F", "none", "-i", dir_.File(key), "-o", "IdentitiesOnly=yes", "-o",
                "UserKnownHostsFile=" + dir_.File(knownHosts), "-o", "GlobalKnownHostsFile=/dev/null"};
    }

private:
    const TempDir& dir_;
    QProcess sshd_;
    int port_ = 0;
    bool ready_ = false;
};

// nginx on a main configuration file `conf` (in `dir`), in the foreground:
// its master process is this process's child, ended by its process id
// (QProcess's) when the object goes, or when this process dies.
class Nginx {
public:
    Nginx(const TempDir& dir, const std::string& conf) : dir_(dir), conf_(conf) {
        ::chmod(dir.Path().c_str(), 0777);  // nginx's workers run as an unprivileged user
        nginx_.setProcessChannelMode(QProcess::ForwardedChannels);
        EndWithThisProcess(nginx_);
        Start();
    }
    ~Nginx() { Stop(); }
    // Ends nginx (its workers with it) and starts it again on the same file.
    void Restart() {
        Stop();
        Start();
    }
    qint64 Pid() const { return nginx_.processId(); }
    std::string ErrorLog() const { return ReadFileBytes(dir_.File("error.log")); }

private:
    void Start() {
        nginx_.start("nginx", {"-p", QString::fromStdString(dir_.Path()), "-c", QString::fromStdString(conf_), "-g",
                               "daemon off;"});
        nginx_.waitForStarted();
    }
    void Stop() {
        if (nginx_.state() == QProcess::NotRunning) return;
        nginx_.terminate();
        if (!nginx_.waitForFinished(10000)) nginx_.kill();
        nginx_.waitForFinished();
    }
    const TempDir& dir_;
    const std::string conf_;
    QProcess nginx_;
};

// Redis on 127.0.0.1 at a port of its own, keeping nothing on disk, in the
// foreground as this process's child: stopped by its process id
// (QProcess's) when the object goes, or when this process dies.
class RedisServer {
public:
    explicit RedisServer(const TempDir& dir) : dir_(dir) {
        HeldPort port("127.0.0.1");
        port_ = port.Port();
        redis_.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        redis_.setStandardOutputFile(QString::fromStdString(dir.File("redis.log")), QIODevice::Append);
        EndWithThisProcess(redis_);
        port.Release();
        Start();
    }
    ~RedisServer() { Stop(); }
    int Port() const { return port_; }
    bool Ready() const { return ready_; }
    qint64 Pid() const { return redis_.processId(); }
    // Ends Redis (everything it held is gone) and starts it again.
    void Restart() {
        Stop();
        Start();
    }
    // "redis-cli INFO section" as the server answers it; empty when it did not.
    std::string Info(const std::string& section) const {
        QProcess cli;
        cli.start("redis-cli", {"-h", "127.0.0.1", "-p", QString::number(port_), "INFO",
                                QString::fromStdString(section)});
        if (!cli.waitForFinished(10000)) return {};
        return cli.readAllStandardOutput().toStdString();
    }

private:
    void Start() {
        redis_.start("redis-server", {"--port", QString::number(port_), "--bind", "127.0.0.1", "--save", "",
                                      "--appendonly", "no", "--daemonize", "no",
                                      "--dir", QString::fromStdString(dir_.Path())});
        ready_ = redis_.waitForStarted() && PumpUntil([&] { return CanConnect(port_); }, std::chrono::seconds(10));
    }
    void Stop() {
        if (redis_.state() == QProcess::NotRunning) return;
        redis_.terminate();
        if (!redis_.waitForFinished(10000)) redis_.kill();
        redis_.waitForFinished();
    }
    const TempDir& dir_;
    int port_ = 0;
    bool ready_ = false;
    QProcess redis_;
};

// The temporary files of nginx's http block kept in `dir`.
inline std::string NginxTempPaths(const std::string& dir) {
    return "  client_body_temp_path " + dir + "body;\n  proxy_temp_path " + dir + "proxy;\n  fastcgi_temp_path " +
           dir + "fastcgi;\n  uwsgi_temp_path " + dir + "uwsgi;\n  scgi_temp_path " + dir + "scgi;\n";
}

// deploy/nginx-relay.conf (plain HTTP, for a relay in the room) in front of
// 127.0.0.1:upstreamPort, listening on 127.0.0.1:port.
inline std::string WritePlainRelayConf(const TempDir& dir, int upstreamPort, int port) {
    std::string conf = ReadFileBytes(KELVANE_RELAY_CONF);
    conf = Replace(conf, "/var/cache/nginx/kelvane", dir.File("cache"));
    conf = Replace(conf, "server 192.0.2.10:8080;", "server 127.0.0.1:" + std::to_string(upstreamPort) + ";");
    conf = Replace(conf, "listen 80;", "listen 127.0.0.1:" + std::to_string(port) + ";");
    dir.Write("relay.conf", conf);
    const std::string t = dir.Path();
    dir.Write("nginx.conf", "worker_processes 1;\nerror_log " + t + "error.log;\npid " + t + "nginx.pid;\n"
                            "events { worker_connections 4096; }\n"
                            "http {\n  access_log off;\n" + NginxTempPaths(t) + "  include " + t + "relay.conf;\n}\n");
    return dir.File("nginx.conf");
}

inline std::string Picture(int n) {
    // Distinct bytes for each slide, large enough to take several packets.
    std::string bytes(40000 + n * 1000, static_cast<char>('A' + n % 26));
    bytes[0] = static_cast<char>(0xFF);
    bytes[1] = static_cast<char>(0xD8);
    bytes[2] = static_cast<char>(n & 0xFF);
    bytes[3] = static_cast<char>(n >> 8);
    return bytes;
}

// The presenter's live viewer on 127.0.0.1 (an ephemeral port), counting
// the requests it serves by path. Everything comes from 127.0.0.1 (the relay
// or the tunnel), so that address is exempt from the per-address limits.
class Presenter {
public:
    Presenter() : server_(nullptr), hub_(nullptr) {
        server_.SetAddr("127.0.0.1");
        server_.SetPort("0");
        server_.SetExemptAddresses({"127.0.0.1"});
        server_.OnGetDocument = [this](TObject*, THttpConnection* c, THttpGetFlag& flags) {
            ++served_[c->Path];
            if (!hub_.Answer(c, flags, true)) flags = gfNotFound;
        };
        server_.Start();
    }
    ~Presenter() { server_.Stop(); }
    int Port() const { return server_.BoundPort(); }
    LiveHub& Hub() { return hub_; }
    int Served(const std::string& path) { return served_[path]; }
    THttpServer& Server() { return server_; }

private:
    THttpServer server_;
    LiveHub hub_;
    std::map<std::string, int> served_;
};

// A self-signed certificate for "localhost" and 127.0.0.1: cert.pem and
// key.pem in `dir`.
inline bool MakeCertificate(const TempDir& dir) {
    return Run("openssl", {"req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes",
                           "-keyout", QString::fromStdString(dir.File("key.pem")), "-out",
                           QString::fromStdString(dir.File("cert.pem")), "-days", "2", "-subj", "/CN=localhost",
                           "-addext", "subjectAltName=DNS:localhost,IP:127.0.0.1"});
}

// The sizing lines of the relay host's configuration; zero keeps the
// shipped value.
struct RelaySizing {
    int workerProcesses = 0;
    int workerConnections = 0;
    int workerRlimitNofile = 0;
};

// Where one relay host of the test listens and what it reaches: the ports
// the shipped file names, each put in on 127.0.0.1.
struct RelayHostPorts {
    int upstream = 0;  // the presenter: the tunnel's end, or the first host's parent port
    int https = 0;     // the viewers' HTTPS
    int http = 0;      // plain HTTP: the redirect
    int publish = 0;   // the publishing address
    int parent = 0;    // the cached addresses for the further hosts
    int redis = 0;
};

// Ports for a relay host, each held until Release() (the host then binds them).
class HeldRelayPorts {
public:
    HeldRelayPorts() {
        ports_.https = https_.Port();
        ports_.http = http_.Port();
        ports_.publish = publish_.Port();
        ports_.parent = parent_.Port();
    }
    RelayHostPorts Ports(int upstream, int redis) const {
        RelayHostPorts ports = ports_;
        ports.upstream = upstream;
        ports.redis = redis;
        return ports;
    }
    void Release() {
        https_.Release();
        http_.Release();
        publish_.Release();
        parent_.Release();
    }

private:
    HeldPort https_{"127.0.0.1"}, http_{"127.0.0.1"}, publish_{"127.0.0.1"}, parent_{"127.0.0.1"};
    RelayHostPorts ports_;
};

// deploy/relay-host/nginx.conf with the ports of `ports` on 127.0.0.1, the
// certificate from MakeCertificate (certificate and key may lie in another
// folder: `certDir`) and its files in `dir`. With `logs`, the requests to
// the parent port go to parent.log ("PATH STATUS" per line) and those to the
// publishing address to publish.log ("METHOD STATUS EVENT"), so a test can
// count what the further hosts fetched and what the presenter published.
inline std::string WriteHostRelayConf(const TempDir& dir, const RelayHostPorts& ports, const RelaySizing& sizing = {},
                                      const TempDir* certDir = nullptr, bool logs = false) {
    const std::string t = dir.Path();
    const std::string certs = certDir ? certDir->Path() : t;
    const auto on = [](int port) { return "127.0.0.1:" + std::to_string(port); };
    std::string conf = ReadFileBytes(KELVANE_RELAY_HOST_CONF);
    conf = Replace(conf, "pid /run/nginx.pid;", "pid " + t + "nginx.pid;");
    // warn: nginx tells when it closes idle connections for want of free ones.
    conf = Replace(conf, "error_log /var/log/nginx/error.log;", "error_log " + t + "error.log warn;");
    conf = Replace(conf, "http {\n", "http {\n" + NginxTempPaths(t));
    conf = Replace(conf, "/var/cache/nginx/kelvane", t + "cache");
    conf = Replace(conf, "server 127.0.0.1:8737 ", "server " + on(ports.upstream) + " ");
    conf = Replace(conf, "redis://127.0.0.1:6379", "redis://" + on(ports.redis));
    conf = Replace(conf, "listen 127.0.0.1:8738;",
                   "listen " + on(ports.publish) + ";" +
                       (logs ? "\n        access_log " + t + "publish.log kelvane_publish;" : std::string()));
    conf = Replace(conf, "listen 127.0.0.1:8739;",
                   "listen " + on(ports.parent) + ";" +
                       (logs ? "\n        access_log " + t + "parent.log kelvane_parent if=$kelvane_from_host;"
                             : std::string()));
    if (logs)
        conf = Replace(conf, "http {\n",
                       "http {\n  variables_hash_max_size 2048;\n  log_format kelvane_parent '$uri $status';\n"
                       "  log_format kelvane_publish '$request_method $status $http_x_eventsource_event';\n"
                       "  map $server_port $kelvane_from_host { " + std::to_string(ports.parent) + " 1; default 0; }\n");
    conf = Replace(conf, "listen 80;", "listen " + on(ports.http) + ";");
    conf = Replace(conf, "listen [::]:80;", "");
    conf = Replace(conf, "listen 443 ssl http2 backlog=4096;", "listen " + on(ports.https) + " ssl http2 backlog=4096;");
    conf = Replace(conf, "listen [::]:443 ssl http2 backlog=4096;", "");
    conf = Replace(conf, "/etc/letsencrypt/live/relay.example.org/fullchain.pem", certs + "cert.pem");
    conf = Replace(conf, "/etc/letsencrypt/live/relay.example.org/privkey.pem", certs + "key.pem");
    conf = Replace(conf, "root /var/www/html;", "root " + t + "www;");
    if (sizing.workerProcesses)
        conf = Replace(conf, "worker_processes auto;", "worker_processes " + std::to_string(sizing.workerProcesses) + ";");
    // The directive's own line, not a comment that names it.
    const auto setDirective = [&](const std::string& line, int value) {
        const size_t at = conf.find("\n" + line);
        if (at == std::string::npos) throw std::runtime_error("the configuration no longer holds " + line);
        conf.replace(at + 1, conf.find(';', at) - at - 1, line + std::to_string(value));
    };
    // This machine's processes may not raise their file limit past its hard
    // limit: the shipped values are lowered to it.
    rlimit limit{};
    ::getrlimit(RLIMIT_NOFILE, &limit);
    const int most = static_cast<int>(std::min<rlim_t>(limit.rlim_max, 1 << 20));
    setDirective("    worker_connections ", std::min(sizing.workerConnections ? sizing.workerConnections : 20000, most - 1000));
    setDirective("worker_rlimit_nofile ", std::min(sizing.workerRlimitNofile ? sizing.workerRlimitNofile : 24000, most));
    dir.Write("nginx.conf", conf);
    return dir.File("nginx.conf");
}

// The relay side of a talk on this machine, as the shipped files set it up:
// Redis; OpenSSH's server standing for the first relay host's, with the
// shipped rules; the presenter's tunnel to it (the program's RelayTunnel,
// the real ssh) carrying its publishing connection too; `hosts` relay
// hosts, nginx on the shipped configuration each (the first reaching the
// presenter through the tunnel, the others through the first); and the
// presenter's publisher wired to its hub as the program wires it. Every
// process is a child of this one, ended by its process id when the object
// goes (and by the kernel when this process dies).
class RelaySite {
public:
    struct Options {
        int hosts = 1;
        RelaySizing sizing;
        bool logs = false;  // see WriteHostRelayConf
        std::chrono::milliseconds checkInterval{500};
    };

    RelaySite(Presenter& presenter, Options options) : presenter_(presenter) { Build(options); }
    ~RelaySite() {
        presenter_.Hub().OnNotice = nullptr;
        publisher_.reset();
        while (!relays_.empty()) relays_.pop_back();
        tunnel_.reset();
        sshd_.reset();
        redis_.reset();
    }
    bool Ready() const { return ready_; }
    const std::string& Error() const { return error_; }
    int Hosts() const { return static_cast<int>(ports_.size()); }
    const RelayHostPorts& Ports(int host) const { return ports_[host]; }
    Nginx& Relay(int host) { return *relays_[host]; }
    const TempDir& Dir(int host) const { return *dirs_[host]; }
    const TempDir& Certificates() const { return certs_; }
    RedisServer& Redis() { return *redis_; }
    RelayTunnel& Tunnel() { return *tunnel_; }
    RelayPublisher& Publisher() { return *publisher_; }
    // The notices the hub told, the first "-" included.
    uint64_t Notices() const { return notices_; }
    // tests/relay/viewers.mjs's arguments for viewers of host `host` over HTTPS.
    QStringList ViewerArguments(int host) const {
        return {"--port", QString::number(ports_[host].https), "--tls", "--ca",
                QString::fromStdString(certs_.File("cert.pem")), "--servername", "localhost"};
    }

private:
    void Build(const Options& options) {
        if (!MakeCertificate(certs_)) return Fail("no certificate");
        redis_ = std::make_unique<RedisServer>(redisDir_);
        if (!redis_->Ready()) return Fail("Redis did not start: " + ReadFileBytes(redisDir_.File("redis.log")));
        HeldPort tunnelPort("127.0.0.1");
        std::vector<std::unique_ptr<HeldRelayPorts>> held;
        for (int i = 0; i < options.hosts; ++i) {
            held.push_back(std::make_unique<HeldRelayPorts>());
            ports_.push_back(held.back()->Ports(i == 0 ? tunnelPort.Port() : ports_[0].parent, redis_->Port()));
            dirs_.push_back(std::make_unique<TempDir>());
        }
        sshd_ = std::make_unique<SshServer>(sshDir_, tunnelPort.Port(), 0, ports_[0].publish);
        if (!sshd_->Ready()) return Fail("sshd did not start: " + sshd_->Log());
        RelayTunnelOptions tunnelOptions;
        tunnelOptions.extraArguments = sshd_->ClientOptions();
        tunnelOptions.publishPort = ports_[0].publish;
        tunnelOptions.firstRetry = std::chrono::milliseconds(200);
        tunnelOptions.longestRetry = std::chrono::milliseconds(800);
        tunnel_ = std::make_unique<RelayTunnel>(RelayTarget{CurrentUser(), "127.0.0.1", sshd_->Port()},
                                                tunnelPort.Port(), tunnelOptions);
        tunnelPort.Release();
        tunnel_->Start(presenter_.Port());
        if (!PumpUntil([&] { return tunnel_->GetState() == RelayTunnel::State::Connected; }, std::chrono::seconds(20)))
            return Fail("the tunnel did not come up: " + tunnel_->LastError());
        for (int i = 0; i < options.hosts; ++i) {
            const std::string conf = WriteHostRelayConf(*dirs_[i], ports_[i], options.sizing, &certs_, options.logs);
            held[i]->Release();
            relays_.push_back(std::make_unique<Nginx>(*dirs_[i], conf));
        }
        for (int i = 0; i < options.hosts; ++i) {
            const RelayHostPorts& p = ports_[i];
            if (!PumpUntil([&] { return CanConnect(p.https) && CanConnect(p.parent) && CanConnect(p.publish); }))
                return Fail("relay " + std::to_string(i + 1) + " did not start: " + relays_[i]->ErrorLog());
        }
        RelayPublisherOptions publishing;
        publishing.firstRetry = std::chrono::milliseconds(100);
        publishing.longestRetry = std::chrono::milliseconds(400);
        publishing.checkInterval = options.checkInterval;
        publisher_ = std::make_unique<RelayPublisher>(RelayPublishAddress{tunnel_->PublishSocket()}, publishing);
        presenter_.Hub().OnNotice = [this](std::string_view event, std::string_view data) {
            publisher_->Notice(event, data);
            ++notices_;
        };
        QObject::connect(tunnel_.get(), &RelayTunnel::Changed, [this] {
            if (tunnel_->GetState() == RelayTunnel::State::Connected) publisher_->Retry();
        });
        // The program's first notice: nothing shown yet. (It may be refused
        // while the relay is still finding its Redis; the publisher tries
        // again.)
        publisher_->Notice("", "-");
        ++notices_;
        publisher_->Start();
        if (!PumpUntil([&] { return publisher_->Published() == 1; }, std::chrono::seconds(20)))
            return Fail("nothing published: " + publisher_->LastError());
        ready_ = true;
    }
    void Fail(const std::string& why) { error_ = why; }

    Presenter& presenter_;
    TempDir certs_, redisDir_, sshDir_;
    std::vector<std::unique_ptr<TempDir>> dirs_;
    std::vector<RelayHostPorts> ports_;
    std::unique_ptr<RedisServer> redis_;
    std::unique_ptr<SshServer> sshd_;
    std::unique_ptr<RelayTunnel> tunnel_;
    std::vector<std::unique_ptr<Nginx>> relays_;
    std::unique_ptr<RelayPublisher> publisher_;
    uint64_t notices_ = 0;
    bool ready_ = false;
    std::string error_;
};

// Why this machine cannot run a relay site, or "" when it can.
inline std::string RelaySiteMissing() {
    for (const char* program : {"nginx", "redis-server", "redis-cli", "openssl", "node", "ssh", "ssh-keygen"})
        if (std::system(("command -v " + std::string(program) + " >/dev/null 2>&1").c_str()) != 0)
            return std::string(program) + " is not installed";
    if (::access("/usr/sbin/sshd", X_OK) != 0) return "OpenSSH's server is not installed";
    if (::access("/usr/lib/nginx/modules/ngx_nchan_module.so", R_OK) != 0)
        return "nginx's pub/sub module (libnginx-mod-nchan) is not installed";
    return {};
}

// tests/relay/viewers.mjs in Node.js: many viewers in one process, each line
// it prints a JSON object.
class NodeViewers {
public:
    explicit NodeViewers(const QStringList& arguments) {
        node_.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        EndWithThisProcess(node_);
        node_.start("node", QStringList{KELVANE_RELAY_VIEWERS} + arguments);
        node_.waitForStarted();
    }
    ~NodeViewers() {
        node_.closeWriteChannel();
        if (!node_.waitForFinished(10000)) node_.kill();
        node_.waitForFinished();
    }
    // The next line it printed; an empty object when none came in time or
    // the process ended. Waits in an event loop that sleeps until something
    // happens, leaving the cores to nginx and the viewers.
    QJsonObject Next(std::chrono::milliseconds timeout = std::chrono::seconds(60)) {
        if (!node_.canReadLine() && node_.state() != QProcess::NotRunning) {
            QEventLoop loop;
            QTimer deadline;
            deadline.setSingleShot(true);
            QObject::connect(&deadline, &QTimer::timeout, &loop, &QEventLoop::quit);
            QObject::connect(&node_, &QProcess::readyReadStandardOutput, &loop, [&] {
                if (node_.canReadLine()) loop.quit();
            });
            QObject::connect(&node_, &QProcess::finished, &loop, &QEventLoop::quit);
            deadline.start(timeout);
            loop.exec();
        }
        if (!node_.canReadLine()) return {};
        return QJsonDocument::fromJson(node_.readLine()).object();
    }

private:
    QProcess node_;
};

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
// port given.
class SshServer {
public:
    // `files`: the file limit sshd runs with (0: this process's).
    SshServer(const TempDir& dir, int tunnelPort, rlim_t files = 0) : dir_(dir) {
        if (!MakeKey(dir, "host") || !MakeKey(dir, "client") || !MakeKey(dir, "stranger")) return;
        WriteFileBytes(dir.File("authorized_keys"), ReadFileBytes(dir.File("client.pub")));
        std::string rules = ReadFileBytes(KELVANE_RELAY_SSHD_CONF);
        rules = Replace(rules, "Match User kelvane", "Match User " + CurrentUser());
        rules = Replace(rules, "PermitListen 127.0.0.1:8737", "PermitListen 127.0.0.1:" + std::to_string(tunnelPort));
        dir.Write("rules.conf", rules);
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

// nginx on a main configuration file `conf` (in `dir`), in the foreground.
class Nginx {
public:
    Nginx(const TempDir& dir, const std::string& conf) : dir_(dir) {
        ::chmod(dir.Path().c_str(), 0777);  // nginx's workers run as an unprivileged user
        nginx_.setProcessChannelMode(QProcess::ForwardedChannels);
        EndWithThisProcess(nginx_);
        nginx_.start("nginx", {"-p", QString::fromStdString(dir.Path()), "-c", QString::fromStdString(conf), "-g",
                               "daemon off;"});
        nginx_.waitForStarted();
    }
    ~Nginx() {
        nginx_.terminate();
        if (!nginx_.waitForFinished(10000)) nginx_.kill();
        nginx_.waitForFinished();
    }
    std::string ErrorLog() const { return ReadFileBytes(dir_.File("error.log")); }

private:
    const TempDir& dir_;
    QProcess nginx_;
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

// deploy/relay-host/nginx.conf with its upstream at 127.0.0.1:upstreamPort,
// HTTPS on 127.0.0.1:httpsPort and plain HTTP on 127.0.0.1:httpPort, the
// certificate from MakeCertificate and its files in `dir`.
inline std::string WriteHostRelayConf(const TempDir& dir, int upstreamPort, int httpsPort, int httpPort,
                                      const RelaySizing& sizing = {}) {
    const std::string t = dir.Path();
    std::string conf = ReadFileBytes(KELVANE_RELAY_HOST_CONF);
    conf = Replace(conf, "pid /run/nginx.pid;", "pid " + t + "nginx.pid;");
    // warn: nginx tells when it closes idle connections for want of free ones.
    conf = Replace(conf, "error_log /var/log/nginx/error.log;", "error_log " + t + "error.log warn;");
    conf = Replace(conf, "http {\n", "http {\n" + NginxTempPaths(t));
    conf = Replace(conf, "/var/cache/nginx/kelvane", t + "cache");
    conf = Replace(conf, "server 127.0.0.1:8737 ", "server 127.0.0.1:" + std::to_string(upstreamPort) + " ");
    conf = Replace(conf, "listen 80;", "listen 127.0.0.1:" + std::to_string(httpPort) + ";");
    conf = Replace(conf, "listen [::]:80;", "");
    conf = Replace(conf, "listen 443 ssl http2 backlog=4096;", "listen 127.0.0.1:" + std::to_string(httpsPort) + " ssl http2 backlog=4096;");
    conf = Replace(conf, "listen [::]:443 ssl http2 backlog=4096;", "");
    conf = Replace(conf, "/etc/letsencrypt/live/relay.example.org/fullchain.pem", t + "cert.pem");
    conf = Replace(conf, "/etc/letsencrypt/live/relay.example.org/privkey.pem", t + "key.pem");
    conf = Replace(conf, "root /var/www/html;", "root " + t + "www;");
    if (sizing.workerProcesses)
        conf = Replace(conf, "worker_processes auto;", "worker_processes " + std::to_string(sizing.workerProcesses) + ";");
    // The directive's own line, not a comment that names it.
    const auto setDirective = [&](const std::string& line, int value) {
        const size_t at = conf.find("\n" + line);
        if (at == std::string::npos) throw std::runtime_error("the configuration no longer holds " + line);
        conf.replace(at + 1, conf.find(';', at) - at - 1, line + std::to_string(value));
    };
    if (sizing.workerConnections) setDirective("    worker_connections ", sizing.workerConnections);
    if (sizing.workerRlimitNofile) setDirective("worker_rlimit_nofile ", sizing.workerRlimitNofile);
    dir.Write("nginx.conf", conf);
    return dir.File("nginx.conf");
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

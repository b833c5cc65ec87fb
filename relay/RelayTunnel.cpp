#include "RelayTunnel.h"

#include <arpa/inet.h>
#include <csignal>
#include <cstdlib>
#include <sys/prctl.h>
#include <sys/un.h>
#include <unistd.h>

#include <QProcessEnvironment>
#include <QStringList>
#include <algorithm>
#include <charconv>

namespace {

bool IsAsciiAlnum(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); }
bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// A login name as Debian's adduser and most systems allow: letters, digits,
// '.', '_' and '-', not starting with '-' (ssh would read that as an option).
bool ValidUser(std::string_view user) {
    if (user.empty() || user.size() > 64 || user.front() == '-') return false;
    return std::all_of(user.begin(), user.end(),
                       [](char c) { return IsAsciiAlnum(c) || c == '.' || c == '_' || c == '-'; });
}

bool ValidIpv4(std::string_view host) {
    in_addr address{};
    return ::inet_pton(AF_INET, std::string(host).c_str(), &address) == 1;
}

bool ValidIpv6(std::string_view host) {
    in6_addr address{};
    return ::inet_pton(AF_INET6, std::string(host).c_str(), &address) == 1;
}

// A DNS name: labels of letters, digits and '-' (not at either end), 1-63
// characters each, 253 in all. All-numeric names must be IPv4 addresses.
bool ValidDnsName(std::string_view host) {
    if (host.empty() || host.size() > 253) return false;
    bool allNumeric = true;
    size_t start = 0;
    while (true) {
        const size_t dot = host.find('.', start);
        const std::string_view label = host.substr(start, dot == std::string_view::npos ? dot : dot - start);
        if (label.empty() || label.size() > 63 || label.front() == '-' || label.back() == '-') return false;
        for (char c : label) {
            if (!IsAsciiAlnum(c) && c != '-') return false;
            if (!IsDigit(c)) allNumeric = false;
        }
        if (dot == std::string_view::npos) break;
        start = dot + 1;
    }
    return !allNumeric || ValidIpv4(host);
}

std::optional<int> ParsePort(std::string_view text) {
    if (text.empty() || text.size() > 5 || !std::all_of(text.begin(), text.end(), IsDigit)) return std::nullopt;
    int port = 0;
    std::from_chars(text.data(), text.data() + text.size(), port);
    if (port < 1 || port > 65535) return std::nullopt;
    return port;
}

std::string_view Trimmed(std::string_view text) {
    const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
    while (!text.empty() && blank(text.front())) text.remove_prefix(1);
    while (!text.empty() && blank(text.back())) text.remove_suffix(1);
    return text;
}

std::string HostForAddress(const std::string& host) {
    return host.find(':') != std::string::npos ? "[" + host + "]" : host;
}

// Lines ssh prints at -v that are neither debug output nor a problem.
bool IsInformational(const std::string& line) {
    static const char* const kPrefixes[] = {"OpenSSH_", "Authenticated to ", "Transferred: ", "Bytes per second",
                                            "Warning: Permanently added "};
    for (const char* prefix : kPrefixes) {
        if (line.starts_with(prefix)) return true;
    }
    return false;
}

// A folder of its own (mode 0700, as mkdtemp makes it) for the publishing
// socket: in the user's runtime folder, else the temporary one. A folder
// whose path ssh would misread (a ':' in it) or that leaves no room in a
// socket's address is passed over.
std::string MakePublishFolder() {
    for (const char* variable : {"XDG_RUNTIME_DIR", "TMPDIR"}) {
        const char* parent = std::getenv(variable);
        if (!parent || !*parent) continue;
        std::string pattern = std::string(parent) + "/kelvane-relay-XXXXXX";
        if (pattern.find(':') != std::string::npos || pattern.size() + 16 >= sizeof(sockaddr_un::sun_path)) continue;
        if (::mkdtemp(pattern.data())) return pattern;
    }
    std::string pattern = "/tmp/kelvane-relay-XXXXXX";
    return ::mkdtemp(pattern.data()) ? pattern : std::string();
}

}  // namespace

std::optional<RelayTarget> ParseRelayTunnel(std::string_view setting) {
    std::string_view text = Trimmed(setting);
    RelayTarget target;
    const size_t at = text.find('@');
    if (at != std::string_view::npos) {
        if (!ValidUser(text.substr(0, at))) return std::nullopt;
        target.user = std::string(text.substr(0, at));
        text.remove_prefix(at + 1);
    }
    std::string_view host = text;
    if (text.starts_with('[')) {
        // "[v6]" or "[v6]:port"
        const size_t close = text.find(']');
        if (close == std::string_view::npos) return std::nullopt;
        host = text.substr(1, close - 1);
        const std::string_view rest = text.substr(close + 1);
        if (!rest.empty()) {
            if (!rest.starts_with(':')) return std::nullopt;
            const auto port = ParsePort(rest.substr(1));
            if (!port) return std::nullopt;
            target.port = *port;
        }
        if (!ValidIpv6(host)) return std::nullopt;
    } else if (std::count(text.begin(), text.end(), ':') > 1) {
        // A bare IPv6 address: no port can follow it.
        if (!ValidIpv6(host)) return std::nullopt;
    } else {
        const size_t colon = text.find(':');
        if (colon != std::string_view::npos) {
            const auto port = ParsePort(text.substr(colon + 1));
            if (!port) return std::nullopt;
            target.port = *port;
            host = text.substr(0, colon);
        }
        if (!ValidDnsName(host)) return std::nullopt;
    }
    target.host = std::string(host);
    return target;
}

std::string RelayTargetText(const RelayTarget& target) {
    std::string text = target.user.empty() ? "" : target.user + "@";
    if (!target.port) return text + target.host;
    return text + HostForAddress(target.host) + ":" + std::to_string(*target.port);
}

std::optional<int> ParseRelayPort(std::string_view setting) {
    const std::string_view text = Trimmed(setting);
    if (text.empty()) return kRelayDefaultHttpsPort;
    return ParsePort(text);
}

std::string RelayViewerAddress(const RelayTarget& target, int httpsPort) {
    const std::string port = httpsPort == kRelayDefaultHttpsPort ? "" : ":" + std::to_string(httpsPort);
    return "https://" + HostForAddress(target.host) + port + "/live";
}

std::vector<std::string> RelayTunnelArguments(const RelayTarget& target, int localPort, int remotePort,
                                              const std::vector<std::string>& extra, const std::string& publishSocket,
                                              int publishPort) {
    std::vector<std::string> arguments = {
        // -v: ssh tells when the relay has accepted the forward; the debug
        // lines are read, never shown.
        "-v", "-N", "-T",
        "-R", "127.0.0.1:" + std::to_string(remotePort) + ":127.0.0.1:" + std::to_string(localPort),
        "-o", "ExitOnForwardFailure=yes",
        "-o", "BatchMode=yes",
        "-o", "ServerAliveInterval=" + std::to_string(kRelayServerAliveIntervalSeconds),
        "-o", "ServerAliveCountMax=" + std::to_string(kRelayServerAliveCountMax),
        "-o", "ConnectTimeout=" + std::to_string(kRelayConnectTimeoutSeconds),
    };
    if (!publishSocket.empty()) {
        arguments.insert(arguments.end(), {"-L", publishSocket + ":127.0.0.1:" + std::to_string(publishPort), "-o",
                                           "StreamLocalBindUnlink=yes"});
    }
    if (target.port) {
        arguments.push_back("-p");
        arguments.push_back(std::to_string(*target.port));
    }
    arguments.insert(arguments.end(), extra.begin(), extra.end());
    arguments.push_back("--");
    arguments.push_back(target.user.empty() ? target.host : target.user + "@" + target.host);
    return arguments;
}

const char* RelayTunnelStateName(RelayTunnel::State state) {
    switch (state) {
        case RelayTunnel::State::Off: return "off";
        case RelayTunnel::State::Connecting: return "connecting";
        case RelayTunnel::State::Connected: return "connected";
        case RelayTunnel::State::Retrying: return "retrying";
    }
    return "off";
}

RelayTunnel::RelayTunnel(RelayTarget target, int remotePort, RelayTunnelOptions options, QObject* parent)
    : QObject(parent), target_(std::move(target)), remotePort_(remotePort), options_(std::move(options)),
      nextDelay_(options_.firstRetry) {
    if (options_.publishPort > 0) {
        publishFolder_ = MakePublishFolder();
        if (!publishFolder_.empty()) publishSocket_ = publishFolder_ + "/publish";
    }
    retryTimer_.setSingleShot(true);
    connect(&retryTimer_, &QTimer::timeout, this, &RelayTunnel::Launch);
}

RelayTunnel::~RelayTunnel() {
    retryTimer_.stop();
    EndProcess(false);
    if (!publishFolder_.empty()) {
        ::unlink(publishSocket_.c_str());
        ::rmdir(publishFolder_.c_str());
    }
}

qint64 RelayTunnel::ProcessId() const {
    return process_ && process_->state() != QProcess::NotRunning ? process_->processId() : 0;
}

void RelayTunnel::Start(int localPort) {
    retryTimer_.stop();
    EndProcess();
    localPort_ = localPort;
    nextDelay_ = options_.firstRetry;
    lastError_.clear();
    Launch();
}

void RelayTunnel::Stop() {
    retryTimer_.stop();
    EndProcess();
    SetState(State::Off);
}

void RelayTunnel::Launch() {
    EndProcess();
    process_ = std::make_unique<QProcess>();
    QProcess& ssh = *process_;
    ssh.setProgram(QString::fromStdString(options_.program));
    QStringList arguments;
    for (const std::string& argument : RelayTunnelArguments(target_, localPort_, remotePort_, options_.extraArguments,
                                                            publishSocket_, options_.publishPort))
        arguments.push_back(QString::fromStdString(argument));
    ssh.setArguments(arguments);
    // Nothing to read from us and never a question asked: no terminal, no
    // askpass window.
    ssh.setStandardInputFile(QProcess::nullDevice());
    ssh.setStandardOutputFile(QProcess::nullDevice());
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert("SSH_ASKPASS_REQUIRE", "never");
    ssh.setProcessEnvironment(environment);
    // ssh ends with the program even when the program is killed: the kernel
    // sends it SIGTERM when its parent dies.
    const pid_t parent = ::getpid();
    ssh.setChildProcessModifier([parent] {
        ::prctl(PR_SET_PDEATHSIG, SIGTERM);
        if (::getppid() != parent) ::_exit(1);
    });
    connect(&ssh, &QProcess::readyReadStandardError, this, &RelayTunnel::ReadErrors);
    connect(&ssh, &QProcess::finished, this, [this](int exitCode, QProcess::ExitStatus status) {
        ReadErrors();
        Ended(status == QProcess::CrashExit ? "ssh ended unexpectedly"
                                            : "ssh ended (exit status " + std::to_string(exitCode) + ")");
    });
    connect(&ssh, &QProcess::errorOccurred, this, [this](QProcess::ProcessError error) {
        if (error == QProcess::FailedToStart)
            Ended("Could not start " + options_.program + ": " + process_->errorString().toStdString());
    });
    partialLine_.clear();
    errorThisRun_ = false;
    SetState(State::Connecting);
    if (process_.get() != &ssh) return;  // stopped from a slot of Changed()
    ssh.start();
}

void RelayTunnel::ReadErrors() {
    if (!process_) return;
    partialLine_ += process_->readAllStandardError().toStdString();
    size_t end;
    // A slot of Changed() may stop the tunnel between two lines.
    while (process_ && (end = partialLine_.find('\n')) != std::string::npos) {
        std::string line = partialLine_.substr(0, end);
        partialLine_.erase(0, end + 1);
        if (!line.empty() && line.back() == '\r') line.pop_back();
        HandleLine(line);
    }
}

void RelayTunnel::HandleLine(const std::string& line) {
    // OpenSSH's word that the relay listens on the forward's end.
    if (line.starts_with("debug1: remote forward success for: ")) {
        connectedAt_ = std::chrono::steady_clock::now();
        lastError_.clear();
        SetState(State::Connected);
        return;
    }
    if (line.empty() || line.starts_with("debug") || IsInformational(line)) return;
    // A forward the relay refuses fails the same way on each connection
    // through it ("channel 3: open failed: ..."): told once, not once per
    // channel number.
    std::string error = line;
    if (error.starts_with("channel ")) {
        const size_t colon = error.find(": ");
        if (colon != std::string::npos && colon > 8 &&
            std::all_of(error.begin() + 8, error.begin() + static_cast<long>(colon), IsDigit))
            error.erase(0, colon + 2);
    }
    errorThisRun_ = true;
    if (error == lastError_) return;
    lastError_ = error;
    emit Changed();
}

void RelayTunnel::Ended(const std::string& why) {
    if (!process_) return;
    // The process object is deleted later: this runs inside its signal.
    process_.release()->deleteLater();
    if (state_ == State::Connected && std::chrono::steady_clock::now() - connectedAt_ >= options_.lastingConnection)
        nextDelay_ = options_.firstRetry;
    if (!errorThisRun_) lastError_ = why;
    retryDelay_ = nextDelay_;
    nextDelay_ = std::min(nextDelay_ * 2, options_.longestRetry);
    retryTimer_.start(retryDelay_);
    SetState(State::Retrying);
}

void RelayTunnel::EndProcess(bool deleteLater) {
    if (!process_) return;
    std::unique_ptr<QProcess> process = std::move(process_);
    process->disconnect(this);
    if (process->state() != QProcess::NotRunning) {
        process->terminate();
        if (!process->waitForFinished(3000)) {
            process->kill();
            process->waitForFinished(1000);
        }
    }
    // Stop() may be called from a slot of Changed(), raised while the
    // process object is still in one of its own signals.
    if (deleteLater) process.release()->deleteLater();
}

void RelayTunnel::SetState(State state) {
    if (state == state_ && state != State::Retrying) return;
    state_ = state;
    emit Changed();
}

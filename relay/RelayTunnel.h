#pragma once
// The presenter's end of a relay reached through an SSH reverse tunnel: the
// laptop (behind NAT) runs `ssh -R` to the relay host, whose nginx serves the
// live viewer over HTTPS from the tunnel's end on the relay's loopback; the
// same ssh forwards a Unix socket of this machine to the relay's loopback
// publishing address (`-L`), where the presenter's notices go once for all
// viewers (RelayPublisher).
#include <QObject>
#include <QProcess>
#include <QTimer>
#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// The port the tunnel listens on at the relay host (its loopback only); the
// relay's nginx configuration in deploy/ names the same port.
constexpr int kRelayTunnelRemotePort = 8737;
// The port the relay's pub/sub module takes the presenter's notices on (its
// loopback only); the relay's nginx configuration names the same port.
constexpr int kRelayPublishPort = 8738;

// Where the tunnel goes: `user@host:port` of the relay's SSH server. What the
// setting leaves out, ssh chooses as it always does: from the user's
// ~/.ssh/config (a Host block may match the host), else the local user and
// port 22.
struct RelayTarget {
    std::string user;
    // A DNS name (or a Host alias of ssh's configuration spelled like one), an
    // IPv4 address or an IPv6 address (without brackets).
    std::string host;
    std::optional<int> port;  // none: not passed to ssh, so its configuration's Port holds
    bool operator==(const RelayTarget&) const = default;
};

// Reads the `RelayTunnel` setting: "user@host", "user@host:port", "host",
// "host:port", "user@[v6]:port", "user@v6". Surrounding blanks are ignored.
// Refuses anything ssh could read as an option or a shell could read as more
// than a word: a user or host starting with '-', blanks or control characters
// inside, a host that is not a DNS name or an IP address, a port outside
// 1-65535.
std::optional<RelayTarget> ParseRelayTunnel(std::string_view setting);

// The target written back as the setting would hold it ("user@host:port",
// brackets around an IPv6 address with a port, no port when none was named).
std::string RelayTargetText(const RelayTarget& target);

// The settings key of the HTTPS port viewers use at the relay (section
// [Settings]); without it, 443.
inline constexpr const char* kRelayPortKey = "RelayPort";
inline constexpr int kRelayDefaultHttpsPort = 443;

// Reads the `RelayPort` setting: 1-65535 (surrounding blanks ignored); blank
// gives 443; anything else no port.
std::optional<int> ParseRelayPort(std::string_view setting);

// The address viewers open at the relay: "https://host/live", with ":port"
// when the relay's HTTPS port is not 443 ("https://host:8443/live"); an IPv6
// host in brackets.
std::string RelayViewerAddress(const RelayTarget& target, int httpsPort = kRelayDefaultHttpsPort);

// How long ssh waits for the relay, and how it notices a dead connection.
inline constexpr int kRelayConnectTimeoutSeconds = 15;
inline constexpr int kRelayServerAliveIntervalSeconds = 10;
inline constexpr int kRelayServerAliveCountMax = 3;

// The arguments of `ssh` (no shell in between) for the tunnel: the relay's
// 127.0.0.1:remotePort forwarded to this machine's 127.0.0.1:localPort, no
// command, no terminal, never a prompt, ending when the forward cannot be
// set up or the relay stops answering. With a `publishSocket`, that Unix
// socket of this machine is forwarded to the relay's
// 127.0.0.1:publishPort (a stale socket file is replaced). "-p" only when
// the target names a port: on ssh's command line it would override the
// configuration's Port. `extra` goes before the destination (e.g. "-F",
// "config" or "-i", "key"); the destination follows "--".
std::vector<std::string> RelayTunnelArguments(const RelayTarget& target, int localPort, int remotePort,
                                              const std::vector<std::string>& extra = {},
                                              const std::string& publishSocket = {},
                                              int publishPort = kRelayPublishPort);

// What a run of the tunnel can be told beyond its target; the defaults are
// the program's.
struct RelayTunnelOptions {
    std::string program = "ssh";
    std::vector<std::string> extraArguments;  // passed before the destination
    std::chrono::milliseconds firstRetry{1000};    // the wait after the first drop, doubled after each
    std::chrono::milliseconds longestRetry{30000};
    // A connection that was up this long starts the waits over at firstRetry.
    std::chrono::milliseconds lastingConnection{30000};
    // The relay's publishing port the tunnel forwards a socket to; 0: none.
    int publishPort = kRelayPublishPort;
};

// Keeps the tunnel up while started: runs ssh, reports whether the forward is
// up, and starts ssh again with growing pauses when it ends.
class RelayTunnel : public QObject {
    Q_OBJECT
public:
    enum class State {
        Off,         // not started, or stopped
        Connecting,  // ssh runs; the relay has not confirmed the forward yet
        Connected,   // the relay listens on its end of the tunnel
        Retrying,    // ssh ended; it starts again after a pause
    };

    explicit RelayTunnel(RelayTarget target, int remotePort = kRelayTunnelRemotePort, RelayTunnelOptions options = {},
                         QObject* parent = nullptr);
    ~RelayTunnel() override;  // ends ssh
    RelayTunnel(const RelayTunnel&) = delete;
    RelayTunnel& operator=(const RelayTunnel&) = delete;

    // Starts the tunnel to this machine's 127.0.0.1:localPort (the presenter's
    // web server); a running tunnel is stopped first.
    void Start(int localPort);
    // Ends ssh and any pending retry; the state becomes Off.
    void Stop();

    State GetState() const { return state_; }
    // The last line ssh printed that tells of a problem ("Host key
    // verification failed.", "ssh: connect to host ... Connection refused"),
    // or why ssh ended or could not run. Cleared when the forward comes up;
    // a problem while connected (ssh could not reach the local port:
    // "connect_to 127.0.0.1 port N: failed.") shows here again.
    const std::string& LastError() const { return lastError_; }
    const RelayTarget& Target() const { return target_; }
    int RemotePort() const { return remotePort_; }
    // The pause before the next start while Retrying.
    std::chrono::milliseconds RetryDelay() const { return retryDelay_; }
    // The process id of the running ssh, 0 when none runs.
    qint64 ProcessId() const;
    // The Unix socket whose connections reach the relay's publishing
    // address while the tunnel is up, in a folder only this user may enter
    // (made with the tunnel, removed with it); empty when the tunnel
    // publishes nothing or no folder could be made.
    const std::string& PublishSocket() const { return publishSocket_; }

signals:
    // The state or the last error changed.
    void Changed();

private:
    void Launch();
    void ReadErrors();
    void HandleLine(const std::string& line);
    void Ended(const std::string& why);
    void EndProcess(bool deleteLater = true);
    void SetState(State state);

    RelayTarget target_;
    int remotePort_;
    RelayTunnelOptions options_;
    int localPort_ = 0;
    State state_ = State::Off;
    std::string lastError_;
    std::string partialLine_;  // ssh's stderr up to its next line end
    bool errorThisRun_ = false;  // ssh printed an error line since it was started
    std::unique_ptr<QProcess> process_;
    QTimer retryTimer_;
    std::chrono::milliseconds nextDelay_;
    std::chrono::milliseconds retryDelay_{0};
    std::chrono::steady_clock::time_point connectedAt_;
    std::string publishFolder_;
    std::string publishSocket_;
};

// "off", "connecting", "connected", "retrying".
const char* RelayTunnelStateName(RelayTunnel::State state);

// The SSH reverse tunnel to a relay host, with OpenSSH's real client and
// server on loopback: the settings it reads (the tunnel's target, the
// viewers' HTTPS port), the arguments ssh gets, a Host alias of ssh's own
// configuration, the forward coming up and carrying the live viewer, ssh's
// own error lines for a bad target, and viewers behind nginx catching up
// after ssh is killed.
#include <gtest/gtest.h>

#include <QRegularExpression>
#include <algorithm>
#include <arpa/inet.h>
#include <csignal>
#include <memory>
#include <netinet/in.h>
#include <optional>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sstream>
#include <thread>

#include "HttpSrv.h"
#include "LiveHub.h"
#include "LiveProtocol.h"
#include "LiveWebFiles.h"
#include "RelayFixtures.h"
#include "RelayTunnel.h"

namespace {

// The defaults let a refused row give just the setting and false. An absent port is kept apart
// from port 22, since only a named port is passed on to ssh.
struct ParseCase {
    const char* setting;
    bool valid;
    const char* user = "";
    const char* host = "";
    std::optional<int> port = std::nullopt;  // none: the setting names no port
};

// Goes through accepted and refused spellings of the tunnel's target. An accepted row must yield
// the expected parts and survive being written out and parsed again.
TEST(RelayTunnelSetting, ReadsUserHostAndPortAndRefusesWhatSshOrAShellCouldMisread) {
    const ParseCase cases[] = {
        {"kelvane@relay.example.org", true, "kelvane", "relay.example.org"},
        {"kelvane@relay.example.org:22", true, "kelvane", "relay.example.org", 22},
        {"kelvane@relay.example.org:2222", true, "kelvane", "relay.example.org", 2222},
        {"  kelvane@relay.example.org:2222\t", true, "kelvane", "relay.example.org", 2222},
        {"relay.example.org", true, "", "relay.example.org"},
        {"kelvane-relay", true, "", "kelvane-relay"},  // a Host alias of ~/.ssh/config
        {"relay:65535", true, "", "relay", 65535},
        {"a.b-c_d@203.0.113.5:1", true, "a.b-c_d", "203.0.113.5", 1},
        {"kelvane@[2001:db8::1]:2222", true, "kelvane", "2001:db8::1", 2222},
        {"kelvane@[2001:db8::1]", true, "kelvane", "2001:db8::1"},
        {"kelvane@2001:db8::1", true, "kelvane", "2001:db8::1"},
        {"Relay-1.Example.ORG", true, "", "Relay-1.Example.ORG"},
        {"", false},
        {"   ", false},
        {"kelvane@", false},
        {"@relay", false},
        {"-oProxyCommand=sh@relay", false},
        {"kelvane@-oProxyCommand=sh", false},
        {"-relay", false},
        {"kelvane@relay:0", false},
        {"kelvane@relay:65536", false},
        {"kelvane@relay:99999999999", false},
        {"kelvane@relay:+22", false},
        {"kelvane@relay:", false},
        {"kelvane@relay:22x", false},
        {"kelvane@relay:22:23", false},
        {"kel vane@relay", false},
        {"kelvane@re lay", false},
        {"kelvane@relay;reboot", false},
        {"kelvane@relay$(id)", false},
        {"kelvane@relay`id`", false},
        {"kelvane@relay|id", false},
        {"kelvane@relay\n-oProxyCommand=x", false},
        {"kelvane@relay\x01", false},
        {"kel\"vane@relay", false},
        {"a@b@relay", false},
        {"kelvane@relay_host", false},
        {"kelvane@relay..org", false},
        {"kelvane@.relay.org", false},
        {"kelvane@relay.org.", false},
        {"kelvane@relay-.org", false},
        {"kelvane@999.1.1.1", false},
        {"kelvane@1.2.3", false},
        {"kelvane@[relay]:22", false},
        {"kelvane@[2001:db8::1", false},
        {"kelvane@[2001:db8::1]x", false},
        {"kelvane@[2001:db8::1]:", false},
        {"kelvane@2001:db8::zz", false},
        {"k\xC3\xA9lvane@relay", false},
        {"kelvane@r\xC3\xA9lay.org", false},
    };
    for (const ParseCase& c : cases) {
        SCOPED_TRACE(std::string("setting \"") + c.setting + "\"");
        const auto target = ParseRelayTunnel(c.setting);
        // An assertion rather than an expectation, since the lines below dereference the target. A
        // wrong row ends the test, and the trace above names the setting.
        ASSERT_EQ(target.has_value(), c.valid);
        if (!c.valid) continue;
        EXPECT_EQ(target->user, c.user);
        EXPECT_EQ(target->host, c.host);
        EXPECT_EQ(target->port, c.port);
        // Written back, it reads the same.
        EXPECT_EQ(ParseRelayTunnel(RelayTargetText(*target)), target);
    }
    // An IPv6 address gets brackets only when a port follows, because its own colons would
    // otherwise run into the port's. Port 22 is written out when it was named and left out when it
    // was not.
    EXPECT_EQ(RelayTargetText({"kelvane", "2001:db8::1", 2222}), "kelvane@[2001:db8::1]:2222");
    EXPECT_EQ(RelayTargetText({"", "relay.example.org", {}}), "relay.example.org");
    EXPECT_EQ(RelayTargetText({"", "relay.example.org", 22}), "relay.example.org:22");
    EXPECT_EQ(RelayTargetText({"kelvane", "2001:db8::1", {}}), "kelvane@2001:db8::1");
}

// Compares the whole argument list, so order matters too. The "--" before the target ends ssh's
// options, and whatever comes after it cannot be taken for one.
TEST(RelayTunnelSetting, SshIsToldToForwardTheRelaysLoopbackOnlyAndNeverToAsk) {
    const std::vector<std::string> expected = {
        "-v", "-N", "-T", "-R", "127.0.0.1:8737:127.0.0.1:8080",
        "-o", "ExitOnForwardFailure=yes", "-o", "BatchMode=yes", "-o", "ServerAliveInterval=10",
        "-o", "ServerAliveCountMax=3", "-o", "ConnectTimeout=15", "-p", "2222",
        "-i", "key", "--", "kelvane@relay.example.org"};
    // The presenter's port comes before the relay's in this call, while -R names the relay's
    // first: 8080 and 8737 become a forward that listens on 8737 and leads to 8080.
    EXPECT_EQ(RelayTunnelArguments({"kelvane", "relay.example.org", 2222}, 8080, 8737, {"-i", "key"}), expected);
    // Without a user the last argument is the bare host, with no "@" in front.
    const auto bare = RelayTunnelArguments({"", "203.0.113.5", {}}, 80, 9000);
    EXPECT_EQ(bare.back(), "203.0.113.5");
    EXPECT_EQ(bare[bare.size() - 2], "--");
    EXPECT_EQ(bare[4], "127.0.0.1:9000:127.0.0.1:80");
    // No port named: none is passed, so the Port of ~/.ssh/config (else 22) holds.
    EXPECT_EQ(std::count(bare.begin(), bare.end(), "-p"), 0);
    EXPECT_EQ(ParseRelayTunnel("relay")->port, std::nullopt);
    // Port 22 is ssh's default, yet naming it must still pass -p, because a Port in ssh's
    // configuration could say otherwise.
    const auto named = RelayTunnelArguments(*ParseRelayTunnel("relay:22"), 80, 9000);
    EXPECT_EQ(std::count(named.begin(), named.end(), "-p"), 1);
    const auto p = std::find(named.begin(), named.end(), "-p");
    ASSERT_NE(p, named.end());
    ASSERT_NE(p + 1, named.end());
    EXPECT_EQ(p[1], "22");
    // The port's value has to stand before "--"; after it, ssh would take it for the host or a
    // command.
    EXPECT_LT(p + 1, std::find(named.begin(), named.end(), "--"));
    EXPECT_GT(kRelayTunnelRemotePort, 1024);  // a port an unprivileged login may listen on
}

// A socket path adds a second forward in the other direction: -L listens on the presenter's Unix
// socket and leads to a port on the relay's loopback. StreamLocalBindUnlink lets ssh replace a
// socket file left by an earlier run, which would otherwise make the bind fail.
TEST(RelayTunnelSetting, ThePublishingSocketIsForwardedToTheRelaysLoopbackAndAStaleOneReplaced) {
    const std::vector<std::string> expected = {
        "-v", "-N", "-T", "-R", "127.0.0.1:8737:127.0.0.1:8080",
        "-o", "ExitOnForwardFailure=yes", "-o", "BatchMode=yes", "-o", "ServerAliveInterval=10",
        "-o", "ServerAliveCountMax=3", "-o", "ConnectTimeout=15",
        "-L", "/run/user/1000/kelvane-relay-x1/publish:127.0.0.1:8738", "-o", "StreamLocalBindUnlink=yes",
        "--", "kelvane@relay.example.org"};
    // This call names no publishing port, so the expected 8738 comes from the default, which the
    // last check of this test pins. An absent port in the target leaves out -p here too.
    EXPECT_EQ(RelayTunnelArguments({"kelvane", "relay.example.org", {}}, 8080, 8737, {},
                                   "/run/user/1000/kelvane-relay-x1/publish"),
              expected);
    // A publishing port given as the last argument replaces the default.
    const auto other = RelayTunnelArguments({"", "relay", {}}, 80, 9000, {}, "/tmp/k/publish", 9001);
    EXPECT_NE(std::find(other.begin(), other.end(), "/tmp/k/publish:127.0.0.1:9001"), other.end());
    EXPECT_EQ(kRelayPublishPort, 8738);
}

// The SSH target and the viewers' port are separate inputs, so a row can show that the target's
// own port does not leak into the address.
struct ViewerAddressCase {
    RelayTarget target;
    int httpsPort;
    const char* address;
};

// 443 is the default of https and is left out. Port 80 must be written, as the address still says
// https. IPv6 hosts are bracketed with or without a port, as a URL requires.
TEST(RelayViewerAddress, NamesTheRelaysHttpsPortOnlyWhenItIsNot443) {
    const ViewerAddressCase cases[] = {
        // The SSH port is the tunnel's, never the viewers'.
        {{"kelvane", "relay.example.org", 2222}, 443, "https://relay.example.org/live"},
        {{"", "relay.example.org", {}}, 8443, "https://relay.example.org:8443/live"},
        {{"kelvane", "relay.example.org", 22}, 80, "https://relay.example.org:80/live"},
        {{"kelvane", "2001:db8::1", {}}, 443, "https://[2001:db8::1]/live"},
        {{"kelvane", "2001:db8::1", 2222}, 8443, "https://[2001:db8::1]:8443/live"},
        {{"", "203.0.113.5", {}}, 1, "https://203.0.113.5:1/live"},
        {{"", "203.0.113.5", {}}, 65535, "https://203.0.113.5:65535/live"},
    };
    for (const ViewerAddressCase& c : cases) {
        SCOPED_TRACE(RelayTargetText(c.target) + " port " + std::to_string(c.httpsPort));
        EXPECT_EQ(RelayViewerAddress(c.target, c.httpsPort), c.address);
    }
    // Left out, the HTTPS port counts as 443.
    EXPECT_EQ(RelayViewerAddress({"kelvane", "relay.example.org", 2222}), "https://relay.example.org/live");
    EXPECT_EQ(RelayViewerAddress({"", "2001:db8::1", {}}), "https://[2001:db8::1]/live");
}

struct RelayPortCase {
    const char* setting;
    std::optional<int> port = std::nullopt;  // none: refused
};

// A blank setting means 443, and blanks around a number are ignored. Otherwise the text must be
// plain decimal digits from 1 to 65535: a sign, a hexadecimal prefix, an inner blank or trailing
// text is refused rather than read in part.
TEST(RelayViewerAddress, ReadsTheRelayPortSetting) {
    const RelayPortCase cases[] = {
        {"", 443},
        {"   ", 443},
        {"443", 443},
        {"8443", 8443},
        {" 8443\t", 8443},
        {"1", 1},
        {"65535", 65535},
        {"0"},
        {"65536"},
        {"99999999999"},
        {"-1"},
        {"+443"},
        {"443x"},
        {"4 43"},
        {"https"},
        {"0x1bb"},
        {"8443/live"},
        {":8443"},
    };
    for (const RelayPortCase& c : cases) {
        SCOPED_TRACE(std::string("RelayPort=\"") + c.setting + "\"");
        EXPECT_EQ(ParseRelayPort(c.setting), c.port);
    }
    // Both settings as the presenter writes them.
    EXPECT_EQ(RelayViewerAddress(*ParseRelayTunnel("kelvane@relay.example.org:2222"), *ParseRelayPort("8443")),
              "https://relay.example.org:8443/live");
    // The 2222 belongs to the tunnel, so with a blank port setting the viewers' address shows no
    // port at all.
    EXPECT_EQ(RelayViewerAddress(*ParseRelayTunnel("kelvane@[2001:db8::1]:2222"), *ParseRelayPort("")),
              "https://[2001:db8::1]/live");
}

// True when 127.0.0.2:port (the same machine, another loopback address)
// accepts a connection: the tunnel's end must not.
bool ReachableOnOtherLoopbackAddress(int port) {
    // On Linux the whole 127 range is local. A listener bound to all addresses would accept this
    // connection, while one bound to the usual loopback address alone refuses it.
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    ::inet_pton(AF_INET, "127.0.0.2", &address.sin_addr);
    const bool connected = ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    ::close(fd);
    return connected;
}

// Options for a tunnel to the test's server with short pauses: 100 ms at first and 400 ms at most,
// so several retries fit into a test. Other key and host key files can be named to make the login
// fail.
RelayTunnelOptions QuickRetries(const SshServer& sshd, const std::string& key = "client",
                                const std::string& knownHosts = "known_hosts") {
    RelayTunnelOptions options;
    options.extraArguments = sshd.ClientOptions(key, knownHosts);
    options.firstRetry = std::chrono::milliseconds(100);
    options.longestRetry = std::chrono::milliseconds(400);
    return options;
}

bool HaveOpenSsh() {
    // The server is looked up by its full path, since /usr/sbin need not be on a user's PATH.
    return std::system("command -v ssh >/dev/null 2>&1 && command -v ssh-keygen >/dev/null 2>&1") == 0 &&
           ::access("/usr/sbin/sshd", X_OK) == 0;
}

// Signal 0 delivers nothing and only tells whether the process exists. Pid 0 has to be ruled out
// first: kill() would take it as the caller's own process group and succeed. A child that ended
// but was not yet waited for still counts as alive.
bool ProcessAlive(qint64 pid) { return pid > 0 && ::kill(static_cast<pid_t>(pid), 0) == 0; }

// Follows one tunnel through its life: off, connecting, connected, carrying requests, stopped. The
// checks cover the signalled states as well as what is seen from outside, namely the port on the
// relay's side and the ssh process.
TEST(RelayTunnel, ConnectsAndCarriesTheLiveViewerFromTheRelaysLoopbackOnly) {
    if (!HaveOpenSsh()) GTEST_SKIP() << "OpenSSH's client and server are not installed";
    TempDir dir;
    // The port is chosen before the server starts because the server's rules must name it. It
    // stays held until ssh is about to listen there.
    HeldPort tunnelPort("127.0.0.1");
    const int remotePort = tunnelPort.Port();
    SshServer sshd(dir, remotePort);
    ASSERT_TRUE(sshd.Ready()) << sshd.Log();
    Presenter presenter;
    const std::string picture = Picture(1);
    presenter.Hub().Publish(picture);

    RelayTunnel tunnel({CurrentUser(), "127.0.0.1", sshd.Port()}, remotePort, QuickRetries(sshd));
    std::vector<RelayTunnel::State> states;
    // Changed() may come again without a new state, so repeats are dropped and the list holds only
    // the transitions.
    QObject::connect(&tunnel, &RelayTunnel::Changed, [&] {
        if (states.empty() || states.back() != tunnel.GetState()) states.push_back(tunnel.GetState());
    });
    EXPECT_EQ(tunnel.GetState(), RelayTunnel::State::Off);
    tunnelPort.Release();
    tunnel.Start(presenter.Port());
    ASSERT_TRUE(PumpUntil([&] { return tunnel.GetState() == RelayTunnel::State::Connected; },
                          std::chrono::seconds(20)))
        << RelayTunnelStateName(tunnel.GetState()) << ": " << tunnel.LastError();
    // The whole sequence is compared: a retry on the way, or a connection announced before ssh was
    // through, would show up as a different list.
    EXPECT_EQ(states, (std::vector{RelayTunnel::State::Connecting, RelayTunnel::State::Connected}));
    EXPECT_EQ(tunnel.LastError(), "");
    // Connected means the relay already listens: no waiting here.
    EXPECT_TRUE(CanConnect(remotePort));

    // A request at the relay's end reaches the presenter.
    EXPECT_EQ(ResponseBody(HttpGet(remotePort, "/live")), LivePageHtml().bytes);
    EXPECT_EQ(ResponseBody(HttpGet(remotePort, PictureAddress(VersionOf(picture)))), picture);
    // No cache stands between here, so the single fetch above reaches the presenter as a single
    // request.
    EXPECT_EQ(presenter.Served(PictureAddress(VersionOf(picture))), 1);
    // Nobody but the relay's own programs reaches it.
    EXPECT_FALSE(ReachableOnOtherLoopbackAddress(remotePort));

    // Noted before Stop(), after which ProcessId() is 0 and the old process could no longer be
    // looked up.
    const qint64 ssh = tunnel.ProcessId();
    EXPECT_TRUE(ProcessAlive(ssh));
    tunnel.Stop();
    EXPECT_EQ(tunnel.GetState(), RelayTunnel::State::Off);
    EXPECT_EQ(tunnel.ProcessId(), 0);
    // The tunnel reports Off at once, but the process and the relay's listening port may take a
    // moment to go, so both are polled.
    EXPECT_TRUE(PumpUntil([&] { return !ProcessAlive(ssh); }));
    EXPECT_TRUE(PumpUntil([&] { return !CanConnect(remotePort); }));
    // The first pause is 100 ms, so a retry still pending after the stop would have shown itself
    // within these 300 ms.
    PumpFor(std::chrono::milliseconds(300));  // no retry after a stop
    EXPECT_EQ(tunnel.GetState(), RelayTunnel::State::Off);
    EXPECT_EQ(tunnel.ProcessId(), 0);
}

// Stop() is not called here. Leaving the inner block destroys the tunnel while it is connected,
// and that alone must end ssh and free the port on the relay's side.
TEST(RelayTunnel, EndsSshWhenDestroyed) {
    if (!HaveOpenSsh()) GTEST_SKIP() << "OpenSSH's client and server are not installed";
    TempDir dir;
    HeldPort tunnelPort("127.0.0.1");
    const int remotePort = tunnelPort.Port();
    SshServer sshd(dir, remotePort);
    ASSERT_TRUE(sshd.Ready()) << sshd.Log();
    Presenter presenter;
    qint64 ssh = 0;
    {
        RelayTunnel tunnel({CurrentUser(), "127.0.0.1", sshd.Port()}, remotePort, QuickRetries(sshd));
        tunnelPort.Release();
        tunnel.Start(presenter.Port());
        ASSERT_TRUE(PumpUntil([&] { return tunnel.GetState() == RelayTunnel::State::Connected; },
                              std::chrono::seconds(20)))
            << tunnel.LastError();
        ssh = tunnel.ProcessId();
    }
    EXPECT_TRUE(PumpUntil([&] { return !ProcessAlive(ssh); }));
    EXPECT_TRUE(PumpUntil([&] { return !CanConnect(remotePort); }));
}

// One way for a connection to fail. The target is a function because the server's port is known
// only while the test runs.
struct FailureCase {
    const char* what;
    std::function<RelayTarget(const SshServer&)> target;
    const char* key;
    const char* knownHosts;
    const char* program;
    const char* error;  // a part of the line ssh prints (or of ours, when ssh cannot run)
};

// Each row breaks one thing: the port, the host key, the user's key, the user or the program. The
// tunnel has to keep retrying without ever reporting a connection, and has to keep the line that
// tells the user what is wrong.
TEST(RelayTunnel, ABadTargetRetriesWithSshsOwnErrorLineAndNeverAsks) {
    if (!HaveOpenSsh()) GTEST_SKIP() << "OpenSSH's client and server are not installed";
    TempDir dir;
    HeldPort tunnelPort("127.0.0.1");
    const int remotePort = tunnelPort.Port();
    SshServer sshd(dir, remotePort);
    ASSERT_TRUE(sshd.Ready()) << sshd.Log();
    // Given up at once, so the port is free for a forward. That none of the attempts opens it is
    // checked for each row.
    tunnelPort.Release();
    Presenter presenter;
    HeldPort closed("127.0.0.1");  // nothing listens there
    const auto self = [](const SshServer& s) { return RelayTarget{CurrentUser(), "127.0.0.1", s.Port()}; };
    const FailureCase cases[] = {
        {"nothing listens at the port", [&](const SshServer&) { return RelayTarget{CurrentUser(), "127.0.0.1", closed.Port()}; },
         "client", "known_hosts", "ssh", "Connection refused"},
        {"the relay's host key is unknown", self, "client", "empty_known_hosts", "ssh", "Host key verification failed."},
        {"the relay does not know the key", self, "stranger", "known_hosts", "ssh", "Permission denied (publickey)"},
        {"another user", [](const SshServer& s) { return RelayTarget{"kelvane-nobody", "127.0.0.1", s.Port()}; },
         "client", "known_hosts", "ssh", "Permission denied"},
        {"ssh is missing", self, "client", "known_hosts", "/nonexistent/ssh", "Could not start /nonexistent/ssh"},
    };
    for (const FailureCase& c : cases) {
        SCOPED_TRACE(c.what);
        RelayTunnelOptions options = QuickRetries(sshd, c.key, c.knownHosts);
        options.program = c.program;
        RelayTunnel tunnel(c.target(sshd), remotePort, options);
        int attempts = 0;
        bool connected = false;
        QObject::connect(&tunnel, &RelayTunnel::Changed, [&] {
            // An attempt is counted when the tunnel enters Connecting, so the third one proves
            // that at least two earlier ones failed and were followed by a retry.
            if (tunnel.GetState() == RelayTunnel::State::Connecting) ++attempts;
            if (tunnel.GetState() == RelayTunnel::State::Connected) connected = true;
        });
        tunnel.Start(presenter.Port());
        // It keeps trying, each time failing with ssh's own words.
        ASSERT_TRUE(PumpUntil([&] { return attempts >= 3; }, std::chrono::seconds(30)))
            << RelayTunnelStateName(tunnel.GetState()) << ": " << tunnel.LastError();
        // The third attempt has just begun at this point. Its own failure is awaited so that the
        // error is read in a settled state.
        ASSERT_TRUE(PumpUntil([&] { return tunnel.GetState() == RelayTunnel::State::Retrying; },
                              std::chrono::seconds(20)));
        EXPECT_NE(tunnel.LastError().find(c.error), std::string::npos) << tunnel.LastError();
        // ssh runs with -v and prints many debug lines around the real error, and none of them may
        // be taken for it.
        EXPECT_FALSE(tunnel.LastError().starts_with("debug")) << tunnel.LastError();
        EXPECT_FALSE(connected);
        EXPECT_FALSE(CanConnect(remotePort));
    }
}

// Here the login succeeds and only the forward is refused. ExitOnForwardFailure makes ssh end in
// that case; without it ssh would stay up with no way through to the presenter.
TEST(RelayTunnel, AForwardTheRelayCannotOpenIsAnErrorNotAConnection) {
    if (!HaveOpenSsh()) GTEST_SKIP() << "OpenSSH's client and server are not installed";
    TempDir dir;
    HeldPort tunnelPort("127.0.0.1");
    SshServer sshd(dir, tunnelPort.Port());
    ASSERT_TRUE(sshd.Ready()) << sshd.Log();
    Presenter presenter;
    // The relay host's rules allow the tunnel's port only.
    HeldPort otherPort("127.0.0.1");
    RelayTunnel tunnel({CurrentUser(), "127.0.0.1", sshd.Port()}, otherPort.Port(), QuickRetries(sshd));
    // The port is free when ssh asks for it, so the refusal comes from the server's rules and not
    // from a port in use.
    otherPort.Release();
    bool connected = false;
    QObject::connect(&tunnel, &RelayTunnel::Changed,
                     [&] { connected = connected || tunnel.GetState() == RelayTunnel::State::Connected; });
    tunnel.Start(presenter.Port());
    ASSERT_TRUE(PumpUntil([&] { return tunnel.GetState() == RelayTunnel::State::Retrying; }, std::chrono::seconds(20)));
    EXPECT_NE(tunnel.LastError().find("remote port forwarding failed for listen port " + std::to_string(otherPort.Port())),
              std::string::npos)
        << tunnel.LastError();
    EXPECT_FALSE(connected);
    EXPECT_FALSE(CanConnect(otherPort.Port()));
}

// A listener on the relay's loopback standing for its publishing address:
// it answers each connection with what it read first, then closes it.
class EchoOnce {
public:
    // The socket listens before the thread starts, so once the constructor returns a connection is
    // taken up by the backlog even if the thread has not reached accept() yet.
    explicit EchoOnce(int port) {
        listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        // Lets the bind succeed while old connections of the same port are still in TIME_WAIT.
        const int one = 1;
        ::setsockopt(listener_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(static_cast<uint16_t>(port));
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(listener_, 4) != 0)
            ADD_FAILURE() << "cannot listen on " << port;
        thread_ = std::thread([this] {
            // Serves one connection after another, and ends when accept() fails, which the
            // destructor brings about.
            for (int client; (client = ::accept(listener_, nullptr, nullptr)) >= 0;) {
                char bytes[256];
                const ssize_t n = ::recv(client, bytes, sizeof bytes, 0);
                // A single read of up to 256 bytes is echoed, which is enough for the short
                // messages used here. MSG_NOSIGNAL keeps a peer that has already gone from ending
                // the whole test program with SIGPIPE.
                if (n > 0) ::send(client, bytes, static_cast<size_t>(n), MSG_NOSIGNAL);
                ::close(client);
            }
        });
    }
    // The order matters: shutdown() wakes the thread out of accept(), join() waits for it, and
    // only then is the descriptor closed. Closed earlier, its number could be reused while the
    // thread still works with it.
    ~EchoOnce() {
        ::shutdown(listener_, SHUT_RDWR);
        thread_.join();
        ::close(listener_);
    }

private:
    int listener_ = -1;
    std::thread thread_;
};

// What comes back through the Unix socket `path` for `bytes` (empty when
// the connection ends without an answer, or none can be made).
std::string ThroughSocket(const std::string& path, const std::string& bytes) {
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un where{};
    where.sun_family = AF_UNIX;
    // The size limit keeps the path inside the fixed field of the address and leaves it
    // terminated.
    std::snprintf(where.sun_path, sizeof where.sun_path, "%s", path.c_str());
    std::string answer;
    // A peer that neither answers nor closes holds up the read for ten seconds at most; recv()
    // then fails and the loop below ends.
    const timeval limit{10, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&where), sizeof where) == 0 &&
        ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(bytes.size())) {
        char buffer[256];
        // Collects pieces until the other end closes. EchoOnce closes right after its answer, so
        // the usual case does not wait for the time limit.
        for (ssize_t n; (n = ::recv(fd, buffer, sizeof buffer, 0)) > 0;) answer.append(buffer, static_cast<size_t>(n));
    }
    ::close(fd);
    return answer;
}

// Sends bytes into the tunnel's Unix socket and looks at what returns. One row leads to the port
// the server was told of, the other to a port it was not told of, and the socket and its folder
// must be closed to other users.
TEST(RelayTunnel, ItsPublishingSocketIsTheUsersOwnAndReachesTheRelaysPublishingAddressOnly) {
    if (!HaveOpenSsh()) GTEST_SKIP() << "OpenSSH's client and server are not installed";
    TempDir dir;
    HeldPort tunnelPort("127.0.0.1"), publishPort("127.0.0.1"), otherPort("127.0.0.1");
    // The server is told of the tunnel's port and the publishing port, but not of otherPort; the
    // second row relies on that.
    SshServer sshd(dir, tunnelPort.Port(), 0, publishPort.Port());
    ASSERT_TRUE(sshd.Ready()) << sshd.Log();
    Presenter presenter;
    struct {
        const char* what;
        int port;  // where the socket leads at the relay
        bool reaches;
    } const cases[] = {
        {"the publishing address", publishPort.Port(), true},
        {"another port of the relay's loopback", otherPort.Port(), false},
    };
    publishPort.Release();
    otherPort.Release();
    // Both ports have a listener that would answer. In the refused row an empty answer therefore
    // comes from the server's rules, not from a port where nobody listens.
    EchoOnce publishing(publishPort.Port()), other(otherPort.Port());
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::string folder;
        {
            RelayTunnelOptions options = QuickRetries(sshd);
            options.publishPort = c.port;
            RelayTunnel tunnel({CurrentUser(), "127.0.0.1", sshd.Port()}, tunnelPort.Port(), options);
            const std::string socket = tunnel.PublishSocket();
            ASSERT_FALSE(socket.empty());
            // The folder is looked at before Start(), so it must exist with its narrow mode before
            // ssh creates the socket in it.
            folder = socket.substr(0, socket.rfind('/'));
            struct stat info {};
            ASSERT_EQ(::stat(folder.c_str(), &info), 0);
            EXPECT_EQ(info.st_mode & 0777, 0700u);
            EXPECT_EQ(info.st_uid, ::getuid());
            tunnelPort.Release();
            tunnel.Start(presenter.Port());
            ASSERT_TRUE(PumpUntil([&] { return tunnel.GetState() == RelayTunnel::State::Connected; },
                                  std::chrono::seconds(20)))
                << tunnel.LastError();
            // By the time the tunnel says it is connected, ssh must have created the socket; there
            // is no polling here.
            ASSERT_EQ(::stat(socket.c_str(), &info), 0);
            EXPECT_TRUE(S_ISSOCK(info.st_mode));
            // The mask takes the bits of group and others; none of them may be set, whatever the
            // owner's bits are.
            EXPECT_EQ(info.st_mode & 0077, 0u) << "the socket is open to others";
            int errorsTold = 0;
            // Counts the signals that arrive while an error is set. Connected after the tunnel is
            // up, so changes on the way there do not count.
            QObject::connect(&tunnel, &RelayTunnel::Changed, [&] { errorsTold += !tunnel.LastError().empty(); });
            // ssh is a process of its own: the socket answers while this thread waits.
            EXPECT_EQ(ThroughSocket(socket, "notice"), c.reaches ? "notice" : "");
            if (!c.reaches) {
                // Told once in ssh's words, however many connections it refuses.
                EXPECT_TRUE(PumpUntil([&] { return !tunnel.LastError().empty(); }));
                EXPECT_EQ(ThroughSocket(socket, "again"), "");
                // Leaves time for a second signal. If the repeated refusal were announced again,
                // errorsTold would be 2.
                PumpFor(std::chrono::milliseconds(300));
                // The expected text carries no channel number, so a second refused connection
                // gives the same words as the first.
                EXPECT_EQ(tunnel.LastError(), "open failed: administratively prohibited: open failed");
                EXPECT_EQ(errorsTold, 1);
            }
            // A refused connection through the socket costs only that connection: the tunnel and
            // its forward to the presenter stay up.
            EXPECT_EQ(tunnel.GetState(), RelayTunnel::State::Connected);
        }
        // The folder goes with the tunnel.
        EXPECT_NE(::access(folder.c_str(), F_OK), 0);
    }
}

// What comes back through 127.0.0.1:port for `bytes` (empty when the
// connection ends without an answer, or none can be made).
std::string ThroughPort(int port, const std::string& bytes) {
    // The counterpart of ThroughSocket() for a TCP port. With ssh's local forwards the connect
    // succeeds even if the far side refuses, since ssh itself accepts it; the refusal shows as a
    // close without an answer.
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in where{};
    where.sin_family = AF_INET;
    where.sin_port = htons(static_cast<uint16_t>(port));
    where.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    std::string answer;
    const timeval limit{10, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&where), sizeof where) == 0 &&
        ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(bytes.size())) {
        char buffer[256];
        for (ssize_t n; (n = ::recv(fd, buffer, sizeof buffer, 0)) > 0;) answer.append(buffer, static_cast<size_t>(n));
    }
    ::close(fd);
    return answer;
}

// The ssh arguments of the shipped unit for the further hosts of a cluster
// (deploy/relay-host/kelvane-cluster-tunnel.service), after "/usr/bin/ssh".
std::vector<std::string> ClusterTunnelArguments() {
    std::string unit = ReadFileBytes(KELVANE_RELAY_CLUSTER_UNIT);
    const size_t start = unit.find("ExecStart=/usr/bin/ssh ");
    // An empty list makes the caller's size check fail, and that check prints the unit file.
    if (start == std::string::npos) return {};
    std::string command;
    // 23 is the length of the text searched for above, its trailing blank included, so reading
    // starts at the first argument.
    for (size_t at = start + 23; at < unit.size(); ++at) {
        // A backslash at the end of a line continues the command in a unit file. The pair becomes
        // one blank: this step skips the backslash and the loop's own step skips the newline. A
        // newline without a backslash ends the command below.
        if (unit.compare(at, 2, "\\\n") == 0) {
            ++at;
            command += ' ';
            continue;
        }
        if (unit[at] == '\n') break;
        command += unit[at];
    }
    std::vector<std::string> arguments;
    // Splits at blanks, however many there are, so the indentation of continued lines leaves no
    // empty arguments. Quotes get no special treatment.
    std::istringstream words(command);
    for (std::string word; words >> word;) arguments.push_back(word);
    return arguments;
}

// Runs ssh with the arguments of the shipped unit against a server with the shipped rules,
// changing only what this machine needs. It shows that the two files fit together: both forwards
// of the unit get through, and a third one added here does not.
TEST(RelayClusterTunnel, AFurtherHostsTunnelReachesTheFirstHostsRedisAndCachedAddressesOnly) {
    if (!HaveOpenSsh()) GTEST_SKIP() << "OpenSSH's client and server are not installed";
    std::vector<std::string> shipped = ClusterTunnelArguments();
    // -N -T, options, the two forwards, "--", the first host.
    ASSERT_GE(shipped.size(), 6u) << ReadFileBytes(KELVANE_RELAY_CLUSTER_UNIT);
    // The last two arguments are left out when the list is copied below, so they are checked to be
    // the separator and the host.
    ASSERT_EQ(shipped[shipped.size() - 2], "--");
    EXPECT_EQ(shipped.back(), "kelvane-relay@relay1.example.org");
    // The first host's Redis and cached addresses, and a port it does not open.
    HeldPort redis("127.0.0.1"), parent("127.0.0.1"), other("127.0.0.1");
    // The ends on the further host's side. Both hosts are this one machine here, so the two sides
    // of a forward need different ports.
    HeldPort localRedis("127.0.0.1"), localParent("127.0.0.1"), localOther("127.0.0.1");
    TempDir dir;
    // The shipped rules with this run's user and ports put in. The port of "other" is deliberately
    // not among those that may be opened.
    SshServer sshd(dir, [&](std::string rules) {
        rules = Replace(rules, "Match User kelvane-relay\n", "Match User " + CurrentUser() + "\n");
        return Replace(rules, "PermitOpen 127.0.0.1:6379 127.0.0.1:8739",
                       "PermitOpen 127.0.0.1:" + std::to_string(redis.Port()) + " 127.0.0.1:" +
                           std::to_string(parent.Port()));
    });
    ASSERT_TRUE(sshd.Ready()) << sshd.Log();
    // The unit's arguments with this run's ports, key and server put in.
    QStringList arguments;
    const auto on = [](int port) { return "127.0.0.1:" + std::to_string(port); };
    // Copies all but "--" and the host, which are appended anew once the test's own options are
    // in. Written as i + 2 so that no unsigned subtraction is needed.
    for (size_t i = 0; i + 2 < shipped.size(); ++i) {
        std::string a = shipped[i];
        // Only an argument equal to the whole forward is exchanged; all the others go to ssh as
        // shipped.
        if (a == "127.0.0.1:6379:127.0.0.1:6379") a = on(localRedis.Port()) + ":" + on(redis.Port());
        if (a == "127.0.0.1:8737:127.0.0.1:8739") a = on(localParent.Port()) + ":" + on(parent.Port());
        arguments << QString::fromStdString(a);
    }
    // Were the unit to name other ports, the comparisons above would match nothing and the shipped
    // forwards would be used as they are. These two checks make that visible.
    EXPECT_TRUE(arguments.contains(QString::fromStdString(on(localRedis.Port()) + ":" + on(redis.Port()))));
    EXPECT_TRUE(arguments.contains(QString::fromStdString(on(localParent.Port()) + ":" + on(parent.Port()))));
    // A forward the unit does not have, to a port the rules do not open. ssh sets up its local end
    // all the same; the server refuses when a connection comes.
    arguments << "-L" << QString::fromStdString(on(localOther.Port()) + ":" + on(other.Port())) << "-p"
              << QString::number(sshd.Port());
    for (const std::string& option : sshd.ClientOptions()) arguments << QString::fromStdString(option);
    arguments << "--" << QString::fromStdString(CurrentUser() + "@127.0.0.1");
    redis.Release();
    parent.Release();
    other.Release();
    // Three listeners stand for the first host's services. The third would answer too, so the
    // empty reply expected from it below can only mean that it was not reached.
    EchoOnce redisServer(redis.Port()), parentServer(parent.Port()), otherServer(other.Port());
    // The local ends are given up last, just before ssh has to bind them.
    localRedis.Release();
    localParent.Release();
    localOther.Release();
    QProcess ssh;
    ssh.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    EndWithThisProcess(ssh);
    ssh.start("ssh", arguments);
    ASSERT_TRUE(ssh.waitForStarted());
    ASSERT_TRUE(PumpUntil([&] { return CanConnect(localRedis.Port()) && CanConnect(localParent.Port()); },
                          std::chrono::seconds(20)))
        << sshd.Log();
    // The listener echoes what it gets, so the same bytes coming back prove both directions of the
    // forward. No real Redis is involved.
    EXPECT_EQ(ThroughPort(localRedis.Port(), "PING\r\n"), "PING\r\n");
    EXPECT_EQ(ThroughPort(localParent.Port(), "GET /live HTTP/1.0\r\n\r\n"), "GET /live HTTP/1.0\r\n\r\n");
    // Its forwards reach nothing else of the first host.
    EXPECT_EQ(ThroughPort(localOther.Port(), "PING\r\n"), "");
    ssh.terminate();
    ssh.waitForFinished();
}

// ~/.ssh/config of the presenter: a Host block naming the relay's address,
// port, user and key, with a host key file for the test's server.
std::string WriteSshConfig(const TempDir& dir, int port) {
    // IdentitiesOnly keeps ssh from offering keys of an agent, and the global host key file is
    // switched off, so the outcome depends on the files of this folder and not on the machine's
    // own setup. Each call overwrites the file.
    dir.Write("ssh_config", "Host kelvane-relay\n    HostName 127.0.0.1\n    Port " + std::to_string(port) +
                                "\n    User " + CurrentUser() + "\n    IdentityFile " + dir.File("client") +
                                "\n    IdentitiesOnly yes\n    UserKnownHostsFile " + dir.File("known_hosts") +
                                "\n    GlobalKnownHostsFile /dev/null\n");
    return dir.File("ssh_config");
}

// The tunnel gets an alias in place of an address and no key or user, so it can connect only if
// ssh takes these from its configuration file. The second row puts a port with no listener there,
// and connecting then proves that the port of the setting won.
TEST(RelayTunnel, AHostAliasTakesPortUserAndKeyFromSshsConfigurationUnlessTheSettingNamesAPort) {
    if (!HaveOpenSsh()) GTEST_SKIP() << "OpenSSH's client and server are not installed";
    TempDir dir;
    HeldPort tunnelPort("127.0.0.1");
    const int remotePort = tunnelPort.Port();
    SshServer sshd(dir, remotePort);
    ASSERT_TRUE(sshd.Ready()) << sshd.Log();
    tunnelPort.Release();
    Presenter presenter;
    HeldPort closed("127.0.0.1");  // nothing listens there
    struct {
        const char* what;
        std::string setting;
        int configPort;
    } const cases[] = {
        {"the alias alone: the configuration's Port", "kelvane-relay", sshd.Port()},
        {"a port in the setting wins over the configuration's", "kelvane-relay:" + std::to_string(sshd.Port()),
         closed.Port()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::optional<RelayTarget> target = ParseRelayTunnel(c.setting);
        ASSERT_TRUE(target);
        RelayTunnelOptions options;
        // With -F ssh reads this file in place of the user's own and the system-wide
        // configuration.
        options.extraArguments = {"-F", WriteSshConfig(dir, c.configPort)};
        options.firstRetry = std::chrono::milliseconds(100);
        options.longestRetry = std::chrono::milliseconds(400);
        RelayTunnel tunnel(*target, remotePort, options);
        tunnel.Start(presenter.Port());
        ASSERT_TRUE(PumpUntil([&] { return tunnel.GetState() == RelayTunnel::State::Connected; },
                              std::chrono::seconds(20)))
            << RelayTunnelStateName(tunnel.GetState()) << ": " << tunnel.LastError();
        EXPECT_EQ(ResponseBody(HttpGet(remotePort, "/live")), LivePageHtml().bytes);
        tunnel.Stop();
        // The next row asks for the same port on the relay's side. If it were still taken, the
        // forward would fail and ssh would end.
        ASSERT_TRUE(PumpUntil([&] { return !CanConnect(remotePort); }));
    }
}

// A viewer's page as the browser runs it: an event stream that is opened
// again a moment after it ends or is refused, and the announced pictures.
class Viewer {
public:
    explicit Viewer(int port) : port_(port) { Open(); }
    // The next version announced, reopening the stream when it ended; empty
    // while none came.
    std::string Next() {
        // Without a stream this only waits for the time to reopen. A newly opened stream is read
        // on the next call, so this one returns empty either way.
        if (!stream_) {
            if (std::chrono::steady_clock::now() >= reopenAt_) Open();
            return {};
        }
        pending_ += stream_->ReadFor(std::chrono::milliseconds(0));
        if (pending_.size() >= 12 && !pending_.starts_with("HTTP/1.1 200")) return Lost();
        static const QRegularExpression event("data: ([-0-9a-f]+)\n\n");
        const auto match = event.match(QString::fromStdString(pending_));
        // No complete event yet: an open stream may still deliver the rest, while an ended one is
        // given up and will be reopened.
        if (!match.hasMatch()) return stream_->Ended() ? Lost() : std::string();
        pending_.erase(0, static_cast<size_t>(match.capturedEnd()));
        return match.captured(1).toStdString();
    }
    // The first opening, made by the constructor, is not a reopening.
    int Reopened() const { return opened_ - 1; }

private:
    void Open() {
        // Counted before connecting, so an attempt that is refused counts too.
        ++opened_;
        // Half an event left over from the old stream must not be joined to the first bytes of the
        // new one.
        pending_.clear();
        // While the relay is unreachable the connection attempt may throw. That is treated like a
        // stream that ended, so the viewer tries again later instead of failing the test.
        try {
            stream_ = std::make_unique<RawClient>(port_);
            stream_->Send("GET /live/events HTTP/1.1\r\nHost: relay\r\nAccept: text/event-stream\r\n"
                          "Connection: close\r\n\r\n");
        } catch (const std::exception&) {
            Lost();
        }
    }
    // Drops the stream and sets the earliest time for the next attempt, 200 ms from now. The empty
    // result lets Next() return this call directly.
    std::string Lost() {
        stream_.reset();
        reopenAt_ = std::chrono::steady_clock::now() + std::chrono::milliseconds(200);
        return {};
    }
    int port_;
    std::unique_ptr<RawClient> stream_;
    std::string pending_;
    int opened_ = 0;
    // Read only while there is no stream, and then Lost() has set it.
    std::chrono::steady_clock::time_point reopenAt_;
};

// The chain is viewer, nginx, tunnel, presenter. After a first slide has come through, ssh is
// killed; the tunnel must recover on its own, the viewers must reopen their streams, and a second
// slide must reach all of them.
TEST(RelayTunnel, AfterSshIsKilledItConnectsAgainAndViewersBehindTheRelayCatchUp) {
    if (!HaveOpenSsh()) GTEST_SKIP() << "OpenSSH's client and server are not installed";
    if (std::system("command -v nginx >/dev/null 2>&1") != 0) GTEST_SKIP() << "nginx is not installed";
    constexpr int kViewers = 20;
    TempDir dir;
    HeldPort tunnelPort("127.0.0.1");
    const int remotePort = tunnelPort.Port();
    SshServer sshd(dir, remotePort);
    ASSERT_TRUE(sshd.Ready()) << sshd.Log();
    Presenter presenter;
    RelayTunnel tunnel({CurrentUser(), "127.0.0.1", sshd.Port()}, remotePort, QuickRetries(sshd));
    std::vector<RelayTunnel::State> states;
    QObject::connect(&tunnel, &RelayTunnel::Changed, [&] {
        if (states.empty() || states.back() != tunnel.GetState()) states.push_back(tunnel.GetState());
    });
    tunnelPort.Release();
    tunnel.Start(presenter.Port());
    ASSERT_TRUE(PumpUntil([&] { return tunnel.GetState() == RelayTunnel::State::Connected; },
                          std::chrono::seconds(20)))
        << tunnel.LastError();

    // nginx is started once the tunnel is up and is pointed at the tunnel's port on the relay's
    // side, not at the presenter's own port.
    HeldPort relayPort("127.0.0.1");
    const std::string conf = WritePlainRelayConf(dir, remotePort, relayPort.Port());
    relayPort.Release();
    Nginx relay(dir, conf);
    ASSERT_TRUE(PumpUntil([&] { return CanConnect(relayPort.Port()); })) << relay.ErrorLog();

    std::vector<std::unique_ptr<Viewer>> viewers;
    for (int i = 0; i < kViewers; ++i) viewers.push_back(std::make_unique<Viewer>(relayPort.Port()));
    // Each viewer is told the version shown, then `picture`'s version, and
    // fetches that picture whole through the relay.
    const auto everyViewerGets = [&](const std::string& picture) {
        const std::string version = VersionOf(picture);
        int got = 0;
        // done marks a viewer that was told of the version, got counts the whole pictures. The
        // wait ends when all have been told, so a damaged picture shows as a smaller count right
        // away and not as a timeout.
        std::vector<bool> done(kViewers);
        const bool all = PumpUntil([&] {
            for (int i = 0; i < kViewers; ++i) {
                if (done[i]) continue;
                const std::string announced = viewers[i]->Next();
                // Announcements of other versions are passed over; a viewer may first hear what
                // was shown before.
                if (announced != version) continue;
                done[i] = true;
                // Fetched within the wait, one viewer after another. Unlike the test with 200
                // viewers, this one does not depend on requests that overlap.
                RawClient fetch(relayPort.Port());
                fetch.Send("GET " + PictureAddress(version) + " HTTP/1.1\r\nHost: relay\r\nConnection: close\r\n\r\n");
                if (ResponseBody(fetch.ReadToEnd()) == picture) ++got;
            }
            return got == kViewers || std::count(done.begin(), done.end(), true) == kViewers;
        }, std::chrono::seconds(30));
        EXPECT_TRUE(all);
        return got;
    };
    const std::string first = Picture(1);
    presenter.Hub().Publish(first);
    EXPECT_EQ(everyViewerGets(first), kViewers);

    // ssh dies (killed, as a crash or the OOM killer would): the tunnel
    // notices, tries again and is back.
    states.clear();
    // SIGKILL cannot be caught, so ssh gets no chance to close the connection or report an error.
    ASSERT_EQ(::kill(static_cast<pid_t>(tunnel.ProcessId()), SIGKILL), 0);
    // Three transitions make up one recovery: Retrying, Connecting, Connected. Waiting for the
    // state alone could succeed at once, before the tunnel has noticed that ssh is gone.
    ASSERT_TRUE(PumpUntil([&] { return states.size() >= 3; }, std::chrono::seconds(20)));
    ASSERT_TRUE(PumpUntil([&] { return tunnel.GetState() == RelayTunnel::State::Connected; },
                          std::chrono::seconds(20)))
        << tunnel.LastError();
    EXPECT_EQ(states.front(), RelayTunnel::State::Retrying);
    EXPECT_EQ(states.back(), RelayTunnel::State::Connected);

    // The viewers' streams ended with the tunnel; their pages open them again
    // by themselves and get the next slide.
    const std::string second = Picture(2);
    // Next() is what reads a stream and reopens it, so every pass calls it for each viewer. The
    // versions returned are dropped, since the second slide is published only afterwards.
    PumpUntil([&] {
        for (auto& viewer : viewers) viewer->Next();
        return presenter.Hub().StreamCount() == static_cast<size_t>(kViewers);
    }, std::chrono::seconds(20));
    presenter.Hub().Publish(second);
    EXPECT_EQ(everyViewerGets(second), kViewers);
    // At least one reopening per viewer shows that the second slide did not simply arrive over the
    // first stream.
    for (int i = 0; i < kViewers; ++i) EXPECT_GE(viewers[i]->Reopened(), 1) << "viewer " << i;
    // The 20 viewers cost the presenter 3 fetches at most; the relay answers the others from what
    // it holds.
    EXPECT_LE(presenter.Served(PictureAddress(VersionOf(second))), 3);
}

}  // namespace

namespace {

// A threshold for what counts as a lasting connection, and the pauses expected when ssh is killed
// again and again.
struct BackOffCase {
    const char* what;
    std::chrono::milliseconds lasting;  // how long a connection must last to start the waits over
    std::vector<std::chrono::milliseconds> waits;  // the pauses announced after each kill
};

TEST(RelayTunnel, WaitsLongerAfterEachDropUnlessTheConnectionLasted) {
    if (!HaveOpenSsh()) GTEST_SKIP() << "OpenSSH's client and server are not installed";
    using std::chrono::milliseconds;
    // With a threshold of one hour no connection here lasts, so the pause doubles from 100 to 200
    // to 400 ms and then stays at the longest allowed. With a threshold of zero every connection
    // has lasted, and each pause is the first one again.
    const BackOffCase cases[] = {
        {"drops in quick succession", std::chrono::hours(1), {milliseconds(100), milliseconds(200), milliseconds(400),
                                                              milliseconds(400)}},
        {"each connection lasted", milliseconds(0), {milliseconds(100), milliseconds(100), milliseconds(100)}},
    };
    TempDir dir;
    HeldPort tunnelPort("127.0.0.1");
    const int remotePort = tunnelPort.Port();
    SshServer sshd(dir, remotePort);
    ASSERT_TRUE(sshd.Ready()) << sshd.Log();
    tunnelPort.Release();
    Presenter presenter;
    for (const BackOffCase& c : cases) {
        SCOPED_TRACE(c.what);
        RelayTunnelOptions options = QuickRetries(sshd);
        options.lastingConnection = c.lasting;
        RelayTunnel tunnel({CurrentUser(), "127.0.0.1", sshd.Port()}, remotePort, options);
        tunnel.Start(presenter.Port());
        // Each round waits for a connection, kills ssh and reads the pause while the tunnel is in
        // it. The next round's wait for Connected lets the retry run.
        for (const auto wait : c.waits) {
            ASSERT_TRUE(PumpUntil([&] { return tunnel.GetState() == RelayTunnel::State::Connected; },
                                  std::chrono::seconds(20)))
                << tunnel.LastError();
            ASSERT_EQ(::kill(static_cast<pid_t>(tunnel.ProcessId()), SIGKILL), 0);
            ASSERT_TRUE(PumpUntil([&] { return tunnel.GetState() == RelayTunnel::State::Retrying; }));
            EXPECT_EQ(tunnel.RetryDelay(), wait);
            // A killed ssh prints no error of its own, so the tunnel has to supply a text.
            EXPECT_EQ(tunnel.LastError(), "ssh ended unexpectedly");
        }
        // Started again, the waits start over.
        tunnel.Start(presenter.Port());
        ASSERT_TRUE(PumpUntil([&] { return tunnel.GetState() == RelayTunnel::State::Connected; },
                              std::chrono::seconds(20)));
        // In the first row the last pause was 400 ms, so 100 ms after this kill can only come from
        // Start() having begun the waits anew.
        ASSERT_EQ(::kill(static_cast<pid_t>(tunnel.ProcessId()), SIGKILL), 0);
        ASSERT_TRUE(PumpUntil([&] { return tunnel.GetState() == RelayTunnel::State::Retrying; }));
        EXPECT_EQ(tunnel.RetryDelay(), milliseconds(100));
    }
}

}  // namespace

namespace {

// The program may stop the tunnel from its handler of Changed(), whatever
// the state it was told of.
TEST(RelayTunnel, StoppedFromItsOwnSignalItLeavesNoSshBehind) {
    if (!HaveOpenSsh()) GTEST_SKIP() << "OpenSSH's client and server are not installed";
    // The state in whose signal the tunnel is stopped, and the key that leads there: the server
    // does not know "stranger", so that row ends up in Retrying.
    struct Case {
        RelayTunnel::State stopOn;
        const char* key;
    };
    const Case cases[] = {{RelayTunnel::State::Connecting, "client"},
                          {RelayTunnel::State::Connected, "client"},
                          {RelayTunnel::State::Retrying, "stranger"}};
    TempDir dir;
    HeldPort tunnelPort("127.0.0.1");
    const int remotePort = tunnelPort.Port();
    SshServer sshd(dir, remotePort);
    ASSERT_TRUE(sshd.Ready()) << sshd.Log();
    tunnelPort.Release();
    Presenter presenter;
    for (const Case& c : cases) {
        SCOPED_TRACE(RelayTunnelStateName(c.stopOn));
        RelayTunnel tunnel({CurrentUser(), "127.0.0.1", sshd.Port()}, remotePort, QuickRetries(sshd, c.key));
        qint64 ssh = 0;
        bool stopped = false;
        int changesAfterStop = 0;
        QObject::connect(&tunnel, &RelayTunnel::Changed, [&] {
            // Stop() may emit Changed() itself and so re-enter this handler. The flag sends such
            // nested calls here, where they are counted and do not stop the tunnel a second time.
            if (stopped) {
                ++changesAfterStop;
                return;
            }
            // ProcessId() is 0 when no ssh runs, so the largest value seen is kept; it still names
            // the process after the stop.
            ssh = std::max(ssh, tunnel.ProcessId());
            if (tunnel.GetState() != c.stopOn) return;
            // Set before Stop(), so that a signal from within it takes the branch above.
            stopped = true;
            tunnel.Stop();
            // Forgets the signals Stop() emitted itself. What is counted from here on comes from
            // something still running after the stop, and there must be none.
            changesAfterStop = 0;
        });
        tunnel.Start(presenter.Port());
        ASSERT_TRUE(PumpUntil([&] { return stopped; }, std::chrono::seconds(20))) << tunnel.LastError();
        // The longest pause is 400 ms, so a retry that survived the stop would begin within this
        // time.
        PumpFor(std::chrono::milliseconds(500));  // longer than the pause before a retry
        EXPECT_EQ(tunnel.GetState(), RelayTunnel::State::Off);
        EXPECT_EQ(tunnel.ProcessId(), 0);
        EXPECT_EQ(changesAfterStop, 0);
        // The id can still be 0 if no signal came while ssh was running; then there is no process
        // to look for.
        if (ssh) EXPECT_TRUE(PumpUntil([&] { return !ProcessAlive(ssh); }));
        EXPECT_FALSE(CanConnect(remotePort));
    }
}

}  // namespace

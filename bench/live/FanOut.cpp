// From a publish to the new picture fully received, for many viewers.
// The server side runs in a child process: the presenter's web server and
// live hub (as in the program), or any other server given as a command.
// This process is the room: raw event-stream clients on loopback that fetch
// each announced version, timed from just before the publish is asked for.
//
//   live-fanout [options] VIEWERS ROUNDS PICTURE.jpg...   fan-out delays and CPU
//   live-fanout --idle SECONDS                            bytes an idle viewer gets
//
// Options:
//   --kept          viewers ask HTTP/1.1 and fetch their pictures one after
//                   another over one kept connection each (reopened when the
//                   server closes it); without it every picture is an
//                   HTTP/1.0 request on a new connection, as before.
//   --every MS      publish every MS milliseconds whether or not the viewers
//                   have their pictures (ROUNDS publishes); without it each
//                   publish waits until every viewer has the previous picture.
//   --server CMD    the server is CMD with the picture files appended to its
//                   arguments (run by /bin/sh). It prints its port on a line
//                   of its standard output, publishes the next picture (in
//                   turn, from the first again after the last) for each line
//                   on its standard input and answers each with a line
//                   "FANOUT_NS CPU_NS": the CPU time the publish took and its
//                   CPU time so far. It ends when its input ends. The
//                   in-process presenter speaks the same.
#include <QCoreApplication>
#include <QSocketNotifier>
#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <deque>
#include <fcntl.h>
#include <functional>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <string>
#include <sys/epoll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>
#include <unordered_map>
#include <vector>

#include "Files.h"
#include "HttpSrv.h"
#include "LiveHub.h"
#include "LiveProtocol.h"

namespace {

int64_t NowNs() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return int64_t{ts.tv_sec} * 1000000000 + ts.tv_nsec;
}

int64_t CpuNs() {
    timespec ts{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return int64_t{ts.tv_sec} * 1000000000 + ts.tv_nsec;
}

void RaiseDescriptorLimit() {
    rlimit limit{};
    getrlimit(RLIMIT_NOFILE, &limit);
    limit.rlim_cur = limit.rlim_max;
    setrlimit(RLIMIT_NOFILE, &limit);
}

// The presenter: serves /live on a free port, tells the parent the port,
// then publishes the next picture for each line on stdin and answers with
// the CPU time the publish (the fan-out of notices) took and the process's
// CPU time so far.
[[noreturn]] void RunPresenter(const std::vector<std::string>& pictures, int toParent) {
    int argc = 1;
    char name[] = "live-fanout-presenter";
    char* argv[] = {name, nullptr};
    QCoreApplication app(argc, argv);
    THttpServer server(nullptr);
    LiveHub hub(nullptr);
    server.SetAddr("127.0.0.1");
    server.SetPort("0");
    // The room is this one address; it counts as a relay.
    server.SetExemptAddresses({"127.0.0.1"});
    server.OnGetDocument = [&](TObject*, THttpConnection* c, THttpGetFlag& flags) {
        if (!hub.Answer(c, flags, true)) flags = gfNotFound;
    };
    server.Start();
    dprintf(toParent, "%d\n", server.BoundPort());
    size_t next = 0;
    QSocketNotifier input(STDIN_FILENO, QSocketNotifier::Read);
    QObject::connect(&input, &QSocketNotifier::activated, [&] {
        char buf[256];
        const ssize_t n = read(STDIN_FILENO, buf, sizeof buf);
        if (n <= 0) app.quit();
        for (ssize_t i = 0; i < n; ++i) {
            if (buf[i] != '\n') continue;
            const int64_t before = CpuNs();
            hub.Publish(pictures[next++ % pictures.size()]);
            const int64_t fanOut = CpuNs() - before;
            dprintf(toParent, "%lld %lld\n", static_cast<long long>(fanOut), static_cast<long long>(CpuNs()));
        }
    });
    app.exec();
    _exit(0);
}

// The server child: its pipes and what it has said that is not read yet.
struct ServerProcess {
    pid_t pid = -1;
    int toChild = -1;
    int fromChild = -1;
    std::string pending;
};

ServerProcess StartPresenter(const std::vector<std::string>& pictures) {
    int down[2], up[2];
    if (pipe(down) != 0 || pipe(up) != 0) exit(1);
    const pid_t pid = fork();
    if (pid == 0) {
        dup2(down[0], STDIN_FILENO);
        close(down[0]);
        close(down[1]);
        close(up[0]);
        RunPresenter(pictures, up[1]);
    }
    close(down[0]);
    close(up[1]);
    return {pid, down[1], up[0], {}};
}

ServerProcess StartExternal(const std::string& command, const std::vector<std::string>& pictureFiles) {
    int down[2], up[2];
    if (pipe(down) != 0 || pipe(up) != 0) exit(1);
    const pid_t pid = fork();
    if (pid == 0) {
        dup2(down[0], STDIN_FILENO);
        dup2(up[1], STDOUT_FILENO);
        for (const int fd : {down[0], down[1], up[0], up[1]}) close(fd);
        const std::string script = "exec " + command + " \"$@\"";
        std::vector<char*> args = {const_cast<char*>("/bin/sh"), const_cast<char*>("-c"),
                                   const_cast<char*>(script.c_str()), const_cast<char*>("live-server")};
        for (const std::string& file : pictureFiles) args.push_back(const_cast<char*>(file.c_str()));
        args.push_back(nullptr);
        execv("/bin/sh", args.data());
        _exit(127);
    }
    close(down[0]);
    close(up[1]);
    return {pid, down[1], up[0], {}};
}

// The next line the server wrote, waiting up to `timeoutMs`; false at its
// end or when nothing came.
bool ReadLine(ServerProcess& server, std::string& line, int timeoutMs) {
    const int64_t deadline = NowNs() + int64_t{timeoutMs} * 1000000;
    for (;;) {
        const size_t end = server.pending.find('\n');
        if (end != std::string::npos) {
            line = server.pending.substr(0, end);
            server.pending.erase(0, end + 1);
            return true;
        }
        const int64_t left = std::max<int64_t>(0, (deadline - NowNs()) / 1000000);
        pollfd p{server.fromChild, POLLIN, 0};
        const int ready = poll(&p, 1, static_cast<int>(left));
        if (ready < 0 && errno == EINTR) continue;
        if (ready <= 0) return false;
        char buf[512];
        const ssize_t n = read(server.fromChild, buf, sizeof buf);
        if (n == 0 || (n < 0 && errno != EINTR && errno != EAGAIN)) return false;
        if (n > 0) server.pending.append(buf, static_cast<size_t>(n));
    }
}

void StopServer(ServerProcess& server) {
    close(server.toChild);  // its input ends
    const int64_t deadline = NowNs() + 2'000'000'000LL;
    while (NowNs() < deadline) {
        if (waitpid(server.pid, nullptr, WNOHANG) == server.pid) return;
        usleep(10000);
    }
    kill(server.pid, SIGTERM);
    waitpid(server.pid, nullptr, 0);
}

// Case-insensitive search for a header field's value in `header`; empty
// when the field is missing.
std::string HeaderField(const std::string& header, const std::string& name) {
    std::string lower(header);
    std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
    const size_t at = lower.find("\r\n" + name + ":");
    if (at == std::string::npos) return {};
    size_t from = at + 3 + name.size();
    while (from < header.size() && header[from] == ' ') ++from;
    return header.substr(from, header.find("\r\n", from) - from);
}

// A picture a viewer was told of and fetches.
struct Fetch {
    int viewer = 0;
    int publish = -1;  // the publish that announced it; -1: the page's first request
    std::string version;
    int attempts = 0;
};

// One connection of the room: an event stream, or a picture connection
// (one fetch over HTTP/1.0, or one fetch after another when kept).
struct Conn {
    bool stream = false;
    int viewer = 0;
    std::string out;      // request bytes not yet sent
    std::string in;       // received and not yet taken
    bool headerSeen = false;
    bool chunked = false; // a stream in chunked transfer coding
    std::string payload;  // a stream's bytes after its header, decoded
    bool busy = false;    // a picture connection with a request out
    Fetch fetch;          // the request out
    int answered = 0;     // responses completed on this connection
};

struct Viewer {
    int stream = -1;
    bool greeted = false;
    int notices = 0;  // versions announced after the greeting
    int pictures = -1;  // the kept picture connection, -1 when none
    std::deque<Fetch> queue;
};

struct Tally {
    std::vector<int64_t> delays;  // ns from the publish to the whole picture
    int notFound = 0;
    int failed = 0;
    int misannounced = 0;  // a notice that was not the next publish's version
    long connections = 0;
};

class Room {
public:
    Room(int port, int viewers, bool kept) : port_(port), kept_(kept), epoll_(epoll_create1(EPOLL_CLOEXEC)) {
        viewers_.resize(static_cast<size_t>(viewers));
        const std::string request = kept ? "GET /live/events HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n"
                                         : "GET /live/events HTTP/1.0\r\n\r\n";
        for (int i = 0; i < viewers; ++i) viewers_[static_cast<size_t>(i)].stream = Open(true, request, i);
        // A kept viewer's picture connection is the one its page came by:
        // opened with the page's first request, before any publish.
        if (kept)
            for (int i = 0; i < viewers; ++i) StartFetch(-1, Fetch{i, -1, {}, 0});
    }

    // Waits until every stream has its first event (the current version)
    // and every kept picture connection has answered its first request.
    bool AwaitGreetings(int64_t timeoutNs) {
        const int64_t deadline = NowNs() + timeoutNs;
        const int viewers = static_cast<int>(viewers_.size());
        while ((greeted_ < viewers || (kept_ && opened_ < viewers)) && NowNs() < deadline) Step(100);
        return greeted_ == viewers && (!kept_ || opened_ == viewers);
    }

    // Notes the publish about to be asked for.
    void Published(const std::string& version) {
        publishedAt_.push_back(NowNs());
        versions_.push_back(version);
    }

    // Pictures of publish `p` that are received or lost.
    int Settled(size_t p) const { return p < settled_.size() ? settled_[p] : 0; }

    void Step(int timeoutMs) {
        epoll_event events[256];
        const int n = epoll_wait(epoll_, events, 256, timeoutMs);
        for (int i = 0; i < n; ++i) Handle(events[i].data.fd, events[i].events);
    }

    const Tally& Result() const { return tally_; }
    size_t IdleBytes() const { return idleBytes_; }
    void CountIdle(bool on) { countIdle_ = on; }

private:
    int Open(bool stream, std::string request, int viewer) {
        ++tally_.connections;
        const int fd = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_port = htons(static_cast<uint16_t>(port_));
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (fd < 0 || (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 && errno != EINPROGRESS)) {
            if (!connectFailed_++) perror("connect");
            if (fd >= 0) close(fd);
            return -1;
        }
        Conn& c = conns_[fd];
        c = Conn{};
        c.stream = stream;
        c.viewer = viewer;
        c.out = std::move(request);
        Watch(fd, EPOLL_CTL_ADD, true);
        return fd;
    }

    void Watch(int fd, int op, bool writing) {
        epoll_event ev{};
        ev.events = EPOLLIN | (writing ? EPOLLOUT : 0u);
        ev.data.fd = fd;
        epoll_ctl(epoll_, op, fd, &ev);
    }

    void Close(int fd) {
        epoll_ctl(epoll_, EPOLL_CTL_DEL, fd, nullptr);
        close(fd);
        conns_.erase(fd);
    }

    void SendPending(int fd, Conn& c) {
        while (!c.out.empty()) {
            const ssize_t n = send(fd, c.out.data(), c.out.size(), MSG_NOSIGNAL);
            if (n <= 0) break;
            c.out.erase(0, static_cast<size_t>(n));
        }
        Watch(fd, EPOLL_CTL_MOD, !c.out.empty());
    }

    void Handle(int fd, uint32_t events) {
        const auto found = conns_.find(fd);
        if (found == conns_.end()) return;
        Conn& c = found->second;
        if (events & EPOLLOUT) SendPending(fd, c);
        if (!(events & (EPOLLIN | EPOLLHUP | EPOLLERR))) return;
        char buf[65536];
        for (;;) {
            const ssize_t n = recv(fd, buf, sizeof buf, 0);
            if (n > 0) {
                if (c.stream && countIdle_) idleBytes_ += static_cast<size_t>(n);
                c.in.append(buf, static_cast<size_t>(n));
                if (c.stream) StreamBytes(c);
                else if (!PictureBytes(fd, c)) return;  // the connection was closed
                continue;
            }
            if (n < 0 && (errno == EAGAIN || errno == EINTR)) return;
            Ended(fd, c);
            return;
        }
    }

    // Decodes a stream's body (chunked or not) into its payload and takes
    // the events from it.
    void StreamBytes(Conn& c) {
        if (!c.headerSeen) {
            const size_t end = c.in.find("\r\n\r\n");
            if (end == std::string::npos) return;
            c.chunked = HeaderField(c.in.substr(0, end + 2), "transfer-encoding") == "chunked";
            c.in.erase(0, end + 4);
            c.headerSeen = true;
        }
        if (!c.chunked) {
            c.payload += c.in;
            c.in.clear();
        }
        while (c.chunked) {
            const size_t line = c.in.find("\r\n");
            if (line == std::string::npos) break;
            const size_t size = std::stoul(c.in.substr(0, line), nullptr, 16);
            if (c.in.size() < line + 2 + size + 2) break;
            c.payload.append(c.in, line + 2, size);
            c.in.erase(0, line + 2 + size + 2);
        }
        size_t end;
        while ((end = c.payload.find("\n\n")) != std::string::npos) {
            const std::string event = c.payload.substr(0, end);
            c.payload.erase(0, end + 2);
            const size_t data = event.find("data: ");
            if (data == std::string::npos) continue;  // a heartbeat or the retry field
            Announced(c.viewer, event.substr(data + 6, event.find('\n', data) - data - 6));
        }
    }

    void Announced(int viewer, const std::string& version) {
        Viewer& v = viewers_[static_cast<size_t>(viewer)];
        if (!v.greeted) {
            v.greeted = true;
            ++greeted_;
            return;
        }
        // A stream carries every publish in order, so the n-th notice is
        // the n-th publish.
        Fetch fetch{viewer, v.notices++, version, 0};
        if (fetch.publish >= static_cast<int>(versions_.size()) || versions_[static_cast<size_t>(fetch.publish)] != version) {
            ++tally_.misannounced;
            fetch.publish = -1;
            for (size_t p = versions_.size(); p-- > 0;)
                if (versions_[p] == version) {
                    fetch.publish = static_cast<int>(p);
                    break;
                }
            if (fetch.publish < 0) return;
        }
        if (!kept_) {
            StartFetch(-1, fetch);
            return;
        }
        v.queue.push_back(std::move(fetch));
        NextFetch(viewer);
    }

    static std::string RequestFor(const Fetch& fetch, bool kept) {
        return "GET " + (fetch.publish < 0 ? std::string("/live/current") : PictureAddress(fetch.version)) +
               (kept ? " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n" : " HTTP/1.0\r\n\r\n");
    }

    // Sends `fetch` on connection `fd`, or on a new one when -1.
    void StartFetch(int fd, Fetch fetch) {
        const std::string request = RequestFor(fetch, kept_);
        if (fd < 0) fd = Open(false, std::string(), fetch.viewer);
        if (fd < 0) {
            Settle(fetch, false, 0);
            return;
        }
        Conn& c = conns_[fd];
        c.busy = true;
        c.headerSeen = false;
        c.fetch = std::move(fetch);
        c.out += request;
        SendPending(fd, c);
        if (kept_) viewers_[static_cast<size_t>(c.fetch.viewer)].pictures = fd;
    }

    // A kept viewer's next picture, when its connection is free.
    void NextFetch(int viewer) {
        Viewer& v = viewers_[static_cast<size_t>(viewer)];
        if (v.queue.empty()) return;
        if (v.pictures >= 0 && conns_[v.pictures].busy) return;
        Fetch fetch = std::move(v.queue.front());
        v.queue.pop_front();
        StartFetch(v.pictures, std::move(fetch));
    }

    // Takes a picture response once it is whole; false when that closed
    // the connection.
    bool PictureBytes(int fd, Conn& c) {
        if (!c.busy) return true;  // nothing asked: bytes after a response
        const size_t end = c.in.find("\r\n\r\n");
        if (end == std::string::npos) return true;
        const std::string header = c.in.substr(0, end + 2);
        const std::string length = HeaderField(header, "content-length");
        if (length.empty()) return true;  // ends with the connection
        const size_t total = end + 4 + std::stoul(length);
        if (c.in.size() < total) return true;
        const bool ok = header.compare(9, 3, "200") == 0;
        const bool http10 = header.compare(0, 8, "HTTP/1.0") == 0;
        const std::string connection = HeaderField(header, "connection");
        const bool closing = !kept_ || connection == "close" || (http10 && connection != "keep-alive");
        c.in.erase(0, total);
        c.busy = false;
        ++c.answered;
        const int viewer = c.viewer;
        Settle(c.fetch, ok, NowNs());
        if (!kept_) return true;  // the server closes it; read on until then
        if (closing) {
            Close(fd);
            viewers_[static_cast<size_t>(viewer)].pictures = -1;
            NextFetch(viewer);
            return false;
        }
        NextFetch(viewer);
        return true;
    }

    void Ended(int fd, Conn& c) {
        if (c.stream) {
            Close(fd);
            return;
        }
        const int viewer = c.viewer;
        if (c.busy) {
            const size_t end = c.in.find("\r\n\r\n");
            if (end != std::string::npos && HeaderField(c.in.substr(0, end + 2), "content-length").empty()) {
                // Framed by the close.
                Settle(c.fetch, c.in.compare(9, 3, "200") == 0, NowNs());
            } else if (c.in.empty() && c.answered > 0 && c.fetch.attempts == 0) {
                // A kept connection the server closed as the request went
                // out: asked again on a new one, as browsers do.
                Fetch again = c.fetch;
                again.attempts = 1;
                viewers_[static_cast<size_t>(viewer)].queue.push_front(std::move(again));
            } else {
                Settle(c.fetch, false, 0);
            }
        }
        Close(fd);
        if (kept_ && viewers_[static_cast<size_t>(viewer)].pictures == fd) {
            viewers_[static_cast<size_t>(viewer)].pictures = -1;
            NextFetch(viewer);
        }
    }

    void Settle(const Fetch& fetch, bool ok, int64_t at) {
        if (fetch.publish < 0) {
            opened_ += ok;
            if (!ok) std::fprintf(stderr, "the page's first request failed for viewer %d\n", fetch.viewer);
            return;
        }
        const size_t p = static_cast<size_t>(fetch.publish);
        if (settled_.size() <= p) settled_.resize(p + 1);
        ++settled_[p];
        if (ok) tally_.delays.push_back(at - publishedAt_[p]);
        else if (at) ++tally_.notFound;
        else ++tally_.failed;
    }

    int port_;
    bool kept_;
    int epoll_;
    std::unordered_map<int, Conn> conns_;
    std::vector<Viewer> viewers_;
    int greeted_ = 0;
    int opened_ = 0;  // kept picture connections that answered the page's request
    std::vector<int64_t> publishedAt_;
    std::vector<std::string> versions_;
    std::vector<int> settled_;
    Tally tally_;
    int connectFailed_ = 0;
    size_t idleBytes_ = 0;
    bool countIdle_ = false;
};

double Percentile(std::vector<int64_t> v, double p) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    return static_cast<double>(v[std::min(v.size() - 1, static_cast<size_t>(p * static_cast<double>(v.size())))]) / 1e6;
}

// The server's answers to the publishes: the fan-out's CPU time and its
// CPU time so far.
struct ServerCpu {
    std::vector<int64_t> fanOut;
    long long first = -1, last = 0;
    void Take(const std::string& line) {
        long long fan = 0, cpu = 0;
        if (std::sscanf(line.c_str(), "%lld %lld", &fan, &cpu) != 2) return;
        fanOut.push_back(fan);
        if (first < 0) first = cpu;
        last = cpu;
    }
    double PerPublishMs() const {
        return fanOut.size() > 1 ? static_cast<double>(last - first) / 1e6 / static_cast<double>(fanOut.size() - 1) : 0;
    }
};

struct Options {
    bool kept = false;
    int everyMs = 0;
    std::string server;
};

int RunIdle(int seconds) {
    ServerProcess server = StartPresenter({"an idle picture"});
    std::string line;
    if (!ReadLine(server, line, 10000)) return 1;
    Room room(std::stoi(line), 1, false);
    room.CountIdle(true);
    const int64_t end = NowNs() + int64_t{seconds} * 1000000000;
    while (NowNs() < end) room.Step(100);
    std::printf("idle viewer: %zu bytes of stream in %d s (%.1f bytes per minute)\n", room.IdleBytes(), seconds,
                static_cast<double>(room.IdleBytes()) * 60.0 / seconds);
    StopServer(server);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    RaiseDescriptorLimit();
    signal(SIGPIPE, SIG_IGN);
    if (argc == 3 && std::string(argv[1]) == "--idle") return RunIdle(std::atoi(argv[2]));
    Options options;
    int arg = 1;
    for (; arg < argc && std::strncmp(argv[arg], "--", 2) == 0; ++arg) {
        const std::string name = argv[arg];
        if (name == "--kept") options.kept = true;
        else if (name == "--every" && arg + 1 < argc) options.everyMs = std::atoi(argv[++arg]);
        else if (name == "--server" && arg + 1 < argc) options.server = argv[++arg];
        else break;
    }
    if (argc - arg < 3) {
        std::fprintf(stderr, "usage: live-fanout [--kept] [--every MS] [--server COMMAND] VIEWERS ROUNDS PICTURE.jpg...\n"
                             "       live-fanout --idle SECONDS\n");
        return 2;
    }
    const int viewers = std::atoi(argv[arg]);
    const int rounds = std::atoi(argv[arg + 1]);
    std::vector<std::string> files, pictures, versions;
    for (int i = arg + 2; i < argc; ++i) {
        files.push_back(argv[i]);
        pictures.push_back(ReadWholeFile(argv[i]));
        versions.push_back(VersionOf(pictures.back()));
    }
    ServerProcess server = options.server.empty() ? StartPresenter(pictures) : StartExternal(options.server, files);
    std::string line;
    if (!ReadLine(server, line, 30000)) {
        std::fprintf(stderr, "the server did not tell its port\n");
        return 1;
    }
    Room room(std::stoi(line), viewers, options.kept);
    if (!room.AwaitGreetings(120'000'000'000LL)) {
        std::fprintf(stderr, "not every stream opened\n");
        StopServer(server);
        return 1;
    }
    ServerCpu cpu;
    const auto publish = [&](int r) {
        room.Published(versions[static_cast<size_t>(r) % versions.size()]);
        if (write(server.toChild, "\n", 1) != 1) exit(1);
    };
    const auto takeAnswers = [&] {
        while (ReadLine(server, line, 0)) cpu.Take(line);
    };
    if (options.everyMs > 0) {
        // Paced: publishes on the clock, the room keeps up or falls behind.
        const int64_t start = NowNs();
        for (int r = 0; r < rounds; ++r) {
            const int64_t at = start + int64_t{r} * options.everyMs * 1000000;
            while (NowNs() < at) room.Step(static_cast<int>(std::max<int64_t>(1, (at - NowNs()) / 1000000)));
            publish(r);
            takeAnswers();
        }
        const int64_t deadline = NowNs() + 30'000'000'000LL;
        for (int r = 0; r < rounds; ++r)
            while (room.Settled(static_cast<size_t>(r)) < viewers && NowNs() < deadline) room.Step(100);
    } else {
        for (int r = 0; r < rounds; ++r) {
            publish(r);
            const int64_t deadline = NowNs() + 30'000'000'000LL;
            while (room.Settled(static_cast<size_t>(r)) < viewers && NowNs() < deadline) room.Step(100);
            // Let the server finish serving and settle between publishes.
            const int64_t settle = NowNs() + 100'000'000;
            while (NowNs() < settle) room.Step(10);
            takeAnswers();
        }
    }
    const int64_t answers = NowNs() + 5'000'000'000LL;
    while (static_cast<int>(cpu.fanOut.size()) < rounds && ReadLine(server, line, static_cast<int>((answers - NowNs()) / 1000000)))
        cpu.Take(line);
    const Tally& t = room.Result();
    const long expected = long{viewers} * rounds;
    const long lost = expected - static_cast<long>(t.delays.size());
    std::printf("%s, viewers %d, %d publishes %s%s: key->picture p50 %.1f ms p95 %.1f ms p99 %.1f ms max %.1f ms; "
                "pictures %zu of %ld, lost %ld (not found %d, failed %d, never settled %ld)%s; connections %ld; "
                "server CPU per publish: fan-out %.3f ms, whole round %.2f ms\n",
                options.server.empty() ? "presenter" : options.server.c_str(), viewers, rounds,
                options.everyMs > 0 ? ("every " + std::to_string(options.everyMs) + " ms").c_str() : "in rounds",
                options.kept ? ", kept HTTP/1.1 picture connections" : ", HTTP/1.0 picture connections",
                Percentile(t.delays, 0.5), Percentile(t.delays, 0.95), Percentile(t.delays, 0.99),
                Percentile(t.delays, 1.0), t.delays.size(), expected, lost, t.notFound, t.failed,
                lost - t.notFound - t.failed,
                t.misannounced ? (", " + std::to_string(t.misannounced) + " notices out of order").c_str() : "",
                t.connections, Percentile(cpu.fanOut, 0.5), cpu.PerPublishMs());
    StopServer(server);
    return lost == 0 ? 0 : 1;
}

// From a publish to the new picture fully received, for many viewers.
// The presenter side (the web server and the live hub, as in the program)
// runs in a child process; this process is the room: raw event-stream
// clients on loopback that fetch each announced version, timed from just
// before the publish is asked for.
//
//   live-fanout VIEWERS ROUNDS PICTURE.jpg...   fan-out delays and CPU
//   live-fanout --idle SECONDS                  bytes an idle viewer gets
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
#include <fcntl.h>
#include <map>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <string>
#include <sys/epoll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "Files.h"
#include "HttpSrv.h"
#include "LiveHub.h"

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
    std::string pending;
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

int Connect(int port) {
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<uint16_t>(port));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 && errno != EINPROGRESS) {
        perror("connect");
        exit(1);
    }
    return fd;
}

// One connection of the room: an event stream or a picture fetch.
struct Conn {
    bool stream = false;
    std::string request;
    size_t sent = 0;
    std::string in;
    int viewer = 0;
};

class Room {
public:
    Room(int port, int viewers) : port_(port), epoll_(epoll_create1(EPOLL_CLOEXEC)) {
        for (int i = 0; i < viewers; ++i) Open(true, "GET /live/events HTTP/1.0\r\n\r\n", i);
        // Every stream has its first event (the current version) once it is open.
        while (static_cast<int>(greeted_.size()) < viewers) Step(1000);
    }

    // Publishes through `ask` and returns each viewer's delay (ns) until the
    // announced picture was wholly received.
    std::vector<int64_t> Round(const std::function<void()>& ask, int viewers) {
        done_.clear();
        start_ = NowNs();
        ask();
        const int64_t deadline = start_ + 30'000'000'000LL;
        while (static_cast<int>(done_.size()) < viewers && NowNs() < deadline) Step(100);
        return done_;
    }

    void Step(int timeoutMs) {
        epoll_event events[256];
        const int n = epoll_wait(epoll_, events, 256, timeoutMs);
        for (int i = 0; i < n; ++i) Handle(events[i].data.fd, events[i].events);
    }

    size_t IdleBytes() const { return idleBytes_; }
    void CountIdle(bool on) { countIdle_ = on; }

private:
    void Open(bool stream, std::string request, int viewer) {
        const int fd = Connect(port_);
        Conn& c = conns_[fd];
        c = Conn{stream, std::move(request), 0, {}, viewer};
        epoll_event ev{};
        ev.events = EPOLLIN | EPOLLOUT;
        ev.data.fd = fd;
        epoll_ctl(epoll_, EPOLL_CTL_ADD, fd, &ev);
    }

    void Close(int fd) {
        epoll_ctl(epoll_, EPOLL_CTL_DEL, fd, nullptr);
        close(fd);
        conns_.erase(fd);
    }

    void Handle(int fd, uint32_t events) {
        Conn& c = conns_[fd];
        if ((events & EPOLLOUT) && c.sent < c.request.size()) {
            const ssize_t n = send(fd, c.request.data() + c.sent, c.request.size() - c.sent, MSG_NOSIGNAL);
            if (n > 0) c.sent += static_cast<size_t>(n);
            if (c.sent == c.request.size()) {
                epoll_event ev{};
                ev.events = EPOLLIN;
                ev.data.fd = fd;
                epoll_ctl(epoll_, EPOLL_CTL_MOD, fd, &ev);
            }
        }
        if (!(events & (EPOLLIN | EPOLLHUP | EPOLLERR))) return;
        char buf[65536];
        for (;;) {
            const ssize_t n = recv(fd, buf, sizeof buf, 0);
            if (n > 0) {
                if (c.stream) StreamBytes(c, std::string_view(buf, static_cast<size_t>(n)));
                else c.in.append(buf, static_cast<size_t>(n));
                continue;
            }
            if (n < 0 && errno == EAGAIN) return;
            // Closed: a fetch is complete (streams stay open in this benchmark).
            if (!c.stream) FetchDone(c);
            Close(fd);
            return;
        }
    }

    void StreamBytes(Conn& c, std::string_view bytes) {
        if (countIdle_) idleBytes_ += bytes.size();
        c.in.append(bytes);
        size_t end;
        while ((end = c.in.find("\n\n")) != std::string::npos) {
            const std::string event = c.in.substr(0, end);
            c.in.erase(0, end + 2);
            const size_t data = event.find("data: ");
            if (data == std::string::npos) continue;  // a heartbeat or the retry field
            const std::string version = event.substr(data + 6, event.find('\n', data) - data - 6);
            if (!greeted_.count(c.viewer)) {
                greeted_[c.viewer] = true;
                continue;
            }
            Open(false, "GET /live/v/" + version + ".jpg HTTP/1.0\r\n\r\n", c.viewer);
        }
    }

    void FetchDone(const Conn& c) {
        const size_t header = c.in.find("\r\n\r\n");
        const size_t length = c.in.find("Content-Length: ");
        if (header == std::string::npos || length == std::string::npos ||
            c.in.size() - header - 4 != std::stoul(c.in.substr(length + 16))) {
            std::fprintf(stderr, "incomplete picture for viewer %d\n", c.viewer);
            return;
        }
        done_.push_back(NowNs() - start_);
    }

    int port_;
    int epoll_;
    std::map<int, Conn> conns_;
    std::map<int, bool> greeted_;
    std::vector<int64_t> done_;
    int64_t start_ = 0;
    size_t idleBytes_ = 0;
    bool countIdle_ = false;
};

double Percentile(std::vector<int64_t> v, double p) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    return static_cast<double>(v[std::min(v.size() - 1, static_cast<size_t>(p * static_cast<double>(v.size())))]) / 1e6;
}

struct Presenter {
    pid_t pid;
    int toChild;
    FILE* fromChild;
};

Presenter StartPresenter(const std::vector<std::string>& pictures) {
    int down[2], up[2];
    if (pipe(down) != 0 || pipe(up) != 0) exit(1);
    const pid_t pid = fork();
    if (pid == 0) {
        dup2(down[0], STDIN_FILENO);
        close(down[1]);
        close(up[0]);
        RunPresenter(pictures, up[1]);
    }
    close(down[0]);
    close(up[1]);
    return {pid, down[1], fdopen(up[0], "r")};
}

}  // namespace

int main(int argc, char** argv) {
    RaiseDescriptorLimit();
    signal(SIGPIPE, SIG_IGN);
    if (argc == 3 && std::string(argv[1]) == "--idle") {
        const int seconds = std::atoi(argv[2]);
        Presenter presenter = StartPresenter({"an idle picture"});
        int port = 0;
        if (std::fscanf(presenter.fromChild, "%d", &port) != 1) return 1;
        Room room(port, 1);
        room.CountIdle(true);
        const int64_t end = NowNs() + int64_t{seconds} * 1000000000;
        while (NowNs() < end) room.Step(100);
        std::printf("idle viewer: %zu bytes of stream in %d s (%.1f bytes per minute)\n", room.IdleBytes(), seconds,
                    static_cast<double>(room.IdleBytes()) * 60.0 / seconds);
        kill(presenter.pid, SIGTERM);
        waitpid(presenter.pid, nullptr, 0);
        return 0;
    }
    if (argc < 4) {
        std::fprintf(stderr, "usage: live-fanout VIEWERS ROUNDS PICTURE.jpg... | --idle SECONDS\n");
        return 2;
    }
    const int viewers = std::atoi(argv[1]);
    const int rounds = std::atoi(argv[2]);
    std::vector<std::string> pictures;
    for (int i = 3; i < argc; ++i) pictures.push_back(ReadWholeFile(argv[i]));
    Presenter presenter = StartPresenter(pictures);
    int port = 0;
    if (std::fscanf(presenter.fromChild, "%d", &port) != 1) return 1;
    Room room(port, viewers);
    std::vector<int64_t> delays;
    std::vector<int64_t> fanOut;
    long long cpuFirst = -1, cpuLast = 0;
    int complete = 0;
    for (int r = 0; r < rounds; ++r) {
        long long fan = 0, cpu = 0;
        const std::vector<int64_t> got = room.Round([&] {
            if (write(presenter.toChild, "\n", 1) != 1) exit(1);
        }, viewers);
        if (std::fscanf(presenter.fromChild, "%lld %lld", &fan, &cpu) != 2) return 1;
        if (static_cast<int>(got.size()) == viewers) ++complete;
        delays.insert(delays.end(), got.begin(), got.end());
        fanOut.push_back(fan);
        if (cpuFirst < 0) cpuFirst = cpu;
        cpuLast = cpu;
        // Let the presenter finish serving and settle between publishes.
        const int64_t settle = NowNs() + 100'000'000;
        while (NowNs() < settle) room.Step(10);
    }
    // The presenter's CPU per publish: the fan-out alone, and everything
    // from one publish to the next (notices and serving the pictures).
    std::fprintf(stdout,
                 "viewers %d rounds %d complete %d: publish->picture p50 %.1f ms p95 %.1f ms p99 %.1f ms; "
                 "presenter CPU per publish: fan-out %.3f ms, whole round %.2f ms\n",
                 viewers, rounds, complete, Percentile(delays, 0.5), Percentile(delays, 0.95),
                 Percentile(delays, 0.99), Percentile(fanOut, 0.5),
                 rounds > 1 ? static_cast<double>(cpuLast - cpuFirst) / 1e6 / (rounds - 1) : 0.0);
    close(presenter.toChild);
    kill(presenter.pid, SIGTERM);
    waitpid(presenter.pid, nullptr, 0);
    return complete == rounds ? 0 : 1;
}

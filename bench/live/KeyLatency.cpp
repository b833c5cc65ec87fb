// key-latency VIEWERS PRESSES: the presenter (offscreen) on the demo series
// with VIEWERS live viewers' streams open (held by a child process), and
// PRESSES arrow keys posted to its window. Prints, in microseconds, the
// median and p95 of the time from posting a key to its arrival at the
// window (where the step and the publish start), to the end of its
// handling (publish and the notice to every viewer included), and to the
// moment the last viewer has read the notice (the child stamps each
// stream's read with the same monotonic clock).
#include <QApplication>
#include <QKeyEvent>
#include <algorithm>
#include <cstring>
#include <fcntl.h>
#include <arpa/inet.h>
#include <chrono>
#include <cstdio>
#include <netinet/in.h>
#include <sys/epoll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "About.h"
#include "Application.h"
#include "Files.h"
#include "Slide.h"

namespace {

using Clock = std::chrono::steady_clock;

// The room: holds `count` event streams and reads whatever they get. For
// each press the parent announces (a byte on `fromParent`), it reports on
// `toParent` when the last stream has read a version notice.
[[noreturn]] void HoldStreams(int fromParent, int toParent, int count) {
    int port = 0;
    if (read(fromParent, &port, sizeof port) != sizeof port) _exit(1);
    const int ep = epoll_create1(0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<uint16_t>(port));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const char request[] = "GET /live/events HTTP/1.0\r\n\r\n";
    for (int i = 0; i < count; ++i) {
        const int fd = socket(AF_INET, SOCK_STREAM, 0);
        // Fifty viewers per loopback address: each address is a host to the
        // presenter, which caps the connections of one host.
        sockaddr_in from{};
        from.sin_family = AF_INET;
        from.sin_addr.s_addr = htonl(0x7F010001 + static_cast<uint32_t>(i / 50));
        if (bind(fd, reinterpret_cast<sockaddr*>(&from), sizeof from) != 0) _exit(1);
        if (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) _exit(1);
        if (send(fd, request, sizeof request - 1, 0) < 0) _exit(1);
        epoll_event ev{};
        ev.events = EPOLLIN;
        ev.data.fd = fd;
        epoll_ctl(ep, EPOLL_CTL_ADD, fd, &ev);
    }
    epoll_event ev{};
    ev.events = EPOLLIN;
    ev.data.fd = fromParent;
    epoll_ctl(ep, EPOLL_CTL_ADD, fromParent, &ev);
    // Streams that have read the notice of the press under way.
    std::vector<char> told(65536, 0);
    int waiting = -1;  // no press announced yet
    Clock::time_point last{};
    for (;;) {
        epoll_event events[256];
        const int n = epoll_wait(ep, events, 256, -1);
        for (int i = 0; i < n; ++i) {
            const int fd = events[i].data.fd;
            char buf[4096];
            const ssize_t got = read(fd, buf, sizeof buf);
            if (fd == fromParent) {
                if (got <= 0) _exit(0);
                std::fill(told.begin(), told.end(), 0);
                waiting = count;
                continue;
            }
            // A notice carries a data line; heartbeats are comments.
            if (got <= 0 || waiting <= 0 || told[fd] || !memmem(buf, size_t(got), "data:", 5)) continue;
            told[fd] = 1;
            last = Clock::now();
            if (--waiting == 0) {
                const int64_t ns = std::chrono::duration_cast<std::chrono::nanoseconds>(last.time_since_epoch()).count();
                if (write(toParent, &ns, sizeof ns) != sizeof ns) _exit(1);
            }
        }
    }
}

class KeyClock : public QObject {
public:
    Clock::time_point arrived;
    bool seen = false;

protected:
    bool eventFilter(QObject*, QEvent* e) override {
        if (e->type() == QEvent::KeyPress && !seen) {
            arrived = Clock::now();
            seen = true;
        }
        return false;
    }
};

double Micro(Clock::duration d) { return std::chrono::duration<double, std::micro>(d).count(); }

double Pick(std::vector<double> v, double p) {
    std::sort(v.begin(), v.end());
    return v[std::min(v.size() - 1, static_cast<size_t>(p * static_cast<double>(v.size())))];
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: key-latency VIEWERS PRESSES\n");
        return 2;
    }
    const int viewers = std::atoi(argv[1]);
    const int presses = std::atoi(argv[2]);
    rlimit limit{};
    getrlimit(RLIMIT_NOFILE, &limit);
    limit.rlim_cur = limit.rlim_max;
    setrlimit(RLIMIT_NOFILE, &limit);
    int toChild[2], fromChild[2];
    if (pipe(toChild) != 0 || pipe2(fromChild, O_NONBLOCK) != 0) return 1;
    const pid_t child = fork();
    if (child == 0) {
        close(toChild[1]);
        close(fromChild[0]);
        HoldStreams(toChild[0], fromChild[1], viewers);
    }
    close(toChild[0]);
    close(fromChild[1]);

    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    char folder[] = "/tmp/kelvane-key-latency.XXXXXX";
    if (!mkdtemp(folder)) return 1;
    const std::string dir = std::string(folder) + "/";
    WriteFileAtomic(dir + "kelvane.ini", "[Settings]\nPort=0\n");
    PresenterEnvironment env = PresenterEnvironment::System();
    env.programPath = dir + "kelvane";
    TForm1* form = CreateForm<TForm1>(env);
    form->Show();
    form->OpenSeries(KELVANE_SOURCE_DIR "/examples/Slide1.jpg");
    const int port = form->HttpServer1->BoundPort();
    if (write(toChild[1], &port, sizeof port) != sizeof port) return 1;
    while (form->HttpServer1->ClientCount() < viewers) app.processEvents(QEventLoop::WaitForMoreEvents);

    KeyClock clock;
    QWidget* window = form->Handle();
    // Ahead of the form's own key preview, which takes the key.
    app.installEventFilter(&clock);
    // Stream headers and the current version go out before the first press.
    const Clock::time_point warm = Clock::now() + std::chrono::milliseconds(500);
    while (Clock::now() < warm) app.processEvents(QEventLoop::AllEvents, 10);
    std::vector<double> toArrival, toEnd, toViewers;
    for (int i = 0; i < presses; ++i) {
        clock.seen = false;
        const char go = 'k';
        if (write(toChild[1], &go, 1) != 1) return 1;
        const int key = i % 2 == 0 ? Qt::Key_Right : Qt::Key_Left;
        const Clock::time_point posted = Clock::now();
        QCoreApplication::postEvent(window, new QKeyEvent(QEvent::KeyPress, key, Qt::NoModifier));
        while (!clock.seen) app.processEvents(QEventLoop::WaitForMoreEvents);
        const Clock::time_point handled = Clock::now();
        toArrival.push_back(Micro(clock.arrived - posted));
        toEnd.push_back(Micro(handled - posted));
        // Every viewer read the notice (the loop keeps sending meanwhile),
        // then a pause as a presenter's between steps.
        int64_t lastNs = 0;
        const Clock::time_point giveUp = Clock::now() + std::chrono::seconds(10);
        while (read(fromChild[0], &lastNs, sizeof lastNs) != sizeof lastNs && Clock::now() < giveUp)
            app.processEvents(QEventLoop::AllEvents, 1);
        if (lastNs != 0 || viewers == 0)
            toViewers.push_back(Micro(Clock::time_point(std::chrono::nanoseconds(lastNs)) - posted));
        const Clock::time_point settle = Clock::now() + std::chrono::milliseconds(100);
        while (Clock::now() < settle) app.processEvents(QEventLoop::AllEvents, 10);
    }
    std::printf("viewers %d (open connections %d): key -> window median %.0f us p95 %.0f us; "
                "key -> handled (publish and notices) median %.0f us p95 %.0f us\n",
                viewers, form->HttpServer1->ClientCount(), Pick(toArrival, 0.5), Pick(toArrival, 0.95),
                Pick(toEnd, 0.5), Pick(toEnd, 0.95));
    if (viewers > 0 && !toViewers.empty())
        std::printf("viewers %d: key -> notice read by every viewer median %.0f us p95 %.0f us (%zu of %d presses)\n",
                    viewers, Pick(toViewers, 0.5), Pick(toViewers, 0.95), toViewers.size(), presses);
    close(toChild[1]);
    waitpid(child, nullptr, 0);
    FreeForm(form);
    return 0;
}

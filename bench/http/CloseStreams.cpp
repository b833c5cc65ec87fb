// close-streams COUNT...: for each count, the web server with the live hub
// (wired as the presenter wires them) and COUNT event streams held by a
// child process, fifty per loopback address as a room of hosts. The child
// then ends, which closes every stream at once, as when a room's network
// goes. Prints the wall and CPU time the server takes until every stream is
// forgotten and every connection freed.
#include <QCoreApplication>
#include <arpa/inet.h>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include "HttpSrv.h"
#include "LiveHub.h"
#include "SystemLimits.h"

namespace {

double CpuMs() {
    timespec ts{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) * 1e3 + static_cast<double>(ts.tv_nsec) / 1e6;
}

// The room: opens `count` streams, says so, and ends when told.
[[noreturn]] void HoldStreams(int port, int count, int toParent, int fromParent) {
    const char request[] = "GET /live/events HTTP/1.0\r\n\r\n";
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(static_cast<uint16_t>(port));
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    for (int i = 0; i < count; ++i) {
        const int fd = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in from{};
        from.sin_family = AF_INET;
        from.sin_addr.s_addr = htonl(0x7F010001 + static_cast<uint32_t>(i / 50));
        if (fd < 0 || bind(fd, reinterpret_cast<sockaddr*>(&from), sizeof from) != 0 ||
            connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0 ||
            send(fd, request, sizeof request - 1, 0) < 0) {
            std::perror("stream");
            _exit(1);
        }
    }
    char go = 0;
    if (write(toParent, &go, 1) != 1 || read(fromParent, &go, 1) != 1) _exit(1);
    _exit(0);  // every stream closes with the process
}

void Pump(QCoreApplication& app, const std::function<bool()>& done) {
    while (!done()) app.processEvents(QEventLoop::AllEvents, 10);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: close-streams COUNT...\n");
        return 2;
    }
    RaiseOpenFileLimit();
    QCoreApplication app(argc, argv);
    for (int a = 1; a < argc; ++a) {
        const int count = std::atoi(argv[a]);
        THttpServer server(nullptr);
        LiveHub hub(nullptr);
        server.SetAddr("127.0.0.1");
        server.SetPort("0");
        server.OnGetDocument = [&](TObject*, THttpConnection* c, THttpGetFlag& flags) {
            if (!hub.Answer(c, flags, true)) flags = gfNotFound;
        };
        server.Start();
        int up[2], down[2];
        if (pipe(up) != 0 || pipe(down) != 0) return 1;
        const pid_t child = fork();
        if (child == 0) HoldStreams(server.BoundPort(), count, up[1], down[0]);
        char ready = 0;
        Pump(app, [&] { return static_cast<int>(hub.StreamCount()) == count; });
        if (read(up[0], &ready, 1) != 1) return 1;

        const auto start = std::chrono::steady_clock::now();
        const double cpu = CpuMs();
        if (write(down[1], &ready, 1) != 1) return 1;
        Pump(app, [&] { return hub.StreamCount() == 0 && server.ClientCount() == 0; });
        const double wall =
            std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
        std::printf("streams %6d: all closed in %8.1f ms wall, %8.1f ms CPU (%.2f us CPU per stream)\n", count, wall,
                    CpuMs() - cpu, (CpuMs() - cpu) * 1e3 / count);
        std::fflush(stdout);
        waitpid(child, nullptr, 0);
        for (int fd : {up[0], up[1], down[0], down[1]}) close(fd);
    }
    return 0;
}

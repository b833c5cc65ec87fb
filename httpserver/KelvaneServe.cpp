// kelvane-serve: serves a folder with the presenter's web server, without a
// window. Prints the address it serves, then the number of open connections
// whenever it changes; stops cleanly on SIGINT, SIGTERM and SIGHUP.
#include <QCoreApplication>
#include <QTimer>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <unistd.h>

#include "Application.h"
#include "HttpSrv.h"
#include "Signals.h"

namespace {

// How often the connection count is looked at; printing on every change
// would cost more than serving under load.
constexpr int kCountIntervalMs = 250;

constexpr const char* kUsage =
    "Usage: kelvane-serve [--addr ADDR] [--port PORT] [--default-doc NAME] DIR\n"
    "Serves the files of DIR over HTTP (GET and HEAD; everything else gets 404).\n"
    "  --addr ADDR         IPv4 address to listen on (default 0.0.0.0, all interfaces)\n"
    "  --port PORT         port number or service name (default 8080; 0 picks a free port)\n"
    "  --default-doc NAME  document served for a path ending in / (default default.htm)\n"
    "The first line of output is the address served; then the number of open\n"
    "connections goes to standard error whenever it changes. Stops on SIGINT/SIGTERM/SIGHUP.\n";

struct TOptions {
    std::string Addr = "0.0.0.0";
    std::string Port = "8080";
    std::string DefaultDoc = "default.htm";
    std::string Dir;
};

// Returns the options, or nothing after printing why (exit code in `status`).
std::optional<TOptions> ParseArguments(int argc, char** argv, int& status) {
    TOptions options;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        auto value = [&](const char* name, std::string& into) {
            const std::string flag = std::string("--") + name;
            if (arg == flag && i + 1 < argc) into = argv[++i];
            else if (arg.rfind(flag + "=", 0) == 0) into = arg.substr(flag.size() + 1);
            else return false;
            return true;
        };
        if (arg == "--help" || arg == "-h") {
            std::fputs(kUsage, stdout);
            status = 0;
            return std::nullopt;
        }
        if (value("addr", options.Addr) || value("port", options.Port) || value("default-doc", options.DefaultDoc)) continue;
        if (arg.rfind("-", 0) == 0 || !options.Dir.empty()) {
            std::fprintf(stderr, "kelvane-serve: unexpected argument '%s'\n%s", arg.c_str(), kUsage);
            status = 2;
            return std::nullopt;
        }
        options.Dir = arg;
    }
    if (options.Dir.empty()) {
        std::fputs(kUsage, stderr);
        status = 2;
        return std::nullopt;
    }
    return options;
}

std::string FolderWithSlash(const std::string& dir) {
    char* real = ::realpath(dir.c_str(), nullptr);
    std::string folder = real ? real : dir;
    std::free(real);
    return folder.back() == '/' ? folder : folder + "/";
}

}  // namespace

int main(int argc, char** argv) {
    int status = 0;
    const std::optional<TOptions> options = ParseArguments(argc, argv, status);
    if (!options) return status;

    UseFastEventDispatcher();
    RaiseOpenFileLimit();
    QCoreApplication app(argc, argv);

    THttpServer server(nullptr);
    server.SetAddr(options->Addr);
    server.SetPort(options->Port);
    server.DocDir = FolderWithSlash(options->Dir);
    server.DefaultDoc = options->DefaultDoc;

    int open = 0;
    int shown = 0;
    server.OnClientConnect = [&open](TObject*, THttpConnection*, uint16_t) { ++open; };
    server.OnClientDisconnect = [&open](TObject*, THttpConnection*, uint16_t) { --open; };
    QTimer counter;
    QObject::connect(&counter, &QTimer::timeout, [&] {
        if (open == shown) return;
        shown = open;
        std::fprintf(stderr, "connections: %d\n", shown);
    });
    counter.start(kCountIntervalMs);

    OnTerminationSignals(&app, [&server] {
        server.Stop();
        // The aborted connections are freed by messages already queued.
        QTimer::singleShot(0, [] { QCoreApplication::quit(); });
    });

    try {
        server.Start();
    } catch (const std::exception& e) {
        std::fprintf(stderr, "kelvane-serve: %s\n", e.what());
        return 1;
    }
    std::printf("http://%s:%d/\n", options->Addr.c_str(), server.BoundPort());
    std::fflush(stdout);
    return app.exec();
}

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
#include <vector>

#include "Application.h"
#include "HttpSrv.h"
#include "Signals.h"

namespace {

// How often the connection count is looked at; printing on every change
// would cost more than serving under load.
constexpr int kCountIntervalMs = 250;

constexpr const char* kUsage =
    "Usage: kelvane-serve [--addr ADDR] [--port PORT] [--default-doc NAME] [--relay ADDRS] DIR\n"
    "Serves the files of DIR over HTTP (GET and HEAD; everything else gets 404).\n"
    "  --addr ADDR         IPv4 address to listen on (default 0.0.0.0, all interfaces)\n"
    "  --port PORT         port number or service name (default 8080; 0 picks a free port)\n"
    "  --default-doc NAME  document served for a path ending in / (default default.htm)\n"
    "  --relay ADDRS       IPv4 client addresses, separated by commas, that the cap on\n"
    "                      connections per client address leaves out (relays, load tools)\n"
    "The first line of output is the address served; then the number of open\n"
    "connections goes to standard error whenever it changes. Stops on SIGINT/SIGTERM/SIGHUP.\n";

struct TOptions {
    std::string Addr = "0.0.0.0";
    std::string Port = "8080";
    std::string DefaultDoc = "default.htm";
    std::string Relays;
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
        if (value("addr", options.Addr) || value("port", options.Port) || value("default-doc", options.DefaultDoc) ||
            value("relay", options.Relays))
            continue;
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

std::vector<std::string> SplitAtCommas(const std::string& text) {
    std::vector<std::string> parts;
    size_t start = 0;
    for (size_t comma; (comma = text.find(',', start)) != std::string::npos; start = comma + 1)
        parts.push_back(text.substr(start, comma - start));
    parts.push_back(text.substr(start));
    return parts;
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
    if (!options->Relays.empty()) {
        const std::vector<std::string> unusable = server.SetExemptAddresses(SplitAtCommas(options->Relays));
        if (!unusable.empty()) {
            std::fprintf(stderr, "kelvane-serve: --relay: '%s' is no IPv4 address\n", unusable.front().c_str());
            return 2;
        }
    }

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

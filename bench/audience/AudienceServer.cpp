// audience-server [--budget MB] [--spill DIR] [--length N]
//
// The presenter's side of the audience page without the presenter's
// window: the program's web server and live hub on 127.0.0.1, publishing
// generated pictures when told on standard input, so a benchmark can build
// a history of hundreds of versions in seconds. It prints "port N" once it
// listens, then answers each command line with one line:
//
//   talk N    publish the next N talk slides (TalkSlides.h, each painted
//             and encoded as the presenter's live rendition: distinct
//             pictures of 140-380 KB); the footer counts to --length
//             (default 500). Answer: "ok N BYTES".
//   photo N   publish N photographs of about 0.9 MB: ten painted ones, each
//             version one of them with a JPEG comment naming it, so every
//             version is different bytes. Answer: "ok N BYTES".
//   stats     "held=B spill=DIR spillBytes=B spillFiles=N shown=N rssKB=K
//             hwmKB=K anonKB=K": the history's bytes in memory, its folder
//             for the rest and what is in it, and this process's memory.
//
// --budget: the history's memory budget in MB (default the program's);
// --spill: the folder in which the history makes its private folder
// (default the program's: $XDG_RUNTIME_DIR, else the temporary folder).
// The event loop runs between publishes, so open pages hear of each one.
#include <QGuiApplication>
#include <QSocketNotifier>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <unistd.h>
#include <vector>

#include "HttpSrv.h"
#include "LiveHub.h"
#include "TalkSlides.h"

namespace {

// VmRSS, VmHWM and RssAnon of this process, in KB.
struct Memory {
    long rss = 0, hwm = 0, anon = 0;
};

Memory ReadMemory() {
    Memory memory;
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);) {
        long* field = line.rfind("VmRSS:", 0) == 0     ? &memory.rss
                      : line.rfind("VmHWM:", 0) == 0   ? &memory.hwm
                      : line.rfind("RssAnon:", 0) == 0 ? &memory.anon
                                                       : nullptr;
        if (field) *field = std::strtol(line.c_str() + line.find(':') + 1, nullptr, 10);
    }
    return memory;
}

// A JPEG with a comment segment right after its start marker: the same
// picture, other bytes, so another version.
std::string WithComment(const std::string& jpeg, const std::string& text) {
    const size_t length = text.size() + 2;
    std::string segment = "\xff\xfe";
    segment += static_cast<char>(length >> 8);
    segment += static_cast<char>(length & 0xff);
    segment += text;
    return jpeg.substr(0, 2) + segment + jpeg.substr(2);
}

class Server {
public:
    Server(size_t budget, std::string spill, int length) : hub_(nullptr, budget, std::move(spill)), length_(length) {
        server_.SetAddr("127.0.0.1");
        server_.SetPort("0");
        server_.SetExemptAddresses({"127.0.0.1"});
        server_.OnGetDocument = [this](TObject*, THttpConnection* c, THttpGetFlag& flags) {
            if (!hub_.Answer(c, flags, true)) flags = gfNotFound;
        };
        server_.OnHeadDocument = [this](TObject*, THttpConnection* c, THttpGetFlag& flags) {
            if (!hub_.Answer(c, flags, false)) flags = gfNotFound;
        };
        server_.Start();
    }
    int Port() const { return server_.BoundPort(); }

    std::string Command(const std::string& line) {
        std::istringstream words(line);
        std::string verb;
        long n = 0;
        words >> verb >> n;
        if (verb == "talk" || verb == "photo") {
            size_t bytes = 0;
            for (long i = 0; i < n; ++i) {
                std::string jpeg = verb == "talk" ? LiveJpeg(PaintTalkSlide(nextTalk_++, length_)) : NextPhoto();
                bytes += jpeg.size();
                hub_.Publish(std::move(jpeg));
                QCoreApplication::processEvents();
            }
            return "ok " + std::to_string(n) + " " + std::to_string(bytes);
        }
        if (verb == "stats") return Stats();
        return "error: unknown command " + verb;
    }

private:
    std::string NextPhoto() {
        if (photos_.empty())
            for (int i = 0; i < 10; ++i) photos_.push_back(LiveJpeg(PaintPhoto(500 + i, kSlideWidth, kSlideHeight, kHeavyPhotoNoise)));
        const int k = nextPhoto_++;
        return WithComment(photos_[k % photos_.size()], "version " + std::to_string(k));
    }

    std::string Stats() const {
        const LiveHistory& history = hub_.History();
        uintmax_t spillBytes = 0;
        int spillFiles = 0;
        std::error_code error;
        if (!history.SpillFolder().empty())
            for (const auto& file : std::filesystem::directory_iterator(history.SpillFolder(), error)) {
                spillBytes += file.file_size(error);
                ++spillFiles;
            }
        const Memory memory = ReadMemory();
        std::ostringstream out;
        out << "held=" << history.HeldBytes() << " spill=" << (history.SpillFolder().empty() ? "-" : history.SpillFolder())
            << " spillBytes=" << spillBytes << " spillFiles=" << spillFiles << " shown=" << history.Shown().size()
            << " rssKB=" << memory.rss << " hwmKB=" << memory.hwm << " anonKB=" << memory.anon;
        return out.str();
    }

    THttpServer server_{nullptr};
    LiveHub hub_;
    int length_;
    int nextTalk_ = 0;
    int nextPhoto_ = 0;
    std::vector<std::string> photos_;
};

}  // namespace

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    size_t budget = kHistoryMemoryBudget;
    std::string spill;
    int length = 500;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--budget" && i + 1 < argc) budget = std::strtoull(argv[++i], nullptr, 10) << 20;
        else if (arg == "--spill" && i + 1 < argc) spill = argv[++i];
        else if (arg == "--length" && i + 1 < argc) length = std::atoi(argv[++i]);
        else {
            std::fprintf(stderr, "usage: audience-server [--budget MB] [--spill DIR] [--length N]\n");
            return 2;
        }
    }
    Server server(budget, spill, length);
    // Fonts and the painter are loaded before any measurement is asked for.
    PaintTalkSlide(0, length);
    std::printf("port %d\n", server.Port());
    std::fflush(stdout);

    std::string pending;
    QSocketNotifier input(STDIN_FILENO, QSocketNotifier::Read);
    QObject::connect(&input, &QSocketNotifier::activated, [&] {
        char buf[256];
        const ssize_t n = read(STDIN_FILENO, buf, sizeof buf);
        if (n <= 0) {
            input.setEnabled(false);
            app.quit();
            return;
        }
        pending.append(buf, static_cast<size_t>(n));
        for (size_t end; (end = pending.find('\n')) != std::string::npos;) {
            const std::string line = pending.substr(0, end);
            pending.erase(0, end + 1);
            std::printf("%s\n", server.Command(line).c_str());
            std::fflush(stdout);
        }
    });
    return app.exec();
}

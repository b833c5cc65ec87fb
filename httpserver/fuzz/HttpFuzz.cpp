// Feeds arbitrary bytes to a connection as a client would: through one end
// of a socket pair, with the event loop running, against a temporary
// document folder. The first byte picks how the document events answer and
// how the bytes are cut into writes. A response that carries the content of
// the file outside the folder (when the input did not) is a failure.
#include <QCoreApplication>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include "Application.h"
#include "HttpSrv.h"

namespace {

constexpr const char* kSecretMarker = "KELVANE-SECRET-OUTSIDE";
// Loop turns without progress before a case counts as finished.
constexpr int kIdleTurnsLimit = 50;

std::string g_docDir;

void WriteFile(const std::string& path, const std::string& bytes) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fd < 0) std::abort();
    if (::write(fd, bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size())) std::abort();
    ::close(fd);
}

void MakeFolder() {
    char root[] = "/tmp/kelvane-fuzz.XXXXXX";
    if (!::mkdtemp(root)) std::abort();
    const std::string base = root;
    WriteFile(base + "/secret.txt", kSecretMarker);
    g_docDir = base + "/www/";
    ::mkdir(g_docDir.c_str(), 0755);
    ::mkdir((g_docDir + "sub").c_str(), 0755);
    WriteFile(g_docDir + "default.htm", "<html>viewer</html>\r\n");
    WriteFile(g_docDir + "a b.txt", "space");
    WriteFile(g_docDir + "sub/default.htm", "sub");
    WriteFile(g_docDir + "empty", "");
    WriteFile(g_docDir + "big.jpg", std::string(300000, 'j'));
    [[maybe_unused]] int r = ::symlink("../secret.txt", (g_docDir + "out").c_str());
    r = ::symlink((base + "/").c_str(), (g_docDir + "up").c_str());
    r = ::symlink("default.htm", (g_docDir + "in").c_str());
}

// Answers the document events according to the mode byte.
void InstallHandlers(THttpConnection* conn, uint8_t mode) {
    conn->OnGetDocument = [mode](TObject*, THttpGetFlag& flags) {
        switch (mode % 7) {
        case 1: flags = gfNotFound; break;
        case 2: flags = gfHandlerReplies; break;
        case 3: flags = gfTakePostedData; break;
        case 4: flags = gfServeStream; break;
        case 5: Application().ProcessMessages(); break;  // as the presenter waits
        default: break;
        }
    };
    conn->OnHeadDocument = conn->OnGetDocument;
    conn->OnPostDocument = [mode](TObject*, THttpGetFlag& flags) {
        if (mode & 0x10) flags = gfTakePostedData;
    };
    conn->OnPostedData = [conn, mode](TObject*, uint16_t) {
        const std::string line = conn->ReceiveStr();
        if ((mode & 0x20) && !line.empty() && line[0] == 'x') conn->CloseDelayed();
    };
}

// A handler that answers gfServeStream gives a stream; one that answers
// gfHandlerReplies sends a line and closes.
void InstallStreamAndReply(THttpConnection* conn, uint8_t mode) {
    const auto get = conn->OnGetDocument;
    conn->OnGetDocument = [conn, mode, get](TObject* sender, THttpGetFlag& flags) {
        get(sender, flags);
        if (flags == gfServeStream && (mode & 0x40)) conn->ContentStream = std::make_unique<TStringStream>("stream");
        if (flags == gfHandlerReplies && conn->State() == wsConnected) {
            conn->SendStr("own");
            conn->CloseDelayed();
        }
    };
}

std::string Upper(std::string_view text) {
    std::string out(text);
    for (char& c : out)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    return out;
}

bool Drain(int fd, std::string& out) {
    char buf[65536];
    bool progress = false;
    for (;;) {
        const ssize_t n = ::read(fd, buf, sizeof buf);
        if (n <= 0) return progress;
        out.append(buf, static_cast<size_t>(n));
        progress = true;
    }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
    UseFastEventDispatcher();
    new QCoreApplication(*argc, *argv);
    MakeFolder();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    const uint8_t mode = data[0];
    const std::string_view input(reinterpret_cast<const char*>(data + 1), size - 1);
    int fds[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0, fds) != 0) std::abort();

    auto* conn = new THttpConnection(nullptr);
    conn->DocDir = g_docDir;
    conn->DefaultDoc = "default.htm";
    InstallHandlers(conn, mode);
    InstallStreamAndReply(conn, mode);
    conn->Dup(fds[0]);

    // Cut the input into pieces of a size the mode chooses, so lines and
    // line ends are split at many places.
    const size_t piece = 1 + (mode >> 5) * 7;
    std::string received;
    size_t at = 0;
    int idle = 0;
    bool shut = false;
    while (idle < kIdleTurnsLimit) {
        bool progress = false;
        if (at < input.size()) {
            const ssize_t n = ::send(fds[1], input.data() + at, std::min(piece, input.size() - at), MSG_NOSIGNAL);
            if (n > 0) at += static_cast<size_t>(n), progress = true;
        } else if (!shut) {
            ::shutdown(fds[1], SHUT_WR);
            shut = true;
            progress = true;
        }
        Application().ProcessMessages();
        progress |= Drain(fds[1], received);
        if (conn->State() == wsClosed && shut) break;
        idle = progress ? 0 : idle + 1;
    }
    // Responses repeat the path and the upper-cased version of a request,
    // so only a marker that the input did not carry in any case proves a leak.
    if (received.find(kSecretMarker) != std::string::npos && Upper(input).find(kSecretMarker) == std::string::npos) {
        std::fprintf(stderr, "served a file outside the document folder\n");
        std::abort();
    }
    delete conn;
    ::close(fds[1]);
    Application().ProcessMessages();
    return 0;
}

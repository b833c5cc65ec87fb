// Feeds arbitrary bytes to the web server as a client would: over a TCP
// connection on 127.0.0.1 to a real THttpServer, with the event loop
// running, against a temporary document folder. The first byte picks how the
// document events answer and how the bytes are cut into writes. Every case
// ends with the server freeing its connection object, so the deferred free
// (a close handled while a document event still runs) is exercised too. A
// response that carries the content of the file outside the folder (when the
// input did not) is a failure, and so is a connection left alive.
#include <QCoreApplication>
#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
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

THttpServer* g_server = nullptr;
uint8_t g_mode = 0;
int g_client = -1;  // the client's end; -1 once a handler has dropped it

void WriteFile(const std::string& path, const std::string& bytes) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fd < 0) std::abort();
    if (::write(fd, bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size())) std::abort();
    ::close(fd);
}

std::string MakeFolder() {
    char root[] = "/tmp/kelvane-fuzz.XXXXXX";
    if (!::mkdtemp(root)) std::abort();
    const std::string base = root;
    WriteFile(base + "/secret.txt", kSecretMarker);
    const std::string docDir = base + "/www/";
    ::mkdir(docDir.c_str(), 0755);
    ::mkdir((docDir + "sub").c_str(), 0755);
    WriteFile(docDir + "default.htm", "<html>viewer</html>\r\n");
    WriteFile(docDir + "a b.txt", "space");
    WriteFile(docDir + "sub/default.htm", "sub");
    WriteFile(docDir + "empty", "");
    WriteFile(docDir + "big.jpg", std::string(300000, 'j'));
    [[maybe_unused]] int r = ::symlink("../secret.txt", (docDir + "out").c_str());
    r = ::symlink((base + "/").c_str(), (docDir + "up").c_str());
    r = ::symlink("default.htm", (docDir + "in").c_str());
    return docDir;
}

// Drops the client's end with a reset, as a viewer that vanishes.
void DropClient() {
    if (g_client < 0) return;
    const linger now{1, 0};
    ::setsockopt(g_client, SOL_SOCKET, SO_LINGER, &now, sizeof now);
    ::close(g_client);
    g_client = -1;
}

// Answers GET and HEAD according to the mode byte.
void AnswerGet(TObject*, THttpConnection* conn, THttpGetFlag& flags) {
    switch (g_mode % 8) {
    case 1: flags = gfNotFound; break;
    case 2:
        flags = gfHandlerReplies;
        if (conn->State() == wsConnected && conn->CanSend()) {
            conn->SendStr("own");
            if (g_mode & 0x08) conn->CloseDelayed();  // otherwise the handler keeps it open
        }
        break;
    case 3: flags = gfTakePostedData; break;
    case 4:
        flags = gfServeStream;
        if (g_mode & 0x40) conn->ContentStream = std::make_unique<TStringStream>("stream");
        break;
    case 5: Application().ProcessMessages(); break;  // as the presenter waits for a publish
    case 6: {
        // The client leaves while the handler pumps: its close is handled
        // inside this event, and the connection must outlive it.
        DropClient();
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(1);
        while (conn->State() != wsClosed && std::chrono::steady_clock::now() < until) Application().ProcessMessages();
        Application().ProcessMessages();
        break;
    }
    default: break;
    }
}

void AnswerPost(TObject*, THttpConnection*, THttpGetFlag& flags) {
    if (g_mode & 0x10) flags = gfTakePostedData;
}

void TakePostedData(TObject*, THttpConnection* conn, uint16_t) {
    const std::string line = conn->ReceiveStr();
    if ((g_mode & 0x20) && !line.empty() && line[0] == 'x') conn->CloseDelayed();
}

std::string Upper(std::string_view text) {
    std::string out(text);
    for (char& c : out)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    return out;
}

// Reads what has arrived; true when something came or the stream ended.
bool Drain(int fd, std::string& out, bool& ended) {
    char buf[65536];
    bool progress = false;
    for (;;) {
        const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
        if (n > 0) {
            out.append(buf, static_cast<size_t>(n));
            progress = true;
            continue;
        }
        if (n == 0 || (errno != EAGAIN && errno != EINTR)) {
            progress |= !ended;
            ended = true;
        }
        return progress;
    }
}

// Connects from the next of 4096 loopback addresses: a client that ends
// its sending first keeps its port in TIME_WAIT for a minute, and a
// thousand cases a second would use up one address's ports within a
// minute.
int Connect(int port) {
    static uint32_t next = 0;
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) std::abort();
    const int on = 1;
    ::setsockopt(fd, IPPROTO_IP, IP_BIND_ADDRESS_NO_PORT, &on, sizeof on);
    sockaddr_in local{};
    local.sin_family = AF_INET;
    local.sin_addr.s_addr = htonl(INADDR_LOOPBACK + 1 + (next++ % 4096));  // 127.0.0.2 and on
    if (::bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0) std::abort();
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<uint16_t>(port));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Non-blocking, so libFuzzer's timer signal cannot cut the connect short.
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 && errno != EINPROGRESS) {
        std::perror("connect");
        std::abort();
    }
    pollfd wait{fd, POLLOUT, 0};
    while (::poll(&wait, 1, -1) < 0 && errno == EINTR) {
    }
    int error = 0;
    socklen_t length = sizeof error;
    if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length) != 0 || error != 0) {
        std::fprintf(stderr, "connect: %s\n", std::strerror(error));
        std::abort();
    }
    return fd;
}

// Runs the event loop until the server holds no connection object.
bool AllFreed() {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (g_server->ClientCount() > 0) {
        if (std::chrono::steady_clock::now() > until) return false;
        Application().ProcessMessages();
    }
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
    UseFastEventDispatcher();
    new QCoreApplication(*argc, *argv);
    g_server = new THttpServer(nullptr);
    g_server->SetAddr("127.0.0.1");
    g_server->SetPort("0");
    g_server->DocDir = MakeFolder();
    g_server->DefaultDoc = "default.htm";
    g_server->OnGetDocument = THttpGetEvent(&AnswerGet);
    g_server->OnHeadDocument = THttpGetEvent(&AnswerGet);
    g_server->OnPostDocument = THttpGetEvent(&AnswerPost);
    g_server->OnPostedData = THttpPostedDataEvent(&TakePostedData);
    g_server->Start();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    g_mode = data[0];
    const std::string_view input(reinterpret_cast<const char*>(data + 1), size - 1);
    g_client = Connect(g_server->BoundPort());

    // Cut the input into pieces of a size the mode chooses, so lines and
    // line ends are split at many places.
    const size_t piece = 1 + (g_mode >> 5) * 7;
    std::string received;
    size_t at = 0;
    int idle = 0;
    bool shut = false, ended = false;
    while (idle < kIdleTurnsLimit && g_client >= 0) {
        bool progress = false;
        if (at < input.size()) {
            const ssize_t n = ::send(g_client, input.data() + at, std::min(piece, input.size() - at), MSG_NOSIGNAL);
            if (n > 0) at += static_cast<size_t>(n), progress = true;
        } else if (!shut) {
            ::shutdown(g_client, SHUT_WR);
            shut = progress = true;
        }
        Application().ProcessMessages();
        if (g_client >= 0) progress |= Drain(g_client, received, ended);
        if (ended && shut) break;
        idle = progress ? 0 : idle + 1;
    }
    // Responses repeat the path and the upper-cased version of a request,
    // so only a marker that the input did not carry in any case proves a leak.
    if (received.find(kSecretMarker) != std::string::npos && Upper(input).find(kSecretMarker) == std::string::npos) {
        std::fprintf(stderr, "served a file outside the document folder\n");
        std::abort();
    }
    DropClient();
    if (!AllFreed()) {
        std::fprintf(stderr, "a connection object outlived its client\n");
        std::abort();
    }
    return 0;
}

// Feeds arbitrary bytes to the presenter's web addresses as a client would:
// over a TCP connection on 127.0.0.1 to a real THttpServer whose document
// events go to a live hub and a phone remote over a talk on three JPEG
// slides in a temporary folder, wired as the program wires them (AddRoutes,
// Route).
// The first byte chooses what the talk does meanwhile (its two low bits: a
// step, a new viewer count, a new remote code), whether the client comes
// through a relay (0x04), whether the rest is sent as it is or read as a
// list of requests that the harness writes out and pipelines (0x08),
// whether the client comes from the one address where refusals pile up
// (0x10, not for a list), and how the bytes are cut into writes (the top
// three bits).
// In the input "@K" stands for the remote's secret and "@V" for the current
// picture's version, which no fuzzer would guess.
//
// Failures: a response that carries a file outside the document folder or
// a file of the folder that is not for viewers, or the remote's secret
// when the input did not hold it; bytes after a complete response that
// start no response; a kept connection that goes quiet with a request
// unanswered; a connection object, a live stream or a remote stream left
// once the client has gone; and anything the sanitizers report.
#include <QCoreApplication>
#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <cstring>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <string>
#include <sys/socket.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "Application.h"
#include "HttpRoutes.h"
#include "HttpSrv.h"
#include "LiveHub.h"
#include "LiveRendition.h"
#include "PhoneRemote.h"
#include "Presentation.h"
#include "SlideText.h"
#include "ViewerDocuments.h"

namespace {

// The temporary folder goes when the process ends, so test runs leave none.
std::string g_temporary;
void RemoveTemporary() {
    std::error_code ignored;
    std::filesystem::remove_all(g_temporary, ignored);
}

constexpr const char* kOutsideMarker = "KELVANE-SECRET-OUTSIDE";
constexpr const char* kSettingsMarker = "KELVANE-SECRET-SETTINGS";
// Loop turns without progress before a case counts as finished.
constexpr int kIdleTurnsLimit = 50;
// How long a listed case waits quietly for an answer still owed: some are
// made on a worker (the handout).
constexpr std::chrono::seconds kPatience{3};
constexpr int kSlides = 3;
constexpr PictureSize kLiveBox{96, 72};

enum class Method { Get, Head, Post };

THttpServer* g_server = nullptr;
LiveHub* g_hub = nullptr;
PhoneRemote* g_remote = nullptr;
Presentation* g_talk = nullptr;
int g_client = -1;  // the client's end; -1 once dropped

HttpRoutes g_routes;

// The presenter's routes, wired as the program wires them: its services'
// table (the live viewer's addresses, then the remote's), and the main
// window's handlers around it (what no route takes is a file of the folder
// a viewer may have, or the not-found page; a body no route took is let
// go). A change of the program's routing is a change here only.
void AddRoutes() {
    g_routes.Add({"live",
                  [](THttpConnection* client, THttpGetFlag& flags, bool withContent) {
                      return g_hub->Answer(client, flags, withContent);
                  },
                  {},
                  {}});
    g_routes.Add({"remote",
                  [](THttpConnection* client, THttpGetFlag& flags, bool withContent) {
                      return g_remote->Answer(client, flags, withContent);
                  },
                  [](THttpConnection* client, THttpGetFlag& flags) { return g_remote->AnswerPost(client, flags); },
                  [](THttpConnection* client) { return g_remote->PostedData(client); }});
}
void Route(THttpConnection* client, THttpGetFlag& flags, Method method) {
    if (method == Method::Post) {
        if (!g_routes.Post(client, flags)) flags = gfNotFound;
        return;
    }
    if (g_routes.Get(client, flags, method == Method::Get)) return;
    if (flags == gfServeFile &&
        ClassifyViewerDocument(DocumentBelow(client->DocDir, client->Document)) != TViewerDocument::File)
        flags = gfNotFound;
}
void TakePostedData(THttpConnection* client) {
    if (!g_routes.PostedData(client)) client->ReceiveStr();
}

void OnGet(TObject*, THttpConnection* client, THttpGetFlag& flags) { Route(client, flags, Method::Get); }
void OnHead(TObject*, THttpConnection* client, THttpGetFlag& flags) { Route(client, flags, Method::Head); }
void OnPost(TObject*, THttpConnection* client, THttpGetFlag& flags) { Route(client, flags, Method::Post); }
void OnPostedData(TObject*, THttpConnection* client, uint16_t) { TakePostedData(client); }

// Publishes each slide the talk moves to, as the program does: the live
// picture and the text on it.
class Publisher : public TalkWatcher {
public:
    void TalkChanged(TalkChange change) override {
        if (change != TalkChange::Step && change != TalkChange::Series) return;
        const std::string jpeg = RenditionOfJpegFile(g_talk->SlideFile(g_talk->State().SlideNumber), kLiveBox);
        const std::string version = VersionOf(jpeg);
        g_hub->Publish(jpeg, version);
        SlideText text;
        text.lines.push_back({{{"Slide", {0.1, 0.1, 0.3, 0.1}}}, 0, false});
        text.links.push_back({"https://example.org/", {0.1, 0.5, 0.3, 0.1}});
        text.links.push_back({"javascript:alert(1)", {0.1, 0.7, 0.3, 0.1}});
        g_hub->SetText(version, SlideTextJson(text, g_talk->State().SlideNumber));
    }
};

void WriteFile(const std::string& path, std::string_view bytes) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fd < 0) std::abort();
    if (::write(fd, bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size())) std::abort();
    ::close(fd);
}

// A slide of one colour with a stripe, so each slide's picture differs.
std::string SlideJpeg(int n) {
    constexpr int kWidth = 160, kHeight = 120;
    std::vector<uint8_t> row(kWidth * 3);
    return RenditionOfRgb(kWidth, kHeight, [&](int y) {
        for (int x = 0; x < kWidth; ++x) {
            const bool stripe = y / 10 == n;
            row[x * 3] = static_cast<uint8_t>(stripe ? 255 : 60 * n);
            row[x * 3 + 1] = static_cast<uint8_t>(stripe ? 255 : 200 - 50 * n);
            row[x * 3 + 2] = static_cast<uint8_t>(x);
        }
        return row.data();
    });
}

// The program folder as viewers see it (the page, slide.jpg, an applet
// file, the settings file that is not for them, links that lead out) and
// the series beside it.
std::string MakeFolders(std::string& seriesBase) {
    char root[] = "/tmp/kelvane-routes-fuzz.XXXXXX";
    if (!::mkdtemp(root)) std::abort();
    g_temporary = root;
    std::atexit(RemoveTemporary);
    const std::string base = root;
    WriteFile(base + "/secret.txt", kOutsideMarker);
    const std::string docDir = base + "/program/";
    ::mkdir(docDir.c_str(), 0755);
    WriteFile(docDir + "default.htm", "<html>viewer</html>\r\n");
    WriteFile(docDir + "slide.jpg", SlideJpeg(1));
    WriteFile(docDir + "Viewer.class", "applet");
    WriteFile(docDir + "kelvane.ini", std::string("[Settings]\r\nPort=0\r\n; ") + kSettingsMarker + "\r\n");
    [[maybe_unused]] int r = ::symlink("../secret.txt", (docDir + "out.class").c_str());
    r = ::symlink("../secret.txt", (docDir + "out").c_str());
    r = ::symlink((base + "/").c_str(), (docDir + "up").c_str());
    const std::string series = base + "/series/";
    ::mkdir(series.c_str(), 0755);
    for (int n = 1; n <= kSlides; ++n) WriteFile(series + "Slide" + std::to_string(n) + ".jpg", SlideJpeg(n));
    WriteFile(series + "notes.txt", "--- 1\nWelcome\n--- 2\nThe \"plan\"\nline two\n");
    seriesBase = series + "Slide";
    return docDir;
}

std::string Upper(std::string_view text) {
    std::string out(text);
    for (char& c : out)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    return out;
}

std::string ReplaceAll(std::string text, std::string_view from, std::string_view to) {
    for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
    return text;
}

// Writes the records of the input (separated by NUL bytes) out as requests.
// A record's first byte picks the method (its two low bits: GET, HEAD,
// POST, GET) and headers (0x04 the secret, 0x08 Connection: close, 0x10
// HTTP/1.0 instead of 1.1, 0x20 a proxy's header); the bytes up to a 0x01
// byte are the path (blanks and controls left out), the rest a POST's body.
std::vector<std::string> Requests(std::string_view input, std::vector<Method>& methods) {
    std::vector<std::string> requests;
    for (size_t at = 0; at < input.size();) {
        size_t end = input.find('\0', at);
        if (end == std::string_view::npos) end = input.size();
        const std::string_view record = input.substr(at, end - at);
        at = end + 1;
        if (record.empty()) continue;
        const auto kind = static_cast<uint8_t>(record[0]);
        const Method method = (kind & 3) == 1 ? Method::Head : (kind & 3) == 2 ? Method::Post : Method::Get;
        const std::string_view rest = record.substr(1);
        const size_t split = std::min(rest.find('\x01'), rest.size());
        std::string path;
        for (const char c : rest.substr(0, split))
            if (static_cast<unsigned char>(c) > 0x20 && c != 0x7f) path += c;
        if (path.empty() || path[0] != '/') path.insert(0, "/");
        const std::string_view body = split < rest.size() ? rest.substr(split + 1) : std::string_view();
        std::string text = std::string(method == Method::Get ? "GET " : method == Method::Head ? "HEAD " : "POST ") + path +
                           ((kind & 0x10) ? " HTTP/1.0\r\n" : " HTTP/1.1\r\n") + "Host: fuzz\r\n";
        if (kind & 0x04) text += "Authorization: Bearer @K\r\n";
        if (kind & 0x08) text += "Connection: close\r\n";
        if (kind & 0x20) text += "X-Forwarded-For: 192.0.2.1\r\n";
        if (method == Method::Post) text += "Content-Type: application/json\r\nContent-Length: " + std::to_string(body.size()) + "\r\n";
        text += "\r\n";
        if (method == Method::Post) text += body;
        requests.push_back(std::move(text));
        methods.push_back(method);
    }
    return requests;
}

// Responses as the client reads them, one after another.
struct Responses {
    size_t complete = 0;     // responses read whole
    bool framed = true;      // every complete response is followed by another or by nothing
    bool lastSized = true;   // the last one read had a Content-Length (no stream, no close-framed body)
    bool partial = false;    // the bytes end inside a response
};

// Reads responses off `bytes`. `methods` says which requests were HEAD;
// without it, a response followed at once by another is taken as one to HEAD.
Responses ReadResponses(std::string_view bytes, const std::vector<Method>* methods) {
    Responses read;
    size_t at = 0;
    while (at < bytes.size()) {
        if (bytes.substr(at, 5) != "HTTP/") {
            read.framed = false;
            return read;
        }
        const size_t headerEnd = bytes.find("\r\n\r\n", at);
        if (headerEnd == std::string_view::npos) {
            read.partial = true;
            return read;
        }
        const std::string_view header = bytes.substr(at, headerEnd + 2 - at);
        const size_t field = header.find("\r\nContent-Length: ");
        if (field == std::string_view::npos) {
            // A stream, or content that ends with the connection.
            ++read.complete;
            read.lastSized = false;
            return read;
        }
        const size_t length = std::strtoull(header.data() + field + 18, nullptr, 10);
        const size_t bodyAt = headerEnd + 4;
        bool head = false;
        if (methods) head = read.complete < methods->size() && (*methods)[read.complete] == Method::Head;
        else head = bytes.substr(bodyAt, 5) == "HTTP/" || bodyAt == bytes.size();
        // Refusals and the not-found page come whole, to HEAD too, and end
        // the connection.
        if (head && header.find(" 200 ") != 8 && bytes.substr(bodyAt, 5) != "HTTP/") head = false;
        if (!head && length > bytes.size() - std::min(bodyAt, bytes.size())) {
            read.partial = true;
            return read;
        }
        const size_t next = bodyAt + (head ? 0 : length);
        if (next > bytes.size()) {
            read.partial = true;
            return read;
        }
        ++read.complete;
        read.lastSized = true;
        at = next;
    }
    return read;
}

// Drops the client's end with a reset, as a viewer that vanishes.
void DropClient() {
    if (g_client < 0) return;
    const linger now{1, 0};
    ::setsockopt(g_client, SOL_SOCKET, SO_LINGER, &now, sizeof now);
    ::close(g_client);
    g_client = -1;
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

// Where a client connects from: 127.0.0.1, where refusals pile up, or the
// next of many other loopback addresses (a client that ends its sending
// first keeps its port in TIME_WAIT for a minute). A listed case takes its
// turn among 65536 addresses of its own, so no address of its ever comes
// near the refusals that are held back.
enum class From { OneAddress, Turns, ListedTurns };

// Connects and says from which address.
int Connect(int port, From source, std::string& from) {
    static uint32_t next = 0, nextListed = 0;
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) std::abort();
    const int on = 1;
    ::setsockopt(fd, IPPROTO_IP, IP_BIND_ADDRESS_NO_PORT, &on, sizeof on);
    sockaddr_in local{};
    local.sin_family = AF_INET;
    const uint32_t address = source == From::OneAddress ? INADDR_LOOPBACK
                             : source == From::Turns    ? INADDR_LOOPBACK + 1 + (next++ % 4096)  // 127.0.0.2 and on
                                                        : 0x7f010000 + (nextListed++ % 65536);   // 127.1.0.0 and on
    local.sin_addr.s_addr = htonl(address);
    if (::bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0) std::abort();
    char text[INET_ADDRSTRLEN];
    from = ::inet_ntop(AF_INET, &local.sin_addr, text, sizeof text);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<uint16_t>(port));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Each write leaves at once: Nagle's rule would hold a piece back until
    // the server's delayed acknowledgement of the one before.
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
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

[[noreturn]] void Fail(const char* what, const std::string& received) {
    std::fprintf(stderr, "%s\nreceived (%zu bytes): %.*s\n", what, received.size(),
                 static_cast<int>(std::min<size_t>(received.size(), 2000)), received.data());
    std::abort();
}

// What the talk does while the client waits, so streams carry news.
void Meanwhile(uint8_t mode) {
    switch (mode & 3) {
    case 1:
        if (!g_talk->Next()) g_talk->GoTo(1);
        break;
    case 2:
        g_talk->SetViewers(g_talk->Viewers() + 1);
        g_hub->SetRights({!g_hub->Rights().lookBack, true});
        break;
    case 3:
        g_remote->RenewSecret();
        g_hub->NewTalk();
        break;
    default: break;
    }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
    UseFastEventDispatcher();
    new QCoreApplication(*argc, *argv);
    std::string seriesBase;
    const std::string docDir = MakeFolders(seriesBase);
    g_talk = new Presentation;
    g_talk->SetSlideBase(seriesBase);
    g_talk->SetSlideExt(".jpg");
    g_talk->SetSlideNumber(1);
    g_talk->SetProgramDir(docDir);
    g_hub = new LiveHub(nullptr);
    g_hub->SetPictureWidth(kLiveBox.width);
    g_remote = new PhoneRemote(nullptr, *g_talk);
    g_talk->SetPublisher(new Publisher);
    AddRoutes();
    g_talk->SeriesOpened("");

    g_server = new THttpServer(nullptr);
    g_server->SetAddr("127.0.0.1");
    g_server->SetPort("0");
    g_server->DocDir = docDir;
    g_server->DefaultDoc = "default.htm";
    g_server->OnGetDocument = THttpGetEvent(&OnGet);
    g_server->OnHeadDocument = THttpGetEvent(&OnHead);
    g_server->OnPostDocument = THttpGetEvent(&OnPost);
    g_server->OnPostedData = THttpPostedDataEvent(&OnPostedData);
    g_server->Start();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    const uint8_t mode = data[0];
    const bool listed = mode & 0x08;
    // A listed case expects an answer to every request: no refusal of its
    // may be held back.
    const From source = listed ? From::ListedTurns : (mode & 0x10) ? From::OneAddress : From::Turns;
    const std::string_view raw(reinterpret_cast<const char*>(data + 1), size - 1);

    // Each case starts on slide 1 of a new talk.
    g_talk->GoTo(1);
    g_talk->SetBlanking(Blanking::None);
    g_talk->ResetTimer();
    g_hub->NewTalk();
    const std::string secret = g_remote->Secret();
    const std::string version = g_hub->History().Current();
    auto stand = [&](std::string text) { return ReplaceAll(ReplaceAll(std::move(text), "@K", secret), "@V", version); };

    std::vector<Method> methods;
    std::string input;
    // Where sending stops until the requests before it have been answered:
    // clients do not pipeline behind a POST (RFC 9112, 9.3.2), and this
    // client neither behind the handout, which is answered once a worker has
    // made it. The server drops what is pipelined behind either (README,
    // "Fuzzing"), and a case that met that every time would find nothing else.
    std::vector<std::pair<size_t, size_t>> waits;
    if (listed) {
        const std::vector<std::string> requests = Requests(raw, methods);
        for (size_t i = 0; i < requests.size(); ++i) {
            input += stand(requests[i]);
            const size_t path = requests[i].find(' ') + 1;
            const bool later = requests[i].compare(path, 17, "/live/handout.pdf") == 0;
            if (methods[i] == Method::Post || later) waits.emplace_back(input.size(), i + 1);
        }
    } else {
        input = stand(std::string(raw));
    }

    std::string from;
    g_client = Connect(g_server->BoundPort(), source, from);
    g_remote->SetRelayAddresses((mode & 0x04) ? std::vector<std::string>{from} : std::vector<std::string>{});

    // Cut the input into pieces of a size the mode chooses, so lines and
    // line ends are split at many places.
    const size_t piece = 1 + (mode >> 5) * 7;
    std::string received;
    size_t at = 0;
    int idle = 0;
    bool shut = false, ended = false, told = false;
    auto lastProgress = std::chrono::steady_clock::now();
    // Whether the client still waits, on a connection kept open, for the
    // answer to a request it sent whole.
    auto owed = [&] {
        if (!listed || ended) return false;
        const Responses read = ReadResponses(received, &methods);
        return read.framed && !read.partial && read.lastSized && read.complete < methods.size();
    };
    while (g_client >= 0) {
        bool progress = false;
        size_t limit = input.size();
        for (const auto& [offset, before] : waits) {
            if (offset < at || (offset == at && ReadResponses(received, &methods).complete >= before)) continue;
            limit = offset;
            break;
        }
        if (at < limit) {
            const ssize_t n = ::send(g_client, input.data() + at, std::min(piece, limit - at), MSG_NOSIGNAL);
            if (n > 0) at += static_cast<size_t>(n), progress = true;
        } else if (at < input.size()) {
            // Waiting for an answer.
        } else if (!told) {
            Meanwhile(mode);
            told = progress = true;
        } else if (!shut && !listed) {
            // A listed case keeps its end open: the server must answer
            // every request without being told the client is done.
            ::shutdown(g_client, SHUT_WR);
            shut = progress = true;
        }
        Application().ProcessMessages();
        progress |= Drain(g_client, received, ended);
        if (ended && (shut || listed)) break;
        idle = progress ? 0 : idle + 1;
        if (progress) lastProgress = std::chrono::steady_clock::now();
        if (idle >= kIdleTurnsLimit) {
            if (!owed() || std::chrono::steady_clock::now() - lastProgress > kPatience) break;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }

    // For looking at a case by hand: what the client sent and received.
    if (std::getenv("KELVANE_FUZZ_SHOW"))
        std::fprintf(stderr, "sent:\n%s\nreceived:\n%s\n", input.c_str(), received.c_str());
    const std::string upper = Upper(input);
    if (received.find(kOutsideMarker) != std::string::npos && upper.find(kOutsideMarker) == std::string::npos)
        Fail("served a file outside the document folder", received);
    if (received.find(kSettingsMarker) != std::string::npos && upper.find(kSettingsMarker) == std::string::npos)
        Fail("served the settings file", received);
    if (input.find(secret) == std::string::npos && received.find(secret) != std::string::npos)
        Fail("a response carries the remote's secret", received);
    const Responses read = ReadResponses(received, listed ? &methods : nullptr);
    if (!read.framed) Fail("bytes after a response that start no response", received);
    if (owed()) Fail("a kept connection went quiet with a request unanswered", received);

    DropClient();
    if (!AllFreed()) Fail("a connection object outlived its client", received);
    if (g_hub->StreamCount() != 0) Fail("a live stream outlived its connection", received);
    if (g_remote->StreamCount() != 0) Fail("a remote stream outlived its connection", received);
    return 0;
}

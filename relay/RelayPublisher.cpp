/*
 * Notices are queued by the caller's thread and sent one at a time by a worker thread as HTTP
 * requests on a connection kept between them. Notice() merges into the queue under mutex_; Run()
 * takes the front notice, releases mutex_, lets Exchange() talk to the relay, then locks again to
 * record the outcome. A failure puts the notice back unless a newer one replaces it, makes sure
 * the newest version is waiting too, and starts a growing pause. Where both mutexes are held,
 * connectionMutex_ is taken first.
 */
#include "RelayPublisher.h"

#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <sys/un.h>
#include <unistd.h>

namespace {

// Notices waiting beyond this many (the relay unreachable for a long talk)
// lose their oldest that is not a version.
constexpr size_t kMaxPendingNotices = 256;
constexpr size_t kMaxEventName = 32;
// Longer ink data is turned into "?" by PublishedForm; any other notice with longer data is
// dropped by Notice().
constexpr size_t kMaxNoticeData = 512;
// An answer's head larger than this is no answer of the relay's.
constexpr size_t kMaxAnswerHead = 16 * 1024;
// An answer announcing a longer body still counts by its status; Exchange() leaves the body unread
// and closes the connection.
constexpr size_t kMaxAnswerBody = 64 * 1024;

char Lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool StartsWithNoCase(std::string_view text, std::string_view prefix) {
    if (text.size() < prefix.size()) return false;
    for (size_t i = 0; i < prefix.size(); ++i)
        if (Lower(text[i]) != Lower(prefix[i])) return false;
    return true;
}

// The result is a view into the caller's bytes, so it lives no longer than they do. A '\r' is not
// trimmed.
std::string_view Trimmed(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
    return text;
}

std::optional<long long> Number(std::string_view text) {
    text = Trimmed(text);
    // Eighteen digits stay below the long long limit of about 9.2e18, so the sum needs no overflow
    // check. A sign is refused as a non-digit, so no result is negative.
    if (text.empty() || text.size() > 18) return std::nullopt;
    long long value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
        value = value * 10 + (c - '0');
    }
    return value;
}

bool IsInk(const RelayNotice& notice) { return notice.event == "ink"; }

// Two notices of which the newer makes the older needless: versions (only
// the newest matters; the ink and the pointer waiting were on an older
// one), history notices, texts of the same version, the pointer (only where
// it is now), and ink changes once "?" says to read the whole ink again.
// Other ink changes are never merged: each one is part of the drawing.
bool Supersedes(const RelayNotice& newer, const RelayNotice& older) {
    // Between different events only a version replaces anything, and only ink and pointer notices;
    // a waiting history notice outlives it.
    if (newer.event != older.event) return newer.event.empty() && (older.event == "ink" || older.event == "pointer");
    if (newer.event.empty() || newer.event == "history" || newer.event == "pointer") return true;
    if (IsInk(newer)) return newer.data == kWholeInkChanged;
    // Any other event gives way only to the same event with the same data, so a repeat moves to
    // the back of the queue.
    return newer.data == older.data;
}

// Must run before another call can change errno: the callers build this text first and close the
// socket after.
std::string ErrnoText(const char* what) { return std::string(what) + ": " + std::strerror(errno); }

}  // namespace

// PublishRequest copies the event name unescaped into a header, which a line break would end
// early. An empty event passes, as it marks a version; empty data does not.
bool PublishableNotice(const RelayNotice& notice) {
    if (notice.event.size() > kMaxEventName || notice.data.empty() || notice.data.size() > kMaxNoticeData) return false;
    const bool eventOk = std::all_of(notice.event.begin(), notice.event.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
    });
    const bool dataOk =
        std::all_of(notice.data.begin(), notice.data.end(), [](char c) { return c >= 0x20 && c <= 0x7E; });
    return eventOk && dataOk;
}

// For {"ink", "?"} the headers hold "Content-Length: 1" and "X-EventSource-Event: ink", and the
// body after the blank line is "?".
std::string PublishRequest(const RelayNotice& notice) {
    std::string request = "POST " + std::string(kRelayPublishPath) +
                          " HTTP/1.1\r\nHost: localhost\r\nContent-Type: text/plain\r\nContent-Length: " +
                          std::to_string(notice.data.size()) + "\r\n";
    if (!notice.event.empty()) request += "X-EventSource-Event: " + notice.event + "\r\n";
    return request + "\r\n" + notice.data;
}

std::string ChannelStateRequest() {
    return "GET " + std::string(kRelayPublishPath) + " HTTP/1.1\r\nHost: localhost\r\n\r\n";
}

// Has to come before PublishableNotice, which would refuse the long data: 513 bytes of ink go out
// as "?", while 513 bytes of another event stay and are refused.
RelayNotice PublishedForm(RelayNotice notice) {
    if (IsInk(notice) && notice.data.size() > kMaxNoticeData) notice.data = kWholeInkChanged;
    return notice;
}

void QueueNotice(std::deque<RelayNotice>& pending, RelayNotice notice) {
    // Erasing before the push keeps the new notice from being compared with itself, and leaves at
    // most one version waiting.
    std::erase_if(pending, [&](const RelayNotice& waiting) { return Supersedes(notice, waiting); });
    pending.push_back(std::move(notice));
    if (pending.size() <= kMaxPendingNotices) return;
    // The oldest notice that is neither a version nor part of the drawing
    // goes; when only those wait, the ink changes become one "?", which
    // tells the viewers everything they said.
    const auto oldest = std::find_if(pending.begin(), pending.end(), [](const RelayNotice& waiting) {
        return !waiting.event.empty() && !IsInk(waiting);
    });
    // The notice found may be the one just added, when only ink and a version wait besides it. In
    // the next branch "?" supersedes all waiting ink, so the nested call ends with at most a
    // version and "?".
    if (oldest != pending.end()) pending.erase(oldest);
    else if (std::any_of(pending.begin(), pending.end(), IsInk)) QueueNotice(pending, {"ink", std::string(kWholeInkChanged)});
    else pending.erase(pending.begin());
}

// The arguments of Supersedes are swapped compared with QueueNotice: what waits here was noticed
// after the failed notice, so a failed pointer is dropped when a version has arrived meanwhile.
void RequeueNotice(std::deque<RelayNotice>& pending, RelayNotice notice) {
    if (std::any_of(pending.begin(), pending.end(),
                    [&](const RelayNotice& waiting) { return Supersedes(waiting, notice); }))
        return;
    pending.push_front(std::move(notice));
}

// Starts from the first byte on each call, so the caller passes everything received so far. No
// value means "read more"; a status of 0 means reading more will not help.
std::optional<PublishAnswer> ParsePublishAnswer(std::string_view bytes) {
    const size_t end = bytes.find("\r\n\r\n");
    if (end == std::string_view::npos) {
        if (bytes.size() > kMaxAnswerHead) return PublishAnswer{};
        return std::nullopt;
    }
    PublishAnswer answer;
    answer.headerBytes = end + 4;
    std::string_view head = bytes.substr(0, end);
    const size_t lineEnd = head.find("\r\n");
    const std::string_view statusLine = head.substr(0, lineEnd);
    // "HTTP/1.x NNN reason"
    if (!statusLine.starts_with("HTTP/1.") || statusLine.size() < 12 || statusLine[8] != ' ') return PublishAnswer{};
    // A space at either end of the three characters is trimmed by Number and leaves at most two
    // digits, which the lower bound of 100 refuses.
    const auto status = Number(statusLine.substr(9, 3));
    if (!status || *status < 100 || (statusLine.size() > 12 && statusLine[12] != ' ')) return PublishAnswer{};
    answer.status = static_cast<int>(*status);
    // The minor version sets the default, which a Connection header below may override: HTTP/1.0
    // closes unless it says keep-alive.
    answer.keepsConnection = statusLine[7] == '1';
    std::string_view rest = lineEnd == std::string_view::npos ? std::string_view() : head.substr(lineEnd + 2);
    while (!rest.empty()) {
        const size_t next = rest.find("\r\n");
        const std::string_view line = rest.substr(0, next);
        rest = next == std::string_view::npos ? std::string_view() : rest.substr(next + 2);
        const size_t colon = line.find(':');
        if (colon == std::string_view::npos) continue;
        const std::string_view name = line.substr(0, colon);
        const std::string_view value = Trimmed(line.substr(colon + 1));
        if (name.size() == 14 && StartsWithNoCase(name, "content-length")) {
            const auto length = Number(value);
            // Without a readable length the end of the body can't be found, so the whole answer is
            // refused.
            if (!length) return PublishAnswer{};
            answer.bodyBytes = static_cast<size_t>(*length);
        } else if (name.size() == 10 && StartsWithNoCase(name, "connection")) {
            if (StartsWithNoCase(value, "close")) answer.keepsConnection = false;
            if (StartsWithNoCase(value, "keep-alive")) answer.keepsConnection = true;
        } else if (name.size() == 17 && StartsWithNoCase(name, "transfer-encoding")) {
            answer.bodyBytes.reset();  // chunked: read no further, and close
            answer.keepsConnection = false;
        }
    }
    return answer;
}

// Run() passes every answer's body through here, also those to a POST. Lines it doesn't know are
// skipped, and -1 remains to tell "not said" from a real 0.
RelayChannelState ParseChannelState(std::string_view body) {
    RelayChannelState state;
    while (!body.empty()) {
        const size_t next = body.find('\n');
        std::string_view line = Trimmed(body.substr(0, next));
        body = next == std::string_view::npos ? std::string_view() : body.substr(next + 1);
        // "active subscribers: 20\r" loses its '\r' here; otherwise Number would refuse "20\r" and
        // the count would stay -1.
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        const size_t colon = line.find(':');
        if (colon == std::string_view::npos) continue;
        const std::string_view name = line.substr(0, colon);
        const auto value = Number(line.substr(colon + 1));
        if (!value) continue;
        if (name == "queued messages") state.messages = *value;
        if (name == "active subscribers") state.subscribers = *value;
    }
    return state;
}

RelayPublisher::RelayPublisher(RelayPublishAddress address, RelayPublisherOptions options)
    : address_(std::move(address)), options_(options), retryDelay_(options_.firstRetry) {}

// The order matters: the flag is set first, then the sleeping or blocked thread is woken, then
// joined. The socket is only shut down before the join, as closing it would free a descriptor
// number the thread still uses.
RelayPublisher::~RelayPublisher() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    wake_.notify_all();
    {
        // A request under way ends at once instead of at its time limit.
        std::lock_guard lock(connectionMutex_);
        if (fd_ >= 0) ::shutdown(fd_, SHUT_RDWR);
    }
    if (thread_.joinable()) thread_.join();
    CloseConnection();
}

void RelayPublisher::Start() {
    // A second call finds the thread joinable and does nothing.
    if (!thread_.joinable()) thread_ = std::thread([this] { Run(); });
}

void RelayPublisher::Notice(std::string_view event, std::string_view data) {
    RelayNotice notice = PublishedForm({std::string(event), std::string(data)});
    if (!PublishableNotice(notice)) return;
    {
        std::lock_guard lock(mutex_);
        if (notice.event.empty()) {
            current_ = notice;
            currentInked_ = false;
        }
        // Set when ink is noticed, not when it is sent, so RequeueCurrent also covers ink that is
        // still waiting or failed.
        if (IsInk(notice)) currentInked_ = true;
        QueueNotice(pending_, std::move(notice));
    }
    wake_.notify_all();
}

// Both pushes go to the front, so the version, pushed last, leads. With ink noticed, [ink a,
// pointer, ink b] becomes [version, "?", pointer].
void RelayPublisher::RequeueCurrent() {
    if (!current_) return;
    // Still to go, and its ink after it.
    if (std::any_of(pending_.begin(), pending_.end(), [](const RelayNotice& n) { return n.event.empty(); })) return;
    // Told again, the version would read as one without ink: "?" after it
    // has the viewers read its whole ink, which holds every change waiting.
    if (currentInked_) {
        std::erase_if(pending_, IsInk);
        pending_.push_front({"ink", std::string(kWholeInkChanged)});
    }
    pending_.push_front(*current_);
}

// The flag is needed besides the wake-up: without it Run() would find the pause still on and sleep
// again. Set during a request, it cancels the pause that request's failure would bring.
void RelayPublisher::Retry() {
    {
        std::lock_guard lock(mutex_);
        retryNow_ = true;
    }
    wake_.notify_all();
}

std::string RelayPublisher::LastError() const {
    std::lock_guard lock(mutex_);
    return lastError_;
}

// Each round first waits out a pause, then sends the front notice, else makes a due state check,
// else sleeps. Each wait is followed by a fresh round, so early or spurious wake-ups do no harm
// and stopping_ is tested again.
void RelayPublisher::Run() {
    using Clock = std::chrono::steady_clock;
    Clock::time_point nextCheck = Clock::now() + options_.checkInterval;
    Clock::time_point retryAt{};
    std::unique_lock lock(mutex_);
    while (!stopping_) {
        const Clock::time_point now = Clock::now();
        if (now < retryAt && !retryNow_) {
            wake_.wait_until(lock, retryAt);
            continue;
        }
        retryNow_ = false;
        retryAt = {};
        std::optional<RelayNotice> sending;
        std::string request;
        if (!pending_.empty()) {
            // Taken out of the queue for the time of the sending, so a notice queued meanwhile
            // can't erase it; RequeueNotice compares the two if the sending fails.
            sending = std::move(pending_.front());
            pending_.pop_front();
            request = PublishRequest(*sending);
        } else if (now >= nextCheck) {
            request = ChannelStateRequest();
        } else {
            wake_.wait_until(lock, nextCheck);
            continue;
        }
        // Notice(), Retry() and LastError() need mutex_ and would otherwise block for as long as
        // the network does.
        lock.unlock();
        int status = 0;
        std::string body, error;
        const bool answered = Exchange(request, status, body, error);
        const RelayChannelState channel = ParseChannelState(body);
        lock.lock();
        bool ok = answered && status >= 200 && status < 300;
        // Only a state check may count a 404 as success; for a notice it is a failure and the
        // notice is kept.
        if (!sending && answered && status == 404) ok = true;  // the channel is gone
        if (answered && !ok) error = "HTTP " + std::to_string(status);
        bool changed = false;
        // A count of -1 means the answer didn't say, so the last known number stays.
        if (answered && channel.subscribers >= 0 && channel.subscribers != viewers_) {
            viewers_ = channel.subscribers;
            changed = true;
        }
        if (ok) {
            if (sending) ++published_;
            // The relay lost the current version (Redis restarted empty):
            // it is told again.
            if (!sending && (status == 404 || channel.messages == 0)) RequeueCurrent();
            nextCheck = Clock::now() + options_.checkInterval;
            retryDelay_ = options_.firstRetry;
            changed = changed || !lastError_.empty();
            lastError_.clear();
        } else {
            // Sent again once the relay answers, after the current version:
            // whatever happened meanwhile, viewers then see the slide on show.
            if (sending) RequeueNotice(pending_, std::move(*sending));
            // Runs after the failed notice is back: a failed version is then found waiting and not
            // added twice, and failed ink is folded into the "?".
            RequeueCurrent();
            retryAt = Clock::now() + retryDelay_;
            // With the default options the pauses run 500, 1000, 2000, 4000 and then 5000 ms,
            // since 8000 is cut to the longest.
            retryDelay_ = std::min(retryDelay_ * 2, options_.longestRetry);
            changed = changed || error != lastError_;
            lastError_ = error;
        }
        // Called unlocked because the callback may use LastError() or Notice(), which lock mutex_
        // themselves. It must not destroy the publisher: the thread would have to join itself.
        if (changed && OnChanged) {
            lock.unlock();
            OnChanged();
            lock.lock();
        }
    }
}

bool RelayPublisher::Connect(std::string& error) {
    int fd = -1;
    if (!address_.socketPath.empty()) {
        sockaddr_un where{};
        where.sun_family = AF_UNIX;
        // A path of exactly the array's size is refused too, as the copy below includes the
        // terminating zero.
        if (address_.socketPath.size() >= sizeof where.sun_path) {
            error = "connect: the socket's path is too long";
            return false;
        }
        std::memcpy(where.sun_path, address_.socketPath.c_str(), address_.socketPath.size() + 1);
        fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (fd < 0 || ::connect(fd, reinterpret_cast<sockaddr*>(&where), sizeof where) != 0) {
            error = ErrnoText("connect");
            if (fd >= 0) ::close(fd);
            return false;
        }
    } else {
        sockaddr_in where{};
        where.sin_family = AF_INET;
        where.sin_port = htons(static_cast<uint16_t>(address_.port));
        // Only a numeric address is taken; a name such as "localhost" is not resolved and fails
        // here.
        if (::inet_pton(AF_INET, address_.host.c_str(), &where.sin_addr) != 1) {
            error = "connect: " + address_.host + " is no IPv4 address";
            return false;
        }
        fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (fd < 0 || ::connect(fd, reinterpret_cast<sockaddr*>(&where), sizeof where) != 0) {
            error = ErrnoText("connect");
            if (fd >= 0) ::close(fd);
            return false;
        }
    }
    const auto ms = options_.timeout.count();
    // 1500 ms becomes 1 s and 500000 µs. The limit holds for each single send or recv call.
    const timeval limit{static_cast<time_t>(ms / 1000), static_cast<suseconds_t>(ms % 1000 * 1000)};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
    // mutex_ is locked inside this lock, so Run() must have released it before calling Exchange().
    std::lock_guard lock(connectionMutex_);
    fd_ = fd;
    {
        std::lock_guard state(mutex_);
        // Covers a destructor that ran before fd_ was stored: it found no socket to shut down, but
        // stopping_ was already set, so the new connection is ended here.
        if (stopping_) ::shutdown(fd_, SHUT_RDWR);
    }
    return true;
}

// The -1 makes the next Exchange() connect anew and a repeated call do nothing. The lock keeps the
// destructor from shutting down a number already closed.
void RelayPublisher::CloseConnection() {
    std::lock_guard lock(connectionMutex_);
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
}

bool RelayPublisher::Exchange(const std::string& request, int& status, std::string& body, std::string& error) {
    // A kept connection the relay has closed meanwhile fails before any
    // answer: the request goes again on a new one.
    for (int attempt = 0; attempt < 2; ++attempt) {
        // fd_ is read without the lock since only this thread changes it while it runs. A second
        // attempt is always fresh, because each way to it closes the connection first.
        const bool fresh = fd_ < 0;
        if (fresh && !Connect(error)) return false;
        ++requests_;
        size_t sent = 0;
        while (sent < request.size()) {
            // MSG_NOSIGNAL turns a write to a closed connection into an error; by default SIGPIPE
            // would end the program.
            const ssize_t n = ::send(fd_, request.data() + sent, request.size() - sent, MSG_NOSIGNAL);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) break;
            sent += static_cast<size_t>(n);
        }
        if (sent < request.size()) {
            error = ErrnoText("send");
            CloseConnection();
            if (fresh) return false;
            continue;
        }
        std::string received;
        std::optional<PublishAnswer> answer;
        char buffer[4096];
        bool ended = false;
        while (true) {
            if (answer && answer->bodyBytes && received.size() >= answer->headerBytes + *answer->bodyBytes) break;
            if (answer && !answer->bodyBytes) break;  // no length: the head is enough
            const ssize_t n = ::recv(fd_, buffer, sizeof buffer, 0);
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) {
                // EAGAIN or EWOULDBLOCK on this blocking socket means the receive limit set in
                // Connect() ran out.
                error = errno == EAGAIN || errno == EWOULDBLOCK ? "no answer in time" : ErrnoText("recv");
                ended = true;
                break;
            }
            if (n == 0) {
                error = "the relay closed the connection";
                ended = true;
                break;
            }
            received.append(buffer, static_cast<size_t>(n));
            if (!answer) {
                answer = ParsePublishAnswer(received);
                if (answer && answer->status == 0) {
                    error = "not an HTTP answer";
                    ended = true;
                    break;
                }
                // Dropping the length ends the loop at the head.
                if (answer && answer->bodyBytes && *answer->bodyBytes > kMaxAnswerBody) answer->bodyBytes.reset();
            }
        }
        if (ended) {
            CloseConnection();
            // Once part of an answer has arrived, the relay has seen the request, so it is not
            // repeated.
            if (received.empty() && !fresh) continue;
            return false;
        }
        status = answer->status;
        if (answer->bodyBytes) body = received.substr(answer->headerBytes, *answer->bodyBytes);
        // Body bytes left unread would be taken for the start of the next answer, so such a
        // connection isn't kept.
        if (!answer->keepsConnection || !answer->bodyBytes) CloseConnection();
        return true;
    }
    return false;
}

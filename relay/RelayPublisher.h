#pragma once
// The presenter's notices (a new version, a slide's text read, the history
// changed, the ink and the pointer on the slide) published to the relay's pub/sub module, which sends each to
// every viewer of every relay host: one POST per notice to the relay's
// publishing address (through the tunnel's local forward), on a connection
// kept between notices. It works on a thread of its own, so the presenter's
// window never waits on the network; when it falls behind, the newest
// version wins.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

// The path the relay host's nginx takes notices on.
inline constexpr std::string_view kRelayPublishPath = "/publish";

struct RelayNotice {
    std::string event;  // the event stream's event name; "" for a new version
    std::string data;
    bool operator==(const RelayNotice&) const = default;
};

// The data of an "ink" notice that says the whole ink on the version shown
// changed: viewers read it at /live/ink/<version>. It stands for an ink
// change too long for one notice, and for changes the queue let go.
inline constexpr std::string_view kWholeInkChanged = "?";

// True for a notice that can be written into a request and an event stream
// as it is: an event name of letters, digits, '-' and '_', data of printable
// ASCII without line breaks, both short.
bool PublishableNotice(const RelayNotice& notice);

// The request that publishes `notice`: a POST of its data, its event name in
// X-EventSource-Event (none for a version), on a kept connection.
std::string PublishRequest(const RelayNotice& notice);
// The request that asks for the version channel's state (nothing published).
std::string ChannelStateRequest();

// The notice as it is published: an ink change too long for one notice
// becomes kWholeInkChanged; any other stays as it is.
RelayNotice PublishedForm(RelayNotice notice);
// Adds `notice` to the notices waiting to go out. Newest wins: a version
// replaces a waiting version and the ink and pointer notices of the older
// one, a history notice a waiting history notice, a text one for the same
// version, a pointer notice a waiting pointer notice, "?" the ink changes
// waiting; ink changes are never merged, and the rest keep their order.
// Past its limit (256 waiting) the oldest notice that is neither a version nor
// ink goes; when only those wait, the ink changes become one "?".
void QueueNotice(std::deque<RelayNotice>& pending, RelayNotice notice);
// Puts back at the front a notice that could not be sent, unless a newer
// one of its kind (as above) is waiting.
void RequeueNotice(std::deque<RelayNotice>& pending, RelayNotice notice);

// What the relay answered, read from the bytes received so far.
struct PublishAnswer {
    int status = 0;
    size_t headerBytes = 0;             // the status line and headers, with the blank line
    std::optional<size_t> bodyBytes;    // from Content-Length; none: unknown
    bool keepsConnection = true;        // no "Connection: close", HTTP/1.1
};
// The answer's head once `bytes` holds all of it; none while it is
// incomplete; status 0 for bytes that are no HTTP answer.
std::optional<PublishAnswer> ParsePublishAnswer(std::string_view bytes);

// The channel's state in the module's plain text answer ("queued messages:
// 1", "active subscribers: 20"); a line missing gives -1.
struct RelayChannelState {
    long long messages = -1;
    long long subscribers = -1;
};
RelayChannelState ParseChannelState(std::string_view body);

// Where the publisher connects: a Unix socket (the tunnel's local forward),
// or host and port.
struct RelayPublishAddress {
    std::string socketPath;
    std::string host = "127.0.0.1";
    int port = 0;
};

struct RelayPublisherOptions {
    // The pause after a failure, doubled after each further one.
    std::chrono::milliseconds firstRetry{500};
    std::chrono::milliseconds longestRetry{5000};
    // How long the relay may take to answer one request.
    std::chrono::milliseconds timeout{5000};
    // While idle, how often the relay is asked whether it still holds the
    // current version (Redis restarted empty, say): it is published again
    // when not.
    std::chrono::milliseconds checkInterval{15000};
};

class RelayPublisher {
public:
    explicit RelayPublisher(RelayPublishAddress address, RelayPublisherOptions options = {});
    ~RelayPublisher();  // stops the thread; notices still waiting are dropped
    RelayPublisher(const RelayPublisher&) = delete;
    RelayPublisher& operator=(const RelayPublisher&) = delete;

    // Told (on the publisher's thread) when LastError() or Viewers() changed.
    // Set before Start().
    std::function<void()> OnChanged;

    // Starts the thread.
    void Start();
    // Queues a notice; returns at once. A version becomes the one published
    // again after a failure. A notice PublishableNotice refuses is dropped.
    void Notice(std::string_view event, std::string_view data);
    // Ends the pause after a failure now (the tunnel came up again).
    void Retry();

    // Notices the relay accepted so far.
    uint64_t Published() const { return published_; }
    // Requests sent so far, the state checks included.
    uint64_t Requests() const { return requests_; }
    // Why the last request failed ("connect: No such file or directory",
    // "HTTP 503", ...); empty once a request succeeded again.
    std::string LastError() const;
    // The viewers subscribed at the relays as the relay last said; -1 until
    // it said.
    long long Viewers() const { return viewers_; }

private:
    void Run();
    // One request on the kept connection (a fresh one when it was closed);
    // the answer's status and body, or the error.
    bool Exchange(const std::string& request, int& status, std::string& body, std::string& error);
    bool Connect(std::string& error);
    void CloseConnection();
    void Failed(const std::string& error);
    // Puts the newest version back in front after the relay may have lost
    // it, with "?" after it when it had ink. Called with mutex_ held.
    void RequeueCurrent();
    void Succeeded();

    const RelayPublishAddress address_;
    const RelayPublisherOptions options_;

    mutable std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<RelayNotice> pending_;
    std::optional<RelayNotice> current_;  // the newest version noticed
    bool currentInked_ = false;           // ink was noticed since it
    bool stopping_ = false;
    bool retryNow_ = false;
    std::string lastError_;

    // The kept connection; closed by the thread only, shut down by the
    // destructor to end a request that hangs.
    std::mutex connectionMutex_;
    int fd_ = -1;

    std::chrono::milliseconds retryDelay_;
    std::atomic<uint64_t> published_{0};
    std::atomic<uint64_t> requests_{0};
    std::atomic<long long> viewers_{-1};
    std::thread thread_;
};

#pragma once
// The live viewer's event streams, written on a thread of their own: a
// notice reaches every viewer whatever the presenter's thread is doing (a
// step's file work, a deck being rendered, a dialog).
//
// A stream is handed over as a duplicate of its connection's socket. The
// connection stays with its server, which reads it, counts it, closes it
// and tells us (Remove); from the hand-over on only this thread writes to
// the socket. The hand-over is a short-locked queue of commands, taken in
// order, so a stream added after a notice never gets it twice and one
// added before always gets it.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <variant>
#include <vector>

class StreamFanOut {
public:
    // `backlog`: unsent bytes a stream may pile up (a viewer that stopped
    // reading) before its socket is shut down, which its server sees as
    // the viewer gone.
    StreamFanOut(std::chrono::milliseconds heartbeat, std::string heartbeatText, size_t backlog);
    // Closes every duplicate; the connections stay with their server.
    ~StreamFanOut();
    StreamFanOut(const StreamFanOut&) = delete;
    StreamFanOut& operator=(const StreamFanOut&) = delete;

    // Starts writing to a duplicate of `fd`, first `opening`. Returns the
    // stream's id; 0 when no descriptor was free to duplicate it.
    uint64_t Add(int fd, std::string opening);
    // Forgets a stream and closes its duplicate.
    void Remove(uint64_t id);
    // Sends `text` down every stream.
    void Broadcast(std::string text);
    // Idle streams get the heartbeat text this often (from now on).
    void SetHeartbeat(std::chrono::milliseconds interval);

    // Streams the thread writes to now (after the commands queued so far
    // have been taken): for tests and benchmarks.
    size_t Count() const { return count_.load(std::memory_order_relaxed); }

private:
    struct AddStream {
        uint64_t id;
        int fd;
        std::string opening;
    };
    struct RemoveStream {
        uint64_t id;
    };
    struct Notice {
        std::shared_ptr<const std::string> text;
    };
    struct Heartbeat {
        std::chrono::milliseconds interval;
    };
    using Command = std::variant<AddStream, RemoveStream, Notice, Heartbeat>;
    struct Stream;

    void Post(Command command);
    void Run();

    const std::string heartbeatText_;
    const size_t backlog_;
    int wake_ = -1;   // eventfd: commands are waiting, or stop
    int epoll_ = -1;
    std::mutex mutex_;
    std::vector<Command> queue_;
    bool stop_ = false;
    uint64_t nextId_ = 1;
    std::atomic<size_t> count_{0};
    std::chrono::milliseconds heartbeat_;
    std::thread thread_;
};

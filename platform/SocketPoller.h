#pragma once
// One epoll set for every socket of the thread, watched by the event loop
// through a single notifier: a turn of the loop costs the same with ten
// thousand idle connections as with none. When the set has ready sockets,
// they are taken without blocking and each is handed to its watcher, read
// readiness before write readiness, as separate notifiers would.
//
// Level-triggered: a socket whose bytes are left unread is reported again
// on the next turn, exactly as a socket notifier would report it, so the
// socket layer reads at its own pace (a few receives per notice).
#include <QPointer>
#include <QSocketNotifier>
#include <cstdint>
#include <unordered_map>

class SocketWatcher {
public:
    virtual void SocketReadable() = 0;
    virtual void SocketWritable() = 0;

protected:
    ~SocketWatcher() = default;
};

class TSocketPoller {
public:
    // The poller of this thread, made on first use.
    static TSocketPoller& Instance();
    ~TSocketPoller();

    // Starts watching `fd`; returns the watch's id (never 0).
    uint64_t Add(int fd, SocketWatcher* watcher, bool read, bool write);
    // Changes what a watch waits for.
    void Update(uint64_t id, bool read, bool write);
    // Stops a watch before its descriptor is closed. A readiness already
    // taken for it is dropped, even when the watch's handler is running.
    void Remove(uint64_t id);
    // As Remove, for a descriptor that the caller closes right after: the
    // close takes it out of the epoll set, which saves a call per
    // connection. (A child between fork and exec may hold a copy a moment
    // longer; what the set reports for it carries this watch's id, which
    // is gone, so it reaches nobody.)
    void Release(uint64_t id);

    // Sockets being watched (for tests and benchmarks).
    size_t Count() const { return watches_.size(); }

private:
    TSocketPoller();
    void EnsureNotifier();
    void Dispatch();

    struct Watch {
        int fd;
        SocketWatcher* watcher;
        bool read;
        bool write;
    };
    // A socket that waits for nothing is taken out of the set: epoll would
    // go on reporting its hang-up and keep the loop spinning.
    void Control(int op, const Watch& watch, uint64_t id);

    int epoll_ = -1;
    uint64_t nextId_ = 1;
    std::unordered_map<uint64_t, Watch> watches_;
    // Owned by the application object, so it goes with the event loop.
    QPointer<QSocketNotifier> notifier_;
};

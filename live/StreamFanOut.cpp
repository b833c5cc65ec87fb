#include "StreamFanOut.h"

#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <fcntl.h>
#include <pthread.h>
#include <stdexcept>
#include <unordered_map>

struct StreamFanOut::Stream {
    int fd = -1;
    std::string pending;  // what the socket did not take yet, from `sent` on
    size_t sent = 0;
    bool watched = false;  // in the epoll set, waiting to be writable
    bool done = false;     // failed or shut down: written to no more
};

namespace {

using Clock = std::chrono::steady_clock;

// The wake-up's entry in the epoll set; streams use their ids, which start at 1.
constexpr uint64_t kWakeEntry = 0;

}  // namespace

StreamFanOut::StreamFanOut(std::chrono::milliseconds heartbeat, std::string heartbeatText, size_t backlog)
    : heartbeatText_(std::move(heartbeatText)), backlog_(backlog), heartbeat_(heartbeat) {
    wake_ = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    epoll_ = epoll_create1(EPOLL_CLOEXEC);
    if (wake_ < 0 || epoll_ < 0) {
        if (wake_ >= 0) close(wake_);
        if (epoll_ >= 0) close(epoll_);
        throw std::runtime_error("no descriptor for the live viewer's streams");
    }
    epoll_event event{};
    event.events = EPOLLIN;
    event.data.u64 = kWakeEntry;
    epoll_ctl(epoll_, EPOLL_CTL_ADD, wake_, &event);
    thread_ = std::thread([this] { Run(); });
    // Named for whoever reads the program's threads (top -H, benchmarks).
    pthread_setname_np(thread_.native_handle(), "live-streams");
}

StreamFanOut::~StreamFanOut() {
    {
        std::lock_guard lock(mutex_);
        stop_ = true;
    }
    const uint64_t one = 1;
    (void)!write(wake_, &one, sizeof one);
    thread_.join();
    close(epoll_);
    close(wake_);
}

uint64_t StreamFanOut::Add(int fd, std::string opening) {
    const int copy = fcntl(fd, F_DUPFD_CLOEXEC, 0);
    if (copy < 0) return 0;
    uint64_t id;
    {
        std::lock_guard lock(mutex_);
        id = nextId_++;
    }
    Post(AddStream{id, copy, std::move(opening)});
    return id;
}

void StreamFanOut::Remove(uint64_t id) {
    if (id != 0) Post(RemoveStream{id});
}

void StreamFanOut::Broadcast(std::string text) { Post(Notice{std::make_shared<const std::string>(std::move(text))}); }

void StreamFanOut::SetHeartbeat(std::chrono::milliseconds interval) { Post(Heartbeat{interval}); }

void StreamFanOut::Post(Command command) {
    bool first;
    {
        std::lock_guard lock(mutex_);
        first = queue_.empty();
        queue_.push_back(std::move(command));
    }
    // One wake-up per batch: the thread takes the whole queue at once.
    if (first) {
        const uint64_t one = 1;
        (void)!write(wake_, &one, sizeof one);
    }
}

void StreamFanOut::Run() {
    std::unordered_map<uint64_t, Stream> streams;
    std::chrono::milliseconds interval = heartbeat_;
    Clock::time_point nextBeat = Clock::now() + interval;

    const auto watch = [this](uint64_t id, Stream& s, bool on) {
        if (s.watched == on) return;
        epoll_event event{};
        event.events = EPOLLOUT;
        event.data.u64 = id;
        epoll_ctl(epoll_, on ? EPOLL_CTL_ADD : EPOLL_CTL_DEL, s.fd, &event);
        s.watched = on;
    };
    // Sends what is pending; true when nothing is left.
    const auto flush = [&](uint64_t id, Stream& s) {
        while (s.sent < s.pending.size()) {
            const ssize_t n =
                send(s.fd, s.pending.data() + s.sent, s.pending.size() - s.sent, MSG_NOSIGNAL | MSG_DONTWAIT);
            if (n > 0) {
                s.sent += static_cast<size_t>(n);
                continue;
            }
            if (n < 0 && errno == EINTR) continue;
            if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
                watch(id, s, true);
                return false;
            }
            // The viewer is gone; its server sees that by itself.
            s.done = true;
            watch(id, s, false);
            s.pending.clear();
            s.sent = 0;
            return true;
        }
        s.pending.clear();
        s.sent = 0;
        watch(id, s, false);
        return true;
    };
    const auto put = [&](uint64_t id, Stream& s, const std::string& text) {
        if (s.done) return;
        if (s.sent < s.pending.size()) {
            if (s.pending.size() - s.sent + text.size() > backlog_) {
                // The viewer stopped reading: its server reads the end of
                // the connection and closes it.
                shutdown(s.fd, SHUT_RDWR);
                s.done = true;
                watch(id, s, false);
                s.pending.clear();
                s.sent = 0;
                return;
            }
            s.pending += text;
            return;
        }
        s.pending = text;
        s.sent = 0;
        flush(id, s);
    };
    const auto drop = [&](uint64_t id) {
        const auto it = streams.find(id);
        if (it == streams.end()) return;
        // The connection holds the same socket: the epoll set would go on
        // reporting it under this id after our copy is closed.
        watch(id, it->second, false);
        close(it->second.fd);
        streams.erase(it);
    };

    std::vector<Command> commands;
    epoll_event events[256];
    for (;;) {
        int timeout = -1;
        if (!streams.empty()) {
            const auto wait = std::chrono::ceil<std::chrono::milliseconds>(nextBeat - Clock::now());
            timeout = static_cast<int>(std::max<int64_t>(0, wait.count()));
        }
        const int n = epoll_wait(epoll_, events, 256, timeout);
        bool woken = false;
        for (int i = 0; i < n; ++i) {
            const uint64_t id = events[i].data.u64;
            if (id == kWakeEntry) {
                woken = true;
                continue;
            }
            const auto it = streams.find(id);
            if (it == streams.end()) continue;
            if (events[i].events & (EPOLLERR | EPOLLHUP)) {
                it->second.done = true;
                watch(id, it->second, false);
                continue;
            }
            flush(id, it->second);
        }
        if (woken) {
            uint64_t value;
            (void)!read(wake_, &value, sizeof value);
            {
                std::lock_guard lock(mutex_);
                if (stop_) break;
                commands.swap(queue_);
            }
            for (Command& command : commands) {
                if (auto* add = std::get_if<AddStream>(&command)) {
                    if (streams.empty()) nextBeat = Clock::now() + interval;
                    Stream& s = streams[add->id];
                    s.fd = add->fd;
                    put(add->id, s, add->opening);
                } else if (auto* remove = std::get_if<RemoveStream>(&command)) {
                    drop(remove->id);
                } else if (auto* notice = std::get_if<Notice>(&command)) {
                    for (auto& [id, s] : streams) put(id, s, *notice->text);
                } else if (auto* beat = std::get_if<Heartbeat>(&command)) {
                    interval = beat->interval;
                    nextBeat = Clock::now() + interval;
                }
            }
            commands.clear();
            count_.store(streams.size(), std::memory_order_relaxed);
        }
        if (!streams.empty() && Clock::now() >= nextBeat) {
            for (auto& [id, s] : streams) put(id, s, heartbeatText_);
            nextBeat = Clock::now() + interval;
        }
    }
    for (auto& [id, s] : streams) close(s.fd);
    {
        // Descriptors duplicated for commands never taken.
        std::lock_guard lock(mutex_);
        for (Command& command : queue_)
            if (auto* add = std::get_if<AddStream>(&command)) close(add->fd);
    }
}

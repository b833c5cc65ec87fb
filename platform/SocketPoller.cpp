#include "SocketPoller.h"

#include <QCoreApplication>
#include <cerrno>
#include <stdexcept>
#include <sys/epoll.h>
#include <unistd.h>

namespace {
// Ready sockets taken per turn of the event loop; more wait for the next
// turn, so timers and windows are never held up by a busy room.
constexpr int kEventsPerTurn = 256;

uint32_t Mask(bool read, bool write) { return (read ? EPOLLIN : 0u) | (write ? EPOLLOUT : 0u); }
}  // namespace

TSocketPoller& TSocketPoller::Instance() {
    static thread_local TSocketPoller poller;
    return poller;
}

TSocketPoller::TSocketPoller() : epoll_(::epoll_create1(EPOLL_CLOEXEC)) {
    if (epoll_ < 0) throw std::runtime_error("epoll_create1 failed");
}

TSocketPoller::~TSocketPoller() {
    delete notifier_.data();
    ::close(epoll_);
}

void TSocketPoller::EnsureNotifier() {
    if (notifier_) return;
    notifier_ = new QSocketNotifier(epoll_, QSocketNotifier::Read, QCoreApplication::instance());
    QObject::connect(notifier_.data(), &QSocketNotifier::activated, notifier_.data(), [this] { Dispatch(); });
}

void TSocketPoller::Control(int op, const Watch& watch, uint64_t id) {
    epoll_event event{};
    event.events = Mask(watch.read, watch.write);
    event.data.u64 = id;
    if (::epoll_ctl(epoll_, op, watch.fd, &event) != 0 && op == EPOLL_CTL_ADD)
        throw std::runtime_error("epoll_ctl failed");
}

uint64_t TSocketPoller::Add(int fd, SocketWatcher* watcher, bool read, bool write) {
    EnsureNotifier();
    const uint64_t id = nextId_++;
    const Watch watch{fd, watcher, read, write};
    if (read || write) Control(EPOLL_CTL_ADD, watch, id);
    watches_[id] = watch;
    return id;
}

void TSocketPoller::Update(uint64_t id, bool read, bool write) {
    const auto it = watches_.find(id);
    if (it == watches_.end()) return;
    Watch& watch = it->second;
    const bool wasIn = watch.read || watch.write;
    const bool isIn = read || write;
    if (watch.read == read && watch.write == write) return;
    watch.read = read;
    watch.write = write;
    if (!isIn) ::epoll_ctl(epoll_, EPOLL_CTL_DEL, watch.fd, nullptr);
    else Control(wasIn ? EPOLL_CTL_MOD : EPOLL_CTL_ADD, watch, id);
}

void TSocketPoller::Remove(uint64_t id) {
    const auto it = watches_.find(id);
    if (it == watches_.end()) return;
    if (it->second.read || it->second.write) ::epoll_ctl(epoll_, EPOLL_CTL_DEL, it->second.fd, nullptr);
    watches_.erase(it);
}

void TSocketPoller::Release(uint64_t id) { watches_.erase(id); }

void TSocketPoller::Dispatch() {
    epoll_event events[kEventsPerTurn];
    int n;
    do n = ::epoll_wait(epoll_, events, kEventsPerTurn, 0);
    while (n < 0 && errno == EINTR);
    for (int i = 0; i < n; ++i) {
        // Each handler may close, open or free sockets, and run the event
        // loop: the watch is looked up afresh before each call, and a
        // readiness it no longer waits for is not reported.
        const uint64_t id = events[i].data.u64;
        const uint32_t ready = events[i].events;
        // An error or hang-up shows to whichever direction is watched, as a
        // read or write that then fails.
        const bool failed = ready & (EPOLLERR | EPOLLHUP);
        auto it = watches_.find(id);
        if (it != watches_.end() && it->second.read && (ready & EPOLLIN || failed)) it->second.watcher->SocketReadable();
        it = watches_.find(id);
        if (it != watches_.end() && it->second.write && (ready & EPOLLOUT || failed)) it->second.watcher->SocketWritable();
    }
}

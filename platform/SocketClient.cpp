#include "SocketClient.h"

#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/sendfile.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <unistd.h>

#include "MessageSink.h"
#include "SocketErrors.h"
#include "SocketServer.h"

namespace {
// Bytes taken from the kernel per receive call.
constexpr size_t kReceiveChunk = 16384;
// Receive calls per read notice, so one busy peer cannot starve the others.
constexpr int kReceivesPerNotice = 16;
// Unread bytes a closing socket discards so that the close is not turned
// into a reset by data the peer sent after its request.
constexpr size_t kDiscardOnClose = 256 * 1024;

void NoteBrokenPipe(int) {}

// sendfile has no MSG_NOSIGNAL: a peer that reset would end the process
// with SIGPIPE. Caught by a handler that does nothing (the call then fails
// with EPIPE), not ignored: an ignored signal stays ignored in every program
// started later (the browser the presenter opens), a caught one is reset to
// its default there. Once, unless the program handles the signal itself.
void SurviveBrokenPipe() {
    static const bool done = [] {
        struct sigaction current {};
        if (::sigaction(SIGPIPE, nullptr, &current) != 0 || current.sa_handler != SIG_DFL) return true;
        struct sigaction action {};
        action.sa_handler = NoteBrokenPipe;
        sigemptyset(&action.sa_mask);
        action.sa_flags = SA_RESTART;
        ::sigaction(SIGPIPE, &action, nullptr);
        return true;
    }();
    (void)done;
}
}

TSocketClient::TSocketClient(TComponent* owner)
    : TComponent(owner), sink_(std::make_unique<TMessageSink>([this](unsigned m, intptr_t p) { HandleMessage(m, p); })) {}

TSocketClient::~TSocketClient() {
    // Freed without events: the owner decided to let it go.
    if (fd_ >= 0) ReleaseDescriptor();
}

TSocketClient::EventScope::EventScope(TSocketClient* client) : client_(client) { ++client_->eventDepth_; }

TSocketClient::EventScope::~EventScope() { client_->LeaveEvent(); }

void TSocketClient::LeaveEvent() {
    if (--eventDepth_ > 0 || !closeReportDeferred_) return;
    closeReportDeferred_ = false;
    if (server_) server_->PostClientClosed(this);
}

void TSocketClient::Dup(int fd, const sockaddr_in* peer, bool nonBlocking) {
    if (fd_ >= 0) ReleaseDescriptor();
    fd_ = fd;
    const int flags = nonBlocking ? O_NONBLOCK : ::fcntl(fd, F_GETFL);
    if (flags >= 0 && !(flags & O_NONBLOCK)) ::fcntl(fd, F_SETFL, flags | O_NONBLOCK);
    if (LingerOnOff != wsLingerNoSet) {
        const linger l{LingerOnOff == wsLingerOn ? 1 : 0, LingerTimeout};
        ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &l, sizeof l);
    }
    sockaddr_in addr{};
    socklen_t length = sizeof addr;
    if (!peer && ::getpeername(fd, reinterpret_cast<sockaddr*>(&addr), &length) == 0 && addr.sin_family == AF_INET)
        peer = &addr;
    if (peer) {
        char text[INET_ADDRSTRLEN] = {};
        ::inet_ntop(AF_INET, &peer->sin_addr, text, sizeof text);
        peerAddr_ = text;
        peerPort_ = std::to_string(ntohs(peer->sin_port));
    }
    peerClosed_ = sendShut_ = shutdownAfterDrain_ = closeAfterDrain_ = readPaused_ = shutDown_ = inputMayWait_ = false;
    writeArmed_ = false;
    watch_ = TSocketPoller::Instance().Add(fd, this, true, false);
    SetState(wsConnected);
}

void TSocketClient::ReadReady() {
    EventScope scope(this);
    try {
        ReadLoop();
    } catch (const std::exception& e) {
        HandleBackgroundException(e);
    }
}

void TSocketClient::ReadLoop() {
    for (int i = 0; i < kReceivesPerNotice && state_ == wsConnected && !readPaused_; ++i) {
        int error = 0;
        const bool more = ReceiveChunk(error);
        DeliverLines();
        if (peerClosed_) {
            // What the peer sent last has been delivered; queued output
            // still goes out before the close.
            if (error) CloseNow(static_cast<uint16_t>(error), false);
            else Close();
            return;
        }
        if (!more) return;
    }
}

bool TSocketClient::ReceiveChunk(int& error) {
    char buf[kReceiveChunk];
    for (;;) {
        const ssize_t n = ::recv(fd_, buf, sizeof buf, 0);
        if (n > 0) {
            const std::string_view bytes(buf, static_cast<size_t>(n));
            if (LineMode) received_.Append(bytes, LineEnd, LineEdit, LineLimit);
            else received_.Append(bytes, {}, false, SIZE_MAX);
            // A full buffer may have left more behind in the kernel.
            inputMayWait_ = static_cast<size_t>(n) == sizeof buf;
            return inputMayWait_;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            inputMayWait_ = false;
            return false;
        }
        // End of stream, or the peer reset the connection.
        peerClosed_ = true;
        if (n < 0) error = errno;
        return false;
    }
}

void TSocketClient::DeliverLines() {
    while (state_ == wsConnected) {
        const bool waiting = LineMode ? received_.HasLine(LineEnd, peerClosed_) : !received_.Empty();
        if (!waiting) return;
        const size_t takes = received_.Takes();
        try {
            TriggerDataAvailable(0);
        } catch (...) {
            // A failing handler ends this notice; the next one picks up.
            return;
        }
        if (received_.Takes() == takes) {
            // Left unread: offered again at the next notice. Reception
            // waits once the unread bytes reach the limit.
            if (received_.Size() >= LineLimit && !peerClosed_) PauseReading(true);
            return;
        }
    }
}

std::string TSocketClient::ReceiveStr() {
    std::string bytes = LineMode ? received_.TakeLine(LineEnd, peerClosed_) : received_.TakeAll();
    if (readPaused_ && received_.Size() < LineLimit && fd_ >= 0) PauseReading(false);
    return bytes;
}

void TSocketClient::PutDataInSendBuffer(std::string_view bytes) {
    if (bytes.empty()) return;
    NoteQueueing();
    if (sendStart_ > 0 && sendStart_ * 2 >= send_.size()) {
        send_.erase(0, sendStart_);
        sendStart_ = 0;
    }
    send_.append(bytes);
}

void TSocketClient::Send(const void* data, size_t length) {
    if (state_ != wsConnected) RaiseSocketError(ENOTCONN, "Send");
    if (sendShut_) RaiseSocketError(EPIPE, "Send");
    if (Flush(data, length)) ScheduleDataSent();
}

size_t TSocketClient::SendFile(int fd, int64_t offset, size_t count) {
    if (state_ != wsConnected) RaiseSocketError(ENOTCONN, "Send");
    if (sendShut_) RaiseSocketError(EPIPE, "Send");
    // The queue (a header, say) leaves first, held back a moment so that it
    // shares a packet with the file's first bytes.
    if (BufferedBytes() > 0 && !Flush(nullptr, 0, MSG_MORE)) {
        if (fd_ < 0) return count;  // closed; the bytes are dropped
        return QueueFromFile(fd, offset, count);
    }
    SurviveBrokenPipe();
    bool fallBack = false;
    const size_t sent = SendFileDirect(fd, offset, count, fallBack);
    if (fd_ < 0) return count;
    if (!fallBack) {
        ScheduleDataSent();
        return sent;
    }
    const size_t queued = QueueFromFile(fd, offset + static_cast<int64_t>(sent), count - sent);
    return sent + queued;
}

size_t TSocketClient::SendFileDirect(int fd, int64_t offset, size_t count, bool& fallBack) {
    off_t at = offset;
    size_t sent = 0;
    while (sent < count) {
        const ssize_t n = ::sendfile(fd_, fd, &at, count - sent);
        if (n > 0) {
            sent += static_cast<size_t>(n);
            continue;
        }
        if (n == 0) return sent;  // the file ended early
        if (errno == EINTR) continue;
        // The network is full, or sendfile cannot serve this pair of
        // descriptors or failed: reading and sending the rest gives the
        // ordinary outcome of either side (a short read, a closed socket).
        fallBack = true;
        return sent;
    }
    return sent;
}

size_t TSocketClient::QueueFromFile(int fd, int64_t offset, size_t count) {
    NoteQueueing();
    const size_t before = send_.size();
    send_.resize(before + count);
    size_t got = 0;
    while (got < count) {
        const ssize_t n = ::pread(fd, send_.data() + before + got, count - got, offset + static_cast<int64_t>(got));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        got += static_cast<size_t>(n);
    }
    send_.resize(before + got);
    if (Flush(nullptr, 0)) ScheduleDataSent();
    return got;
}

bool TSocketClient::Flush(const void* extra, size_t extraLength, int flags) {
    const char* more = static_cast<const char*>(extra);
    for (;;) {
        const size_t pending = BufferedBytes();
        if (pending == 0 && extraLength == 0) {
            send_.clear();
            sendStart_ = 0;
            return true;
        }
        iovec iov[2];
        int count = 0;
        if (pending) iov[count++] = {send_.data() + sendStart_, pending};
        if (extraLength) iov[count++] = {const_cast<char*>(more), extraLength};
        msghdr message{};
        message.msg_iov = iov;
        message.msg_iovlen = static_cast<size_t>(count);
        const ssize_t sent = ::sendmsg(fd_, &message, MSG_NOSIGNAL | flags);
        if (sent < 0 && errno == EINTR) continue;
        if (sent < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            if (extraLength) PutDataInSendBuffer(std::string_view(more, extraLength));
            ArmWrite(true);
            return false;
        }
        if (sent < 0) {
            // The peer is gone (reset, broken pipe): close without raising.
            CloseNow(static_cast<uint16_t>(errno), false);
            return false;
        }
        size_t done = static_cast<size_t>(sent);
        const size_t fromQueue = std::min(done, pending);
        sendStart_ += fromQueue;
        done -= fromQueue;
        more += done;
        extraLength -= done;
    }
}

void TSocketClient::NoteQueueing() {
    if (BufferedBytes() == 0) queuedSince_ = std::chrono::steady_clock::now();
}

void TSocketClient::SetHeldDescriptors(int count) {
    if (server_) server_->ClientHolds(this, count);
}

bool TSocketClient::HasDescriptorRoom() const { return !server_ || server_->HasDescriptorRoom(); }

void TSocketClient::ScheduleDataSent() {
    if (dataSentPosted_) return;
    dataSentPosted_ = true;
    PostMessage(WM_SOCKET_DATA_SENT);
}

void TSocketClient::WriteReady() {
    EventScope scope(this);
    try {
        if (fd_ < 0 || !Flush(nullptr, 0)) return;
        AfterDrain();
    } catch (const std::exception& e) {
        HandleBackgroundException(e);
    }
}

void TSocketClient::AfterDrain() {
    ArmWrite(false);
    if (closeAfterDrain_) {
        CloseNow(0, true);
        return;
    }
    if (shutdownAfterDrain_) {
        shutdownAfterDrain_ = false;
        ShutDownSending();
    }
    // A queued notice reports the drain itself; one report per drain.
    if (!dataSentPosted_) TriggerDataSent(0);
}

void TSocketClient::ArmWrite(bool on) {
    writeArmed_ = on;
    UpdateWatch();
}

void TSocketClient::PauseReading(bool on) {
    readPaused_ = on;
    UpdateWatch();
}

void TSocketClient::UpdateWatch() {
    if (watch_) TSocketPoller::Instance().Update(watch_, !readPaused_, writeArmed_);
}

void TSocketClient::ShutDown(int how) {
    if (fd_ < 0) return;
    if (how == 0 || how == 2) ::shutdown(fd_, SHUT_RD);
    if (how == 0) return;
    sendShut_ = true;
    if (BufferedBytes() > 0 && !Flush(nullptr, 0)) {
        if (fd_ >= 0) shutdownAfterDrain_ = true;
        return;
    }
    ShutDownSending();
}

void TSocketClient::ShutDownSending() {
    if (shutDown_) return;
    shutDown_ = true;
    ::shutdown(fd_, SHUT_WR);
}

void TSocketClient::Close() {
    if (fd_ < 0) return;
    if (BufferedBytes() > 0 && !Flush(nullptr, 0)) {
        if (fd_ < 0) return;
        // Nothing more is taken in; the close follows the drain.
        closeAfterDrain_ = sendShut_ = true;
        PauseReading(true);
        ArmWrite(true);
        return;
    }
    CloseNow(0, true);
}

void TSocketClient::CloseDelayed() { PostMessage(WM_SOCKET_CLOSE_DELAYED); }

void TSocketClient::Abort() {
    if (fd_ < 0) return;
    send_.clear();
    sendStart_ = 0;
    const linger off{0, 0};
    ::setsockopt(fd_, SOL_SOCKET, SO_LINGER, &off, sizeof off);
    CloseNow(0, false);
}

void TSocketClient::CloseNow(uint16_t error, bool halfClose) {
    if (fd_ < 0) return;
    if (halfClose) ShutDownSending();
    // Unread bytes in the kernel would turn the close into a reset, which
    // can destroy the response before the peer has read it: they are
    // discarded first. Bytes are left there when the last receive filled
    // its buffer or reception was paused; others were read as their
    // readiness was reported, so the usual close spends no receive on an
    // empty queue (only bytes that arrive in the very moment of the close
    // are missed, as by any server that does not linger).
    if (halfClose && !peerClosed_ && (inputMayWait_ || readPaused_)) {
        char scrap[kReceiveChunk];
        size_t discarded = 0;
        ssize_t n;
        while (discarded < kDiscardOnClose && (n = ::recv(fd_, scrap, sizeof scrap, 0)) > 0)
            discarded += static_cast<size_t>(n);
    }
    ReleaseDescriptor();
    send_.clear();
    sendStart_ = 0;
    SetState(wsClosed);
    try {
        TriggerSessionClosed(error);
    } catch (...) {
        // The close has happened; a failing handler changes nothing.
    }
    if (server_ && !closeReported_) {
        closeReported_ = true;
        server_->PostClientClosed(this);
    }
}

void TSocketClient::ReleaseDescriptor() {
    // The watch goes before the descriptor, so a readiness already taken
    // for it is never reported to a socket that reuses the number.
    TSocketPoller::Instance().Release(watch_);
    watch_ = 0;
    writeArmed_ = false;
    ::close(fd_);
    fd_ = -1;
}

void TSocketClient::SetState(TSocketState state) {
    const TSocketState old = state_;
    state_ = state;
    if (old == state) return;
    try {
        OnChangeState(this, old, state);
    } catch (...) {
        // A state change is a report; it cannot be undone by its handler.
    }
}

void TSocketClient::PostMessage(unsigned msg, intptr_t param) { sink_->Post(msg, param); }

void TSocketClient::HandleMessage(unsigned msg, intptr_t param) {
    EventScope scope(this);
    try {
        WndProc(msg, param);
    } catch (const std::exception& e) {
        HandleBackgroundException(e);
    } catch (...) {
        Abort();
    }
}

void TSocketClient::WndProc(unsigned msg, intptr_t) {
    switch (msg) {
    case WM_SOCKET_CLOSE_DELAYED:
        Close();
        break;
    case WM_SOCKET_DATA_SENT:
        dataSentPosted_ = false;
        if (state_ == wsConnected && BufferedBytes() == 0) TriggerDataSent(0);
        break;
    default:
        break;
    }
}

void TSocketClient::HandleBackgroundException(const std::exception&) { Abort(); }

void TSocketClient::TriggerDataAvailable(uint16_t error) { OnDataAvailable(this, error); }

void TSocketClient::TriggerDataSent(uint16_t error) { OnDataSent(this, error); }

void TSocketClient::TriggerSessionClosed(uint16_t error) { OnSessionClosed(this, error); }

#pragma once
// A plain TCP client for tests of the servers in this process: a
// non-blocking socket to 127.0.0.1 whose waits pump the event loop, so the
// server side keeps running while the test waits for bytes.
#include <arpa/inet.h>
#include <cerrno>
#include <fcntl.h>
#include <chrono>
#include <netinet/in.h>
#include <stdexcept>
#include <string>
#include <string_view>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include "TestSupport.h"

// The loopback address of test host `n` (127.0.1.1, 127.0.1.2, ...): to the
// server another machine, as every address of 127.0.0.0/8 is this one.
inline std::string LoopbackHost(int n) {
    return "127.0." + std::to_string(1 + n / 250) + "." + std::to_string(1 + n % 250);
}

class RawClient {
public:
    // Connects from `from` (an address of 127.0.0.0/8) when given, else
    // from 127.0.0.1.
    explicit RawClient(int port, const std::string& from = {}) {
        fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (fd_ < 0) throw std::runtime_error("socket failed");
        if (!from.empty()) {
            sockaddr_in local{};
            local.sin_family = AF_INET;
            if (::inet_pton(AF_INET, from.c_str(), &local.sin_addr) != 1 ||
                ::bind(fd_, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0) {
                ::close(fd_);
                throw std::runtime_error("bind to " + from + " failed");
            }
        }
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_port = htons(static_cast<uint16_t>(port));
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        // The kernel completes the handshake before the server accepts, so
        // a blocking connect does not need the event loop.
        if (::connect(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
            ::close(fd_);
            throw std::runtime_error("connect failed");
        }
        const int flags = ::fcntl(fd_, F_GETFL);
        ::fcntl(fd_, F_SETFL, flags | O_NONBLOCK);
    }
    ~RawClient() { Close(); }
    RawClient(const RawClient&) = delete;
    RawClient& operator=(const RawClient&) = delete;

    // Sends everything, pumping while the socket is full; false when the
    // server closed the connection first.
    bool Send(std::string_view bytes, std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
        bool failed = false;
        PumpUntil([&] {
            while (!bytes.empty()) {
                const ssize_t n = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
                if (n > 0) bytes.remove_prefix(static_cast<size_t>(n));
                else if (n < 0 && (errno == EAGAIN || errno == EINTR)) return false;
                else return failed = true;
            }
            return true;
        }, timeout);
        return !failed && bytes.empty();
    }

    // Reads until the server ends the stream (half-close or close) or the
    // timeout passes; Ended() tells which.
    std::string ReadToEnd(std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
        PumpUntil([&] { return Drain(); }, timeout);
        return TakeReceived();
    }
    // Reads until at least `count` bytes have come (or the end).
    std::string ReadAtLeast(size_t count, std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
        PumpUntil([&] { return Drain() || received_.size() >= count; }, timeout);
        return TakeReceived();
    }
    // Reads what arrives while the loop runs for `duration`.
    std::string ReadFor(std::chrono::milliseconds duration) {
        PumpFor(duration);
        Drain();
        return TakeReceived();
    }
    // Reads what arrives within `duration` without running the event loop,
    // as a viewer on another machine would while the program is busy.
    std::string ReadAside(std::chrono::milliseconds duration) {
        pollfd p{fd_, POLLIN, 0};
        if (::poll(&p, 1, static_cast<int>(duration.count())) > 0) Drain();
        return TakeReceived();
    }
    bool Ended() const { return ended_; }
    bool Reset() const { return reset_; }

    void ShutdownWrite() { ::shutdown(fd_, SHUT_WR); }
    // Closes with a reset instead of an orderly end.
    void Abort() {
        const linger l{1, 0};
        ::setsockopt(fd_, SOL_SOCKET, SO_LINGER, &l, sizeof l);
        Close();
    }
    void Close() {
        if (fd_ >= 0) ::close(fd_);
        fd_ = -1;
    }
    int Handle() const { return fd_; }

private:
    // Takes what the kernel holds; true once the stream has ended.
    bool Drain() {
        char buf[65536];
        for (;;) {
            const ssize_t n = ::recv(fd_, buf, sizeof buf, 0);
            if (n > 0) {
                received_.append(buf, static_cast<size_t>(n));
                continue;
            }
            if (n < 0 && (errno == EAGAIN || errno == EINTR)) return ended_;
            if (n < 0) reset_ = true;
            return ended_ = true;
        }
    }
    std::string TakeReceived() {
        std::string all;
        all.swap(received_);
        return all;
    }

    int fd_ = -1;
    bool ended_ = false;
    bool reset_ = false;
    std::string received_;
};

// True when something listens on 127.0.0.1:port.
inline bool CanConnect(int port) {
    try {
        RawClient probe(port);
        return true;
    } catch (const std::exception&) {
        return false;
    }
}

// Sends "GET path HTTP/1.0" and returns everything until the server ends the stream.
inline std::string HttpGet(int port, const std::string& path) {
    RawClient client(port);
    client.Send("GET " + path + " HTTP/1.0\r\n\r\n");
    return client.ReadToEnd();
}

// The body of an HTTP response (after the blank line), or empty.
inline std::string ResponseBody(const std::string& response) {
    const size_t end = response.find("\r\n\r\n");
    return end == std::string::npos ? std::string() : response.substr(end + 4);
}

#include "TestClient.h"

#include <arpa/inet.h>
#include <cerrno>
#include <netinet/in.h>
#include <stdexcept>
#include <sys/socket.h>
#include <unistd.h>

#include "TestSupport.h"

TestClient::TestClient(int port) {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<uint16_t>(port));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Connecting to loopback completes in the kernel's backlog: no need to pump.
    if (fd_ < 0 || ::connect(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        if (fd_ >= 0) ::close(fd_);
        fd_ = -1;
        throw std::runtime_error("cannot connect to port " + std::to_string(port));
    }
}

TestClient::~TestClient() { Close(); }

void TestClient::Send(std::string_view bytes) {
    while (!bytes.empty() && fd_ >= 0) {
        const ssize_t n = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n > 0) {
            bytes.remove_prefix(static_cast<size_t>(n));
        } else if (n < 0 && (errno == EAGAIN || errno == EINTR)) {
            PumpFor(std::chrono::milliseconds(1));
        } else {
            throw std::runtime_error("send failed");
        }
    }
}

void TestClient::Poll() {
    if (fd_ < 0 || peerClosed_) return;
    char buf[65536];
    for (;;) {
        const ssize_t n = ::recv(fd_, buf, sizeof buf, MSG_DONTWAIT);
        if (n > 0) {
            received_.append(buf, static_cast<size_t>(n));
        } else if (n == 0 || (errno != EAGAIN && errno != EINTR)) {
            peerClosed_ = true;  // end of stream, or reset
            return;
        } else if (errno == EAGAIN) {
            return;
        }
    }
}

bool TestClient::WaitClosed(std::chrono::milliseconds timeout) {
    return PumpUntil([this] { Poll(); return peerClosed_; }, timeout);
}

bool TestClient::WaitBytes(size_t size, std::chrono::milliseconds timeout) {
    return PumpUntil([this, size] { Poll(); return received_.size() >= size || peerClosed_; }, timeout) &&
           received_.size() >= size;
}

void TestClient::Close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
}

std::string HttpGet(int port, const std::string& path) {
    TestClient client(port);
    client.Send("GET " + path + " HTTP/1.0\r\n\r\n");
    client.WaitClosed();
    return client.Received();
}

std::string ResponseBody(const std::string& response) {
    const size_t end = response.find("\r\n\r\n");
    return end == std::string::npos ? std::string() : response.substr(end + 4);
}

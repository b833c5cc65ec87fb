#pragma once
// A TCP client on 127.0.0.1 for tests whose server runs on the same event
// loop: it never blocks, and its waits pump the loop so the server can answer.
#include <chrono>
#include <string>
#include <string_view>

class TestClient {
public:
    explicit TestClient(int port);
    ~TestClient();
    TestClient(const TestClient&) = delete;
    TestClient& operator=(const TestClient&) = delete;

    void Send(std::string_view bytes);
    // Reads what has arrived without waiting.
    void Poll();
    // Pumps the event loop until the server has closed its sending side, or
    // the timeout passes; returns whether it closed.
    bool WaitClosed(std::chrono::milliseconds timeout = std::chrono::seconds(5));
    // Pumps until at least `size` bytes have arrived.
    bool WaitBytes(size_t size, std::chrono::milliseconds timeout = std::chrono::seconds(5));
    void Close();

    const std::string& Received() const { return received_; }
    bool PeerClosed() const { return peerClosed_; }
    bool Connected() const { return fd_ >= 0; }

private:
    int fd_ = -1;
    std::string received_;
    bool peerClosed_ = false;
};

// Sends "GET path HTTP/1.0" and returns everything until the server closes.
std::string HttpGet(int port, const std::string& path);

// The body of an HTTP response (after the blank line), or empty.
std::string ResponseBody(const std::string& response);

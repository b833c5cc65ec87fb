#pragma once
// Shared fixtures: pumping the event loop with a deadline, temporary folders,
// and capturing what the application's error box would show.
#include <QTemporaryDir>
#include <chrono>
#include <functional>
#include <string>
#include <vector>

// Runs the event loop until `done` returns true or `timeout` passes; returns
// whether `done` became true.
bool PumpUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout = std::chrono::seconds(5));
// Runs the event loop for `duration`.
void PumpFor(std::chrono::milliseconds duration);

// A temporary folder that is removed with the object. Path() ends in "/".
class TempDir {
public:
    TempDir();
    std::string Path() const;
    std::string File(const std::string& name) const { return Path() + name; }
    void Write(const std::string& name, const std::string& bytes) const;
    std::string Read(const std::string& name) const;

private:
    QTemporaryDir dir_;
};

// A TCP port kept for a server that is told its number before it starts.
// The socket stays bound (with SO_REUSEADDR, not listening) until the object
// goes, so the system hands the port to no one else meanwhile; a server that
// sets SO_REUSEADDR too, as ours does, can still bind and listen on it.
// Release it once the server listens. Held on every address by default: a
// port held on 127.0.0.1 alone may be one a client bound on 127.0.0.2 uses,
// and a server on every address could then not bind it.
class HeldPort {
public:
    explicit HeldPort(const char* address = "0.0.0.0");
    ~HeldPort() { Release(); }
    HeldPort(const HeldPort&) = delete;
    HeldPort& operator=(const HeldPort&) = delete;
    int Port() const { return port_; }
    void Release();

private:
    int fd_ = -1;
    int port_ = 0;
};

std::string ReadFileBytes(const std::string& path);
void WriteFileBytes(const std::string& path, const std::string& bytes);

// Records the messages of the application's error box while alive.
class ErrorBoxRecorder {
public:
    ErrorBoxRecorder();
    ~ErrorBoxRecorder();
    const std::vector<std::string>& Messages() const { return messages_; }

private:
    std::vector<std::string> messages_;
    std::function<void(const std::string&)> previous_;
};

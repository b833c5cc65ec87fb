#include "SocketErrors.h"

#include <cerrno>
#include <cstring>
#include <fstream>

#include "Exceptions.h"

namespace {
constexpr int kDefaultFirstUnprivilegedPort = 1024;
constexpr const char* SSocketError = "Error %d in function %s\r\n%s";
constexpr const char* SPrivilegedPort =
    "\r\nPorts below %d are reserved for the system administrator; choose a port of %d or above.";
}

std::string SocketErrorMessage(int code, const std::string& step) {
    return Format(SSocketError, code, step, std::string(std::strerror(code)));
}

std::string BindErrorMessage(int code, int port, int firstUnprivilegedPort) {
    std::string message = SocketErrorMessage(code, "Bind");
    if (code == EACCES && port > 0 && port < firstUnprivilegedPort)
        message += Format(SPrivilegedPort, firstUnprivilegedPort, firstUnprivilegedPort);
    return message;
}

int FirstUnprivilegedPort() {
    std::ifstream in("/proc/sys/net/ipv4/ip_unprivileged_port_start");
    int port = kDefaultFirstUnprivilegedPort;
    if (!(in >> port)) port = kDefaultFirstUnprivilegedPort;
    return port;
}

void RaiseSocketError(int code, const std::string& step) {
    throw ESocketException(SocketErrorMessage(code, step));
}

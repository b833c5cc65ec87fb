#include "LocalAddress.h"

#include <arpa/inet.h>
#include <fstream>
#include <ifaddrs.h>
#include <net/if.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sstream>
#include <sys/socket.h>
#include <unistd.h>

namespace {

// The 64-byte host-name buffer of the original lookup.
constexpr size_t kHostNameBuffer = 64;

std::string Dotted(const in_addr& addr) {
    char text[INET_ADDRSTRLEN] = {};
    inet_ntop(AF_INET, &addr, text, sizeof text);
    return text;
}

}  // namespace

bool IsLoopbackAddress(const std::string& dotted) {
    in_addr addr{};
    return inet_pton(AF_INET, dotted.c_str(), &addr) == 1 && (ntohl(addr.s_addr) >> 24) == 127;
}

std::optional<std::vector<std::string>> SystemAddressSource::HostAddresses() {
    char name[kHostNameBuffer] = {};
    if (gethostname(name, sizeof name - 1) != 0) return std::nullopt;
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* list = nullptr;
    if (getaddrinfo(name, nullptr, &hints, &list) != 0) return std::nullopt;
    std::vector<std::string> out;
    for (addrinfo* p = list; p; p = p->ai_next)
        out.push_back(Dotted(reinterpret_cast<sockaddr_in*>(p->ai_addr)->sin_addr));
    freeaddrinfo(list);
    return out;
}

std::string SystemAddressSource::DefaultRouteAddress() {
    // /proc/net/route: "Iface Destination Gateway ..." with hexadecimal fields;
    // the default route has destination 00000000.
    std::ifstream routes("/proc/net/route");
    std::string line, iface;
    std::getline(routes, line);
    while (std::getline(routes, line)) {
        std::istringstream fields(line);
        std::string name, destination;
        if (fields >> name >> destination && destination == "00000000") {
            iface = name;
            break;
        }
    }
    if (iface.empty()) return {};
    std::string found;
    ifaddrs* list = nullptr;
    if (getifaddrs(&list) != 0) return {};
    for (ifaddrs* p = list; p; p = p->ifa_next)
        if (p->ifa_addr && p->ifa_addr->sa_family == AF_INET && iface == p->ifa_name) {
            found = Dotted(reinterpret_cast<sockaddr_in*>(p->ifa_addr)->sin_addr);
            break;
        }
    freeifaddrs(list);
    return found;
}

std::vector<std::string> SystemAddressSource::InterfaceAddresses() {
    std::vector<std::string> out;
    ifaddrs* list = nullptr;
    if (getifaddrs(&list) != 0) return out;
    for (ifaddrs* p = list; p; p = p->ifa_next)
        if (p->ifa_addr && p->ifa_addr->sa_family == AF_INET && (p->ifa_flags & IFF_UP))
            out.push_back(Dotted(reinterpret_cast<sockaddr_in*>(p->ifa_addr)->sin_addr));
    freeifaddrs(list);
    return out;
}

std::string PickLocalAddress(AddressSource& source) {
    const auto resolved = source.HostAddresses();
    if (!resolved) return {};
    std::string result;
    for (const std::string& address : *resolved) result = address;
    if (!result.empty() && !IsLoopbackAddress(result)) return result;
    const std::vector<std::string> interfaces = source.InterfaceAddresses();
    std::string lastOther;
    for (const std::string& address : interfaces)
        if (!IsLoopbackAddress(address)) lastOther = address;
    if (lastOther.empty()) return result;  // only loopback: keep what the name gave
    const std::string routed = source.DefaultRouteAddress();
    return !routed.empty() && !IsLoopbackAddress(routed) ? routed : lastOther;
}

int FreeTcpPort() {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return 0;
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_ANY);
    socklen_t len = sizeof addr;
    int port = 0;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 &&
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) == 0)
        port = ntohs(addr.sin_port);
    ::close(fd);
    return port;
}

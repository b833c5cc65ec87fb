#pragma once
// The machine's IPv4 address as viewers should type it.
#include <optional>
#include <string>
#include <vector>

// Where addresses come from; tests answer it without touching the network.
class AddressSource {
public:
    virtual ~AddressSource() = default;
    // The addresses the host name resolves to, in the resolver's order;
    // nothing when the name cannot be resolved.
    virtual std::optional<std::vector<std::string>> HostAddresses() = 0;
    // The IPv4 address of the interface that holds the default route, or empty.
    virtual std::string DefaultRouteAddress() = 0;
    // The IPv4 addresses of the interfaces that are up, loopback included.
    virtual std::vector<std::string> InterfaceAddresses() = 0;
};

// The real source: gethostname + getaddrinfo, /proc/net/route, getifaddrs.
class SystemAddressSource : public AddressSource {
public:
    std::optional<std::vector<std::string>> HostAddresses() override;
    std::string DefaultRouteAddress() override;
    std::vector<std::string> InterfaceAddresses() override;
};

// The last address the host name resolves to. Debian resolves the host name to
// 127.0.1.1, which no viewer can reach: a loopback result is replaced by the
// default route's interface address, else by the last non-loopback interface
// address. Empty text when the name does not resolve, or only loopback exists.
std::string PickLocalAddress(AddressSource& source);

bool IsLoopbackAddress(const std::string& dotted);

// A TCP port no socket of this machine holds right now (0 when none can be
// had): a run started with --port 0 takes one once and keeps it.
int FreeTcpPort();

#pragma once
// The addresses viewers can join from and the live viewer's URL for each.
#include <string>
#include <vector>

// The addresses offered in the join window: the one the caption names first,
// then every other usable interface address in the system's order.
struct JoinAddressList {
    std::vector<std::string> addresses;
    // The address shown first (index 0), or empty when nothing is known.
    std::string Default() const { return addresses.empty() ? std::string() : addresses.front(); }
};

// `localAddress` is what the caption shows (it leads the list when it is not
// empty, whatever it is); `interfaces` are the machine's IPv4 interface
// addresses. Loopback addresses never join from another machine and are left
// out; link-local ones (169.254/16) only stand in when nothing else is left.
JoinAddressList MakeJoinAddressList(const std::string& localAddress, const std::vector<std::string>& interfaces);

bool IsLinkLocalAddress(const std::string& dotted);

// "http://ADDRESS/live" on port 80, else "http://ADDRESS:PORT/live".
std::string JoinUrl(const std::string& address, int port);

/*
 * Picks and orders the addresses viewers can use; one usability test first filters the interfaces,
 * then decides whether link-local ones must stand in.
 */
#include "JoinAddresses.h"

#include <algorithm>
#include <arpa/inet.h>

#include "LocalAddress.h"
#include "ViewerPage.h"

bool IsLinkLocalAddress(const std::string& dotted) {
    in_addr addr{};
    return inet_pton(AF_INET, dotted.c_str(), &addr) == 1 && (ntohl(addr.s_addr) >> 16) == 0xa9fe;
}

JoinAddressList MakeJoinAddressList(const std::string& localAddress, const std::vector<std::string>& interfaces) {
    JoinAddressList list;
    auto add = [&list](const std::string& address) {
        if (std::find(list.addresses.begin(), list.addresses.end(), address) == list.addresses.end())
            list.addresses.push_back(address);
    };
    // Added without the usability test, so a loopback address can lead, but alone it does not hold
    // back the link-local fallback below.
    if (!localAddress.empty()) add(localAddress);
    auto usable = [](const std::string& address) {
        return !IsLoopbackAddress(address) && !IsLinkLocalAddress(address);
    };
    for (const std::string& address : interfaces)
        if (usable(address)) add(address);
    // A cable between two machines without DHCP leaves only link-local ones.
    if (std::none_of(list.addresses.begin(), list.addresses.end(), usable))
        for (const std::string& address : interfaces)
            if (IsLinkLocalAddress(address)) add(address);
    return list;
}

std::string JoinUrl(const std::string& address, int port) {
    return "http://" + AddressWithPort(address, port) + "/live";
}

#include <gtest/gtest.h>

#include "LocalAddress.h"

namespace {

struct FakeSource : AddressSource {
    std::optional<std::vector<std::string>> host;
    std::string route;
    std::vector<std::string> interfaces;
    std::optional<std::vector<std::string>> HostAddresses() override { return host; }
    std::string DefaultRouteAddress() override { return route; }
    std::vector<std::string> InterfaceAddresses() override { return interfaces; }
};

TEST(LocalAddress, PicksTheLastResolvedAddressAndAvoidsLoopback) {
    struct Case {
        const char* what;
        std::optional<std::vector<std::string>> host;
        std::string route;
        std::vector<std::string> interfaces;
        std::string expected;
    } cases[] = {
        {"two adapters: the last one", std::vector<std::string>{"192.0.2.10", "198.51.100.7"}, "", {}, "198.51.100.7"},
        {"name does not resolve", std::nullopt, "192.0.2.10", {"192.0.2.10"}, ""},
        {"resolves to nothing", std::vector<std::string>{}, "", {"127.0.0.1"}, ""},
        {"Debian's 127.0.1.1: default route interface",
         std::vector<std::string>{"127.0.1.1"}, "192.0.2.10", {"127.0.0.1", "192.0.2.10", "198.51.100.7"}, "192.0.2.10"},
        {"loopback, no default route: last other interface",
         std::vector<std::string>{"127.0.1.1"}, "", {"127.0.0.1", "192.0.2.10", "198.51.100.7"}, "198.51.100.7"},
        {"only loopback exists: keep it", std::vector<std::string>{"127.0.1.1"}, "", {"127.0.0.1"}, "127.0.1.1"},
    };
    for (const Case& c : cases) {
        FakeSource source;
        source.host = c.host;
        source.route = c.route;
        source.interfaces = c.interfaces;
        EXPECT_EQ(PickLocalAddress(source), c.expected) << c.what;
    }
}

TEST(LocalAddress, SystemSourceNeverGivesLoopbackWhenAnotherAddressExists) {
    SystemAddressSource system;
    bool other = false;
    for (const auto& a : system.InterfaceAddresses()) other |= !IsLoopbackAddress(a);
    if (!system.HostAddresses()) GTEST_SKIP() << "this machine's host name does not resolve";
    if (!other) GTEST_SKIP() << "this machine has no address besides loopback";
    const std::string picked = PickLocalAddress(system);
    EXPECT_FALSE(IsLoopbackAddress(picked)) << picked;
}

}  // namespace

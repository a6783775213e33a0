/*
 * Checks the locality rules with tables of hosts, interface lists and connection ends. Most cases
 * use fixed data, so their results do not depend on the machine; the last check reads the real
 * interfaces.
 */
#include "transport/lv_local_network.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tarn::liveview {
namespace {

// std::get throws if the text did not parse as IPv6, so a mistyped literal fails the test instead
// of being taken as a name.
LvIPv6 v6(const char* text) { return std::get<LvIPv6>(lvHostFromText(text)); }

TEST(LvLocalNetwork, HostTable) {
    const std::vector<LvIPv6> local{v6("2001:db8:1:2::10")};
    struct Case {
        const char* host;
        bool local;
    };
    // Many rows sit in pairs on either side of a range edge, such as 172.31 and 172.32, or febf::
    // and fec0::.
    const std::vector<Case> cases{
        {"HUB.LOCAL.", true},
        {"hub.local", true},
        {"hub.example.com", false},
        {"local", false},
        {"10.1.2.3", true},
        {"127.0.0.1", true},
        {"169.254.9.9", true},
        {"172.16.0.1", true},
        {"172.31.0.1", true},
        {"172.32.0.1", false},
        {"172.15.255.255", false},
        {"192.168.1.1", true},
        {"192.169.1.1", false},
        {"8.8.8.8", false},
        {"fe80::1", true},
        {"fe80::1%eth0", true},
        {"febf::1", true},
        {"fec0::1", false},
        {"fd00::1", true},
        {"fc00::1", true},
        {"::1", true},
        {"::2", false},
        {"::ffff:192.168.1.2", true},
        {"::ffff:8.8.8.8", false},
        {"2001:db8:1:2::99", true},
        {"2001:db8:1:3::99", false},
        {"4001:db8:1:2::99", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.host);
        EXPECT_EQ(lvIsLocalHost(lvHostFromText(c.host), local), c.local);
    }
    // On-link only against the device's own /64.
    EXPECT_FALSE(lvIsLocalHost(lvHostFromText("2001:db8:1:2::99"), {}));
}

TEST(LvLocalNetwork, WrongLengthsAreNoAddresses) {
    // The leading 10 would match a private range, so only the length check makes this false.
    const std::vector<std::uint8_t> three{10, 0, 0};
    const std::vector<std::uint8_t> fifteen(15, 0);
    EXPECT_FALSE(lvIsPrivateIPv4(three));
    EXPECT_FALSE(lvIsLocalIPv6(fifteen));
    EXPECT_FALSE(lvIsOnLinkIPv6(fifteen, {LvIPv6{}}));
}

TEST(LvLocalNetwork, Paths) {
    using T = LvInterfaceType;
    EXPECT_FALSE(lvPathIsLocal({}));
    EXPECT_TRUE(lvPathIsLocal({{T::wifi, "wlan0"}, {T::wired, "eth0"}, {T::loopback, "lo"}}));
    EXPECT_TRUE(lvPathIsLocal({{T::other, "bridge0"}}));
    EXPECT_FALSE(lvPathIsLocal({{T::other, "tun0"}}));
    // One cellular interface is enough to fail the whole path.
    EXPECT_FALSE(lvPathIsLocal({{T::wifi, "wlan0"}, {T::cellular, "wwan0"}}));
    EXPECT_TRUE(lvPathIsLocal({{T::bridge, "virbr0"}}));
}

TEST(LvLocalNetwork, ConnectionsJudgedByTheirInterfaceAndRemoteHost) {
    auto at = [](const char* host) { return *net::SocketAddress::parse(host, 0); };
    using I = net::InterfaceType;
    const std::vector<net::NetworkInterface> interfaces = {
        {"lo", I::loopback, {at("127.0.0.1"), at("::1")}},
        {"eth0", I::wired, {at("192.168.1.10"), at("2001:db8:1:2::10")}},
        {"wwan0", I::cellular, {at("10.64.0.2")}},
        {"tun0", I::other, {at("10.8.0.2")}},
    };
    // The bytes of 2001:db8:1:2::10, eth0's address, given by hand because lvEndpointsAreLocal
    // does not derive them from the interfaces.
    const std::vector<LvIPv6> own = {{0x20, 0x01, 0x0d, 0xb8, 0, 1, 0, 2, 0, 0, 0, 0, 0, 0, 0, 0x10}};
    struct Case {
        const char* local;
        const char* remote;
        bool expected;
    };
    const Case cases[] = {
        {"127.0.0.1", "127.0.0.1", true},
        {"::ffff:127.0.0.1", "::ffff:127.0.0.1", true},
        {"192.168.1.10", "192.168.1.20", true},
        {"2001:db8:1:2::10", "2001:db8:1:2::99", true},  // same /64 as a wired address
        {"2001:db8:1:2::10", "2001:db8:1:3::99", false}, // another /64
        {"192.168.1.10", "8.8.8.8", false},
        {"10.64.0.2", "10.64.0.1", false},    // over the cellular interface
        {"10.8.0.2", "10.8.0.1", false},      // over a tunnel
        {"192.0.2.1", "192.168.1.20", false}, // no interface holds the local address
    };
    for (const auto& c : cases)
        EXPECT_EQ(lvEndpointsAreLocal(at(c.local), at(c.remote), interfaces, own), c.expected)
            << c.local << " -> " << c.remote;
    EXPECT_FALSE(lvConnectionIsLocal(std::nullopt, at("127.0.0.1")));
    // Needs a machine whose loopback interface holds 127.0.0.1.
    EXPECT_TRUE(lvConnectionIsLocal(at("127.0.0.1"), at("127.0.0.1")));
}

} // namespace
} // namespace tarn::liveview

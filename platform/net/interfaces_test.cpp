/*
 * Checks classification against a made-up sysfs tree in a temporary folder, and address lookup
 * against the real interfaces of the machine that runs the test. The second part therefore needs a
 * loopback interface that holds 127.0.0.1.
 */
#include "net/interfaces.h"

#include <gtest/gtest.h>

#include <fstream>

#include "testing/temp_dir.h"

namespace tarn::net {
namespace {

namespace fs = std::filesystem;

struct FakeInterface {
    const char* name;
    const char* type;
    const char* uevent;
    const char* marker; // a sub-folder that marks the kind, or nullptr
    InterfaceType expected;
};

TEST(Interfaces, ClassifiedByWhatSysfsSays) {
    testutil::TempDir sysfs;
    const FakeInterface cases[] = {
        {"lo", "772", "INTERFACE=lo", nullptr, InterfaceType::loopback},
        {"enp3s0", "1", "INTERFACE=enp3s0", nullptr, InterfaceType::wired},
        {"wlp2s0", "1", "DEVTYPE=wlan\nINTERFACE=wlp2s0", nullptr, InterfaceType::wifi},
        {"wlan1", "1", "INTERFACE=wlan1", "phy80211", InterfaceType::wifi},
        {"br0", "1", "DEVTYPE=bridge", nullptr, InterfaceType::bridge},
        {"virbr0", "1", "", "bridge", InterfaceType::bridge},
        {"wwan0", "519", "INTERFACE=wwan0", nullptr, InterfaceType::cellular},
        {"usb0", "1", "DEVTYPE=wwan", nullptr, InterfaceType::cellular},
        // Named like Ethernet, but a tunnel.
        {"en9", "65534", "INTERFACE=en9", nullptr, InterfaceType::other},
    };
    for (const auto& c : cases) {
        fs::create_directories(sysfs / c.name);
        std::ofstream(sysfs / c.name / "type") << c.type << "\n";
        std::ofstream(sysfs / c.name / "uevent") << c.uevent << "\n";
        // wlan1 and virbr0 have no DEVTYPE line, so the marker folder alone decides their kind;
        // without it, type 1 would make both wired.
        if (c.marker) fs::create_directories(sysfs / c.name / c.marker);
    }
    for (const auto& c : cases) EXPECT_EQ(classifyInterface(c.name, sysfs.path()), c.expected) << c.name;
    // missing0 is a well-formed name without a folder; the other three are turned down as names
    // before the disk is looked at.
    for (const char* bad : {"missing0", "", "..", "../lo"})
        EXPECT_EQ(classifyInterface(bad, sysfs.path()), InterfaceType::other) << bad;
}

TEST(Interfaces, LoopbackAddressesBelongToTheLoopback) {
    auto all = listInterfaces();
    auto lo = interfaceWithAddress(*SocketAddress::parse("127.0.0.1", 0), all);
    ASSERT_TRUE(lo);
    EXPECT_EQ(lo->type, InterfaceType::loopback);
    // A dual-stack socket sees IPv4 peers as mapped addresses.
    auto mapped = interfaceWithAddress(*SocketAddress::parse("::ffff:127.0.0.1", 0), all);
    ASSERT_TRUE(mapped);
    EXPECT_EQ(mapped->name, lo->name);
    // This address is from a range reserved for documentation, so no interface should hold it.
    EXPECT_FALSE(interfaceWithAddress(*SocketAddress::parse("203.0.113.9", 0), all));
}

} // namespace
} // namespace tarn::net

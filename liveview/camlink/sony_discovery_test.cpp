#include "camlink/sony_discovery.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace tarn::liveview {
namespace {

// A listener on one loopback address and port; port 0 picks one.
struct Listener {
    int fd = -1;
    std::uint16_t port = 0;
    Listener(const char* address, std::uint16_t wanted) {
        fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        int one = 1;
        ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        ::inet_pton(AF_INET, address, &a.sin_addr);
        a.sin_port = htons(wanted);
        socklen_t len = sizeof a;
        if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 && ::listen(fd, 8) == 0) {
            ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
            port = ntohs(a.sin_port);
        }
    }
    ~Listener() { ::close(fd); }
};

SonyDiscoveryOptions loopbackOnly(std::vector<SonyInterfaceAddress> list) {
    SonyDiscoveryOptions o;
    o.interfaces = [list] { return list; };
    o.allowLoopbackForTests = true;
    return o;
}

TEST(SonyDiscovery, LocalNetworkRules) {
    struct Case {
        const char* name;
        std::vector<SonyInterfaceAddress> list;
        std::optional<std::pair<std::string, std::string>> expected;
    };
    const Case cases[] = {
        {"loopback and link-local only", {{"lo", "127.0.0.1"}, {"en0", "169.254.3.4"}}, std::nullopt},
        {"en0 wins over a bridge listed first",
         {{"bridge100", "192.168.2.1"}, {"en0", "10.0.0.7"}},
         std::make_pair(std::string("10.0.0.7"), std::string("10.0.0"))},
        {"first usable when no en0",
         {{"en1", "192.168.1.23"}, {"bridge0", "192.168.9.1"}},
         std::make_pair(std::string("192.168.1.23"), std::string("192.168.1"))},
        {"other interfaces ignored", {{"tun0", "10.8.0.2"}, {"docker0x", "172.17.0.1"}}, std::nullopt},
        {"Linux Wi-Fi",
         {{"wlp2s0", "192.168.0.12"}},
         std::make_pair(std::string("192.168.0.12"), std::string("192.168.0"))},
        {"malformed", {{"en0", "1.2.3"}}, std::nullopt},
    };
    for (const auto& c : cases) {
        SonyDiscoveryOptions o;
        o.interfaces = [&c] { return c.list; };
        EXPECT_EQ(SonyDiscovery::localNetwork(o), c.expected) << c.name;
    }
    // Loopback stays refused unless a test asks for it.
    SonyDiscoveryOptions plain;
    plain.interfaces = [] { return std::vector<SonyInterfaceAddress>{{"en0", "127.0.0.1"}}; };
    EXPECT_FALSE(SonyDiscovery::localNetwork(plain));
    EXPECT_TRUE(SonyDiscovery::scan(0.1, plain).empty());
}

TEST(SonyDiscovery, ProbesAndScansTheLoopbackNetwork) {
    Listener both22("127.0.0.9", 0);
    ASSERT_NE(both22.port, 0);
    Listener bothPtp("127.0.0.9", 0);
    Listener onlyPtp("127.0.0.10", bothPtp.port);
    Listener sonyNamed("127.0.0.2", both22.port);
    auto options = loopbackOnly({{"en0", "127.0.0.1"}});
    options.sshPort = both22.port;
    options.ptpPort = bothPtp.port;
    options.reverseName = [](const std::string& host) -> std::optional<std::string> {
        if (host == "127.0.0.2") return "ILCE-7M4-SONY.local";
        return std::nullopt;
    };
    EXPECT_EQ(SonyDiscovery::probe("127.0.0.9", both22.port, 1), SonyPortState::open);
    EXPECT_EQ(SonyDiscovery::probe("127.0.0.11", both22.port, 1), SonyPortState::refused);
    EXPECT_EQ(SonyDiscovery::probe("not an address", both22.port, 1), SonyPortState::noAnswer);

    auto found = SonyDiscovery::scan(1.0, options);
    ASSERT_EQ(found.size(), 3u);
    EXPECT_EQ(found[0], (SonyDiscoveredHost{"127.0.0.2", true, false, "ILCE-7M4-SONY.local"}));
    EXPECT_EQ(found[1], (SonyDiscoveredHost{"127.0.0.9", true, true, std::nullopt}));
    EXPECT_EQ(found[2], (SonyDiscoveredHost{"127.0.0.10", false, true, std::nullopt}));
}

TEST(SonyDiscovery, TheOwnAddressIsNeverProbed) {
    Listener own("127.0.0.254", 0);
    auto options = loopbackOnly({{"en0", "127.0.0.254"}});
    options.sshPort = own.port;
    options.ptpPort = own.port;
    options.reverseName = [](const std::string&) { return std::nullopt; };
    EXPECT_TRUE(SonyDiscovery::scan(0.5, options).empty());
    EXPECT_FALSE((SonyDiscoveredHost{"h", true, true, std::nullopt}).looksLikeSony());
    EXPECT_TRUE((SonyDiscoveredHost{"h", true, true, "Sony-cam"}).looksLikeSony());
}

} // namespace
} // namespace tarn::liveview

#pragma once
// Finds candidate Sony cameras on the device's IPv4 /24 without a discovery
// protocol: a TCP connection attempt to the SSH and PTP/IP ports of every
// other host, 64 hosts at a time, nothing sent. Hosts named like "sony" first.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace tarn::liveview {

enum class SonyPortState { open, refused, noAnswer };

struct SonyDiscoveredHost {
    std::string host;
    bool sshOpen = false;
    bool ptpOpen = false;
    std::optional<std::string> name;
    bool operator==(const SonyDiscoveredHost&) const = default;
    bool looksLikeSony() const;
};

struct SonyInterfaceAddress {
    std::string interfaceName;
    std::string address; // dotted IPv4
};

struct SonyDiscoveryOptions {
    std::uint16_t sshPort = 22;
    std::uint16_t ptpPort = 15740;
    int window = 64;
    // The interfaces to consider, in the system's order; the system's own list when empty.
    std::function<std::vector<SonyInterfaceAddress>()> interfaces;
    // Tests scan 127.0.0.x; a running application never does.
    bool allowLoopbackForTests = false;
    std::function<std::optional<std::string>(const std::string&)> reverseName;
};

namespace SonyDiscovery {
// (own address, prefix "a.b.c"), or nothing without a usable IPv4 network.
std::optional<std::pair<std::string, std::string>> localNetwork(const SonyDiscoveryOptions& options = {});
std::optional<std::string> localPrefix(const SonyDiscoveryOptions& options = {});
SonyPortState probe(const std::string& host, std::uint16_t port, double timeoutSeconds);
std::optional<SonyDiscoveredHost> probeHost(const std::string& host, double timeoutSeconds,
                                            const SonyDiscoveryOptions& options = {});
std::optional<std::string> reverseName(const std::string& address);
std::vector<SonyDiscoveredHost> scan(double timeoutSeconds, const SonyDiscoveryOptions& options = {});
// Interfaces with their IPv4 addresses, as getifaddrs lists them.
std::vector<SonyInterfaceAddress> systemInterfaces();
} // namespace SonyDiscovery

} // namespace tarn::liveview

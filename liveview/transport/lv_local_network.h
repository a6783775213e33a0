#pragma once
// The local-network test: live view runs only between devices on the same
// local network, so remote hosts and network paths are checked against it.
#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "net/interfaces.h"

namespace tarn::liveview {

using LvIPv4 = std::array<std::uint8_t, 4>;
using LvIPv6 = std::array<std::uint8_t, 16>;

// An endpoint host: a name, an IPv4 or an IPv6 address (network order).
using LvHost = std::variant<std::string, LvIPv4, LvIPv6>;

enum class LvInterfaceType { wifi, wired, loopback, cellular, other, bridge };

struct LvPathInterface {
    LvInterfaceType type = LvInterfaceType::other;
    std::string name;
};

// A byte string of another length than 4 (16) is no address: false.
bool lvIsPrivateIPv4(std::span<const std::uint8_t> address);
bool lvIsLocalIPv6(std::span<const std::uint8_t> address);
// A global address sharing its /64 with one of the device's own addresses.
bool lvIsOnLinkIPv6(std::span<const std::uint8_t> address, const std::vector<LvIPv6>& localAddresses);
bool lvIsLocalHost(const LvHost& host, const std::vector<LvIPv6>& localAddresses);
// Every available interface Wi-Fi, wired, loopback or a bridge; an empty list is not local.
bool lvPathIsLocal(const std::vector<LvPathInterface>& interfaces);

// The IPv6 addresses of the device's wired, Wi-Fi and bridge interfaces, in list order.
std::vector<LvIPv6> lvLocalIPv6Addresses();
LvInterfaceType lvInterfaceType(net::InterfaceType type);
// A connection between these two ends: its interface (the one holding the
// local address) is local and the remote host is local.
bool lvEndpointsAreLocal(const net::SocketAddress& local, const net::SocketAddress& remote,
                         const std::vector<net::NetworkInterface>& interfaces, const std::vector<LvIPv6>& localIPv6);
// The same with the device's interfaces read now.
bool lvConnectionIsLocal(const std::optional<net::SocketAddress>& local,
                         const std::optional<net::SocketAddress>& remote);

// An address literal (IPv4 or IPv6, an IPv6 zone dropped) as an address, anything else as a name.
LvHost lvHostFromText(std::string_view text);

} // namespace tarn::liveview

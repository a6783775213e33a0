#pragma once
// The device's network interfaces, classified from sysfs by what they are
// (loopback, wired, Wi-Fi, bridge, cellular) rather than by name.
#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "net/socket_address.h"

namespace tarn::net {

enum class InterfaceType { loopback, wired, wifi, bridge, cellular, other };

struct NetworkInterface {
    std::string name;
    InterfaceType type = InterfaceType::other;
    std::vector<SocketAddress> addresses; // port 0
};

// From <sysfsNet>/<name> (normally /sys/class/net); an unknown name is other.
InterfaceType classifyInterface(std::string_view name, const std::filesystem::path& sysfsNet = "/sys/class/net");

// Every interface with at least one IPv4 or IPv6 address; empty when the list cannot be read.
std::vector<NetworkInterface> listInterfaces(const std::filesystem::path& sysfsNet = "/sys/class/net");

// The interface that holds this local address (a connection's local end).
std::optional<NetworkInterface> interfaceWithAddress(const SocketAddress& local,
                                                     const std::vector<NetworkInterface>& interfaces);

} // namespace tarn::net

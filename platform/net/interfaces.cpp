/*
 * Tells what kind each network interface is from its sysfs folder, and finds the interface that
 * holds a given local address. listInterfaces walks the system's address list, groups the
 * addresses by interface and has classifyInterface label each one; interfaceWithAddress then
 * searches such a list without asking the system again. Nothing is cached, so a list is a snapshot
 * that goes stale when the network changes.
 */
#include "net/interfaces.h"

#include <ifaddrs.h>
#include <net/if_arp.h>
#include <netinet/in.h>

#include <cstring>
#include <fstream>
#include <map>

namespace tarn::net {
namespace {

// A file that cannot be read gives an empty string, which matches none of the types compared
// later.
std::string readLine(const std::filesystem::path& file) {
    std::ifstream in(file);
    std::string line;
    std::getline(in, line);
    return line;
}

// DEVTYPE= from the device's uevent file.
std::string devType(const std::filesystem::path& dir) {
    std::ifstream in(dir / "uevent");
    std::string line;
    while (std::getline(in, line))
        if (line.rfind("DEVTYPE=", 0) == 0) return line.substr(8);
    return {};
}

// The name becomes one path component under the sysfs root, so "", "." , ".." or "a/b" must not
// lead to some other folder.
bool plainName(std::string_view name) {
    return !name.empty() && name != "." && name != ".." && name.find('/') == std::string_view::npos &&
           name.find('\0') == std::string_view::npos;
}

// Only the address bytes count: the port is ignored, so a connection's local end matches a listed
// address.
bool sameAddress(const SocketAddress& a, const SocketAddress& b) {
    if (a.family() != b.family()) return false;
    if (a.family() == AF_INET)
        return std::memcmp(&reinterpret_cast<const sockaddr_in*>(&a.storage)->sin_addr,
                           &reinterpret_cast<const sockaddr_in*>(&b.storage)->sin_addr, 4) == 0;
    if (a.family() == AF_INET6)
        return std::memcmp(&reinterpret_cast<const sockaddr_in6*>(&a.storage)->sin6_addr,
                           &reinterpret_cast<const sockaddr_in6*>(&b.storage)->sin6_addr, 16) == 0;
    return false;
}

// An IPv4 address mapped into IPv6 (a dual-stack socket's view) as plain IPv4.
SocketAddress unmapped(const SocketAddress& a) {
    if (a.family() != AF_INET6) return a;
    const auto* v6 = reinterpret_cast<const sockaddr_in6*>(&a.storage);
    if (!IN6_IS_ADDR_V4MAPPED(&v6->sin6_addr)) return a;
    SocketAddress out;
    auto* v4 = reinterpret_cast<sockaddr_in*>(&out.storage);
    v4->sin_family = AF_INET;
    std::memcpy(&v4->sin_addr, v6->sin6_addr.s6_addr + 12, 4);
    out.length = sizeof(sockaddr_in);
    return out;
}

} // namespace

InterfaceType classifyInterface(std::string_view name, const std::filesystem::path& sysfsNet) {
    if (!plainName(name)) return InterfaceType::other;
    const auto dir = sysfsNet / std::string(name);
    std::error_code ec;
    if (!std::filesystem::exists(dir, ec)) return InterfaceType::other;
    const std::string type = readLine(dir / "type");
    if (type == std::to_string(ARPHRD_LOOPBACK)) return InterfaceType::loopback;
    const std::string dev = devType(dir);
    // Wi-Fi, bridge and modem devices can report the Ethernet type too, so these checks must come
    // before the wired one.
    if (dev == "wlan" || std::filesystem::exists(dir / "wireless", ec) || std::filesystem::exists(dir / "phy80211", ec))
        return InterfaceType::wifi;
    if (dev == "bridge" || std::filesystem::exists(dir / "bridge", ec)) return InterfaceType::bridge;
    if (dev == "wwan" || type == "519") return InterfaceType::cellular; // 519: ARPHRD_RAWIP of modems
    if (type == std::to_string(ARPHRD_ETHER)) return InterfaceType::wired;
    return InterfaceType::other;
}

std::vector<NetworkInterface> listInterfaces(const std::filesystem::path& sysfsNet) {
    std::vector<NetworkInterface> out;
    ifaddrs* list = nullptr;
    if (::getifaddrs(&list) != 0) return out;
    std::map<std::string, std::size_t> byName;
    for (ifaddrs* i = list; i; i = i->ifa_next) {
        // An interface without an address can be listed with a null ifa_addr.
        if (!i->ifa_name || !i->ifa_addr) continue;
        const int family = i->ifa_addr->sa_family;
        if (family != AF_INET && family != AF_INET6) continue;
        auto address =
            SocketAddress::fromSockaddr(i->ifa_addr, family == AF_INET ? sizeof(sockaddr_in) : sizeof(sockaddr_in6));
        if (!address) continue;
        auto [it, added] = byName.try_emplace(i->ifa_name, out.size());
        if (added) out.push_back(NetworkInterface{i->ifa_name, classifyInterface(i->ifa_name, sysfsNet), {}});
        out[it->second].addresses.push_back(*address);
    }
    ::freeifaddrs(list);
    return out;
}

std::optional<NetworkInterface> interfaceWithAddress(const SocketAddress& local,
                                                     const std::vector<NetworkInterface>& interfaces) {
    const SocketAddress wanted = unmapped(local);
    for (const auto& i : interfaces)
        for (const auto& a : i.addresses)
            if (sameAddress(a, wanted)) return i;
    return std::nullopt;
}

} // namespace tarn::net

/*
 * Decides whether a host, a list of interfaces or a whole connection counts as local. Host text
 * becomes either address bytes or a name, which is then judged by address range, by a /64 shared
 * with the device's own addresses, or by name suffix. For a connection, the interface holding the
 * local end must pass the path test before the remote host is looked at. Nothing is cached here:
 * interfaces and own addresses are passed in or read anew.
 */
#include "transport/lv_local_network.h"

#include <arpa/inet.h>

#include <algorithm>
#include <cstring>

namespace tarn::liveview {
namespace {

bool endsWith(std::string_view s, std::string_view suffix) {
    // The size test must come first: with a shorter s the subtraction would wrap and substr would
    // throw.
    return s.size() >= suffix.size() && s.substr(s.size() - suffix.size()) == suffix;
}

std::string lowercasedAscii(std::string_view s) {
    std::string out(s);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
}

} // namespace

bool lvIsPrivateIPv4(std::span<const std::uint8_t> a) {
    if (a.size() != 4) return false;
    // Loopback and link-local ranges count as well as the private ones. Masking with 0xF0 accepts
    // second bytes 16 to 31: 31 gives 16, but 32 stays 32 and fails.
    return a[0] == 10 || a[0] == 127 || (a[0] == 169 && a[1] == 254) || (a[0] == 172 && (a[1] & 0xF0) == 16) ||
           (a[0] == 192 && a[1] == 168);
}

bool lvIsLocalIPv6(std::span<const std::uint8_t> a) {
    if (a.size() != 16) return false;
    // The mask keeps the top two bits of the second byte, so febf:: matches (0xBF gives 0x80) and
    // fec0:: does not.
    if (a[0] == 0xFE && (a[1] & 0xC0) == 0x80) return true; // fe80::/10
    if ((a[0] & 0xFE) == 0xFC) return true;                 // fc00::/7
    const bool firstTenZero = std::all_of(a.begin(), a.begin() + 10, [](std::uint8_t b) { return b == 0; });
    if (firstTenZero && a[10] == 0 && a[11] == 0 && a[12] == 0 && a[13] == 0 && a[14] == 0 && a[15] == 1) return true;
    if (firstTenZero && a[10] == 0xFF && a[11] == 0xFF) return lvIsPrivateIPv4(a.subspan(12));
    return false;
}

bool lvIsOnLinkIPv6(std::span<const std::uint8_t> a, const std::vector<LvIPv6>& localAddresses) {
    // Only first bytes 0x20 to 0x3F pass, so 4001:: is refused whatever the local addresses are.
    if (a.size() != 16 || (a[0] & 0xE0) != 0x20) return false;
    return std::any_of(localAddresses.begin(), localAddresses.end(),
                       [&](const LvIPv6& local) { return std::equal(a.begin(), a.begin() + 8, local.begin()); });
}

bool lvIsLocalHost(const LvHost& host, const std::vector<LvIPv6>& localAddresses) {
    if (const auto* name = std::get_if<std::string>(&host)) {
        // Names are judged by suffix alone, without resolving them. The dot is part of the suffix,
        // so plain "local" fails.
        std::string lower = lowercasedAscii(*name);
        return endsWith(lower, ".local") || endsWith(lower, ".local.");
    }
    if (const auto* v4 = std::get_if<LvIPv4>(&host)) return lvIsPrivateIPv4(*v4);
    const auto& v6 = std::get<LvIPv6>(host);
    return lvIsLocalIPv6(v6) || lvIsOnLinkIPv6(v6, localAddresses);
}

bool lvPathIsLocal(const std::vector<LvPathInterface>& interfaces) {
    // Needed because all_of is true for an empty range.
    if (interfaces.empty()) return false;
    return std::all_of(interfaces.begin(), interfaces.end(), [](const LvPathInterface& i) {
        switch (i.type) {
        case LvInterfaceType::wifi:
        case LvInterfaceType::wired:
        case LvInterfaceType::loopback:
        case LvInterfaceType::bridge: return true;
        // Searching from position 0 matches only at the start: "bridge0" passes, "tun0" does not.
        case LvInterfaceType::other: return i.name.rfind("bridge", 0) == 0;
        case LvInterfaceType::cellular: return false;
        }
        return false;
    });
}

LvHost lvHostFromText(std::string_view text) {
    std::string s(text);
    // inet_pton takes no zone, so fe80::1%eth0 is cut to fe80::1. Requiring a colon leaves a
    // percent sign in other text alone.
    if (auto percent = s.find('%'); percent != std::string::npos && s.find(':') != std::string::npos) s.resize(percent);
    LvIPv4 v4{};
    if (::inet_pton(AF_INET, s.c_str(), v4.data()) == 1) return v4;
    LvIPv6 v6{};
    if (::inet_pton(AF_INET6, s.c_str(), v6.data()) == 1) return v6;
    // Returns the text as given, not the copy that may have been cut.
    return std::string(text);
}

LvInterfaceType lvInterfaceType(net::InterfaceType type) {
    switch (type) {
    case net::InterfaceType::loopback: return LvInterfaceType::loopback;
    case net::InterfaceType::wired: return LvInterfaceType::wired;
    case net::InterfaceType::wifi: return LvInterfaceType::wifi;
    case net::InterfaceType::bridge: return LvInterfaceType::bridge;
    case net::InterfaceType::cellular: return LvInterfaceType::cellular;
    case net::InterfaceType::other: return LvInterfaceType::other;
    }
    return LvInterfaceType::other;
}

namespace {

std::vector<LvIPv6> ownIPv6(const std::vector<net::NetworkInterface>& interfaces) {
    std::vector<LvIPv6> out;
    for (const auto& i : interfaces) {
        // Addresses on other interface types are left out, so sharing a /64 with a cellular
        // address does not make a remote host on-link.
        if (i.type != net::InterfaceType::wired && i.type != net::InterfaceType::wifi &&
            i.type != net::InterfaceType::bridge)
            continue;
        for (const auto& a : i.addresses) {
            if (a.family() != AF_INET6) continue;
            LvIPv6 bytes{};
            std::memcpy(bytes.data(), reinterpret_cast<const sockaddr_in6*>(&a.storage)->sin6_addr.s6_addr, 16);
            out.push_back(bytes);
        }
    }
    return out;
}

} // namespace

std::vector<LvIPv6> lvLocalIPv6Addresses() { return ownIPv6(net::listInterfaces()); }

bool lvEndpointsAreLocal(const net::SocketAddress& local, const net::SocketAddress& remote,
                         const std::vector<net::NetworkInterface>& interfaces, const std::vector<LvIPv6>& localIPv6) {
    auto via = net::interfaceWithAddress(local, interfaces);
    if (!via) return false;
    if (!lvPathIsLocal({LvPathInterface{lvInterfaceType(via->type), via->name}})) return false;
    return lvIsLocalHost(lvHostFromText(remote.host()), localIPv6);
}

bool lvConnectionIsLocal(const std::optional<net::SocketAddress>& local,
                         const std::optional<net::SocketAddress>& remote) {
    if (!local || !remote) return false;
    // One reading serves both the interface lookup and the own addresses, so the two cannot
    // disagree.
    auto interfaces = net::listInterfaces();
    return lvEndpointsAreLocal(*local, *remote, interfaces, ownIPv6(interfaces));
}

} // namespace tarn::liveview

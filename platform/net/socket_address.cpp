/*
 * Converts between numeric address text, raw sockaddr structures and the SocketAddress value that
 * sockets are opened with. An address is either fully built, with family and length set to match,
 * or not returned at all, so bad text, a short structure or a failed system call ends in nullopt.
 * The getters read the storage back according to its family.
 */
#include "net/socket_address.h"

#include <arpa/inet.h>
#include <net/if.h>
#include <netinet/in.h>

#include <cstring>

namespace tarn::net {

std::optional<SocketAddress> SocketAddress::parse(std::string_view host, std::uint16_t port) {
    // Brackets as in URLs are dropped: "[::1]" becomes "::1".
    if (host.size() >= 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
    std::string text(host);
    // inet_pton() stops at a NUL, so text with one inside would be judged by its first part alone.
    if (text.find('\0') != std::string::npos || text.size() > 128) return std::nullopt;
    SocketAddress out;
    auto* v4 = reinterpret_cast<sockaddr_in*>(&out.storage);
    if (::inet_pton(AF_INET, text.c_str(), &v4->sin_addr) == 1) {
        v4->sin_family = AF_INET;
        v4->sin_port = htons(port);
        out.length = sizeof(sockaddr_in);
        return out;
    }
    std::string zone;
    // inet_pton() does not accept a zone, so it is split off: "fe80::1%3" gives "fe80::1" and "3".
    if (auto percent = text.find('%'); percent != std::string::npos) {
        zone = text.substr(percent + 1);
        text.resize(percent);
    }
    auto* v6 = reinterpret_cast<sockaddr_in6*>(&out.storage);
    if (::inet_pton(AF_INET6, text.c_str(), &v6->sin6_addr) != 1) return std::nullopt;
    v6->sin6_family = AF_INET6;
    v6->sin6_port = htons(port);
    if (!zone.empty()) {
        unsigned index = ::if_nametoindex(zone.c_str());
        // An interface name is tried first, then a plain index. At most nine digits are taken, so
        // the value fits an unsigned and stoul() cannot throw.
        if (index == 0 && zone.find_first_not_of("0123456789") == std::string::npos && zone.size() < 10)
            index = static_cast<unsigned>(std::stoul(zone));
        if (index == 0) return std::nullopt;
        v6->sin6_scope_id = index;
    }
    out.length = sizeof(sockaddr_in6);
    return out;
}

// The length is checked before copying, so no byte beyond the caller's structure is read.
std::optional<SocketAddress> SocketAddress::fromSockaddr(const sockaddr* sa, socklen_t length) {
    if (!sa) return std::nullopt;
    SocketAddress out;
    if (sa->sa_family == AF_INET && length >= static_cast<socklen_t>(sizeof(sockaddr_in))) {
        std::memcpy(&out.storage, sa, sizeof(sockaddr_in));
        out.length = sizeof(sockaddr_in);
        return out;
    }
    if (sa->sa_family == AF_INET6 && length >= static_cast<socklen_t>(sizeof(sockaddr_in6))) {
        std::memcpy(&out.storage, sa, sizeof(sockaddr_in6));
        out.length = sizeof(sockaddr_in6);
        return out;
    }
    return std::nullopt;
}

std::optional<SocketAddress> SocketAddress::localOf(int fd) {
    sockaddr_storage ss{};
    socklen_t len = sizeof ss;
    if (::getsockname(fd, reinterpret_cast<sockaddr*>(&ss), &len) != 0) return std::nullopt;
    return fromSockaddr(reinterpret_cast<sockaddr*>(&ss), len);
}

std::optional<SocketAddress> SocketAddress::peerOf(int fd) {
    sockaddr_storage ss{};
    socklen_t len = sizeof ss;
    if (::getpeername(fd, reinterpret_cast<sockaddr*>(&ss), &len) != 0) return std::nullopt;
    return fromSockaddr(reinterpret_cast<sockaddr*>(&ss), len);
}

// A family other than IPv4 or IPv6 leaves the buffer zeroed and gives an empty string.
std::string SocketAddress::host() const {
    char buf[INET6_ADDRSTRLEN] = {};
    if (family() == AF_INET) {
        ::inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in*>(&storage)->sin_addr, buf, sizeof buf);
    } else if (family() == AF_INET6) {
        ::inet_ntop(AF_INET6, &reinterpret_cast<const sockaddr_in6*>(&storage)->sin6_addr, buf, sizeof buf);
    }
    return buf;
}

std::uint16_t SocketAddress::port() const {
    if (family() == AF_INET) return ntohs(reinterpret_cast<const sockaddr_in*>(&storage)->sin_port);
    if (family() == AF_INET6) return ntohs(reinterpret_cast<const sockaddr_in6*>(&storage)->sin6_port);
    return 0;
}

} // namespace tarn::net

#pragma once
// A numeric IPv4 or IPv6 socket address. Names are never looked up here:
// discovery hands over addresses, and a blocking lookup has no place on a
// network queue.
#include <sys/socket.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tarn::net {

struct SocketAddress {
    sockaddr_storage storage{};
    socklen_t length = 0;

    // An address literal (an IPv6 zone as "%eth0" or "%3" is kept) and a port.
    static std::optional<SocketAddress> parse(std::string_view host, std::uint16_t port);
    static std::optional<SocketAddress> fromSockaddr(const sockaddr* sa, socklen_t length);
    static std::optional<SocketAddress> localOf(int fd);
    static std::optional<SocketAddress> peerOf(int fd);

    int family() const { return storage.ss_family; }
    // The address in its usual text form, without zone or port.
    std::string host() const;
    std::uint16_t port() const;
    const sockaddr* sa() const { return reinterpret_cast<const sockaddr*>(&storage); }
};

} // namespace tarn::net

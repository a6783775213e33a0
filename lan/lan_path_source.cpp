// The system's path source: rtnetlink tells that links, addresses or routes
// changed; sysfs and getifaddrs tell what the interfaces are now.
// glibc's net/if.h before the kernel's headers, which then skip their copies.
#include <net/if.h>

#include <ifaddrs.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <netinet/in.h>
#include <poll.h>
#include <pthread.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <map>
#include <string>
#include <thread>

#include "core/logger.h"
#include "lan/lan_path_watcher.h"
#include "net/interfaces.h"

namespace tarn::lan {

namespace {

const Logger& pathSourceLog() {
    static const Logger log("cz.tarn.app", "lan");
    return log;
}

// Tells whether an address counts as connectivity: IPv4 does, while fe80::1 and ::1 do not.
// getifaddrs gives a null address for some interfaces and link-layer entries for others; both are
// refused here.
bool usableAddress(const sockaddr* a) {
    if (!a) return false;
    if (a->sa_family == AF_INET) return true;
    if (a->sa_family != AF_INET6) return false;
    const auto* in6 = reinterpret_cast<const sockaddr_in6*>(a);
    return !IN6_IS_ADDR_LINKLOCAL(&in6->sin6_addr) && !IN6_IS_ADDR_LOOPBACK(&in6->sin6_addr);
}

// Builds a fresh snapshot from the current interfaces. If getifaddrs fails, the result is the
// default path, which reads as no connection.
LanPath readPath() {
    LanPath path;
    ifaddrs* list = nullptr;
    if (::getifaddrs(&list) != 0) return path;
    // getifaddrs lists one entry per address, so an interface with IPv4 and IPv6 appears more than
    // once; the map folds these into one name.
    std::map<std::string, bool> usable;
    for (ifaddrs* i = list; i; i = i->ifa_next) {
        const unsigned flags = i->ifa_flags;
        if (!(flags & IFF_UP) || !(flags & IFF_RUNNING) || (flags & IFF_LOOPBACK)) continue;
        if (usableAddress(i->ifa_addr)) usable[i->ifa_name] = true;
    }
    ::freeifaddrs(list);
    for (const auto& [name, ok] : usable) {
        path.satisfied = true;
        switch (net::classifyInterface(name)) {
        case net::InterfaceType::wired: path.wired = true; break;
        case net::InterfaceType::wifi: path.wifi = true; break;
        case net::InterfaceType::cellular: path.cellular = true; break;
        default: break; // bridges and the rest count as some other interface
        }
    }
    return path;
}

class NetlinkPathSource final : public LanPathSource {
public:
    ~NetlinkPathSource() override { stop(); }

    void start(std::function<void(LanPath)> onPath) override {
        // A second start while the thread runs is ignored. After stop() the thread is no longer
        // joinable and a new start works.
        if (thread_.joinable()) return;
        wake_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
        sock_ = ::socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC | SOCK_NONBLOCK, NETLINK_ROUTE);
        if (sock_ >= 0) {
            sockaddr_nl addr{};
            addr.nl_family = AF_NETLINK;
            addr.nl_groups =
                RTMGRP_LINK | RTMGRP_IPV4_IFADDR | RTMGRP_IPV6_IFADDR | RTMGRP_IPV4_ROUTE | RTMGRP_IPV6_ROUTE;
            // The socket joins its groups before the thread's first readPath(), so a change during
            // that read is queued and leads to another one.
            if (::bind(sock_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
                pathSourceLog().log(LogLevel::Notice, "LAN: sledování rozhraní nelze spustit (rtnetlink)");
                ::close(sock_);
                // Without the socket the source still reports the path once, then waits only for
                // stop().
                sock_ = -1;
            }
        }
        thread_ = std::thread([this, onPath = std::move(onPath)] {
            pthread_setname_np(pthread_self(), "lan.path");
            run(onPath);
        });
    }

    // Wakes the poll through the eventfd, joins, and only then closes the descriptors, which the
    // thread uses until it ends. It must not be called from onPath, which runs on the thread being
    // joined.
    void stop() override {
        if (!thread_.joinable()) return;
        std::uint64_t one = 1;
        [[maybe_unused]] auto n = ::write(wake_, &one, sizeof one);
        thread_.join();
        if (sock_ >= 0) ::close(sock_);
        if (wake_ >= 0) ::close(wake_);
        sock_ = wake_ = -1;
    }

private:
    void run(const std::function<void(LanPath)>& onPath) {
        onPath(readPath());
        for (;;) {
            // The wake descriptor comes first, so with no socket a count of 1 leaves the socket
            // out; its revents then stays 0.
            pollfd fds[2] = {{wake_, POLLIN, 0}, {sock_, POLLIN, 0}};
            int n = ::poll(fds, sock_ >= 0 ? 2 : 1, -1);
            if (n < 0) continue;
            // Stop is checked before the socket, so no further report is made once it is seen.
            if (fds[0].revents) return;
            if (!(fds[1].revents & POLLIN)) continue;
            char buffer[8192];
            bool any = false;
            // Drains what is queued before reading the path once: a burst of five messages gives
            // one report. Message contents are ignored, as readPath() takes the whole state anew.
            // The socket is non-blocking, so an empty queue ends the loop.
            for (;;) {
                ssize_t got = ::recv(sock_, buffer, sizeof buffer, 0);
                if (got > 0) {
                    any = true;
                    continue;
                }
                // An overrun lost messages: read the state anyway.
                if (got < 0 && errno == ENOBUFS) any = true;
                if (got < 0 && errno == EINTR) continue;
                break;
            }
            if (any) onPath(readPath());
        }
    }

    int sock_ = -1;
    int wake_ = -1;
    std::thread thread_;
};

} // namespace

std::unique_ptr<LanPathSource> makeSystemPathSource() { return std::make_unique<NetlinkPathSource>(); }

} // namespace tarn::lan

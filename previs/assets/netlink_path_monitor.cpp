/*
 * Watches the network interfaces on a worker thread and passes their state to a handler on the
 * main queue. start() opens a stop eventfd and a netlink socket, then launches run(), which
 * reports once and afterwards sleeps in poll. Netlink messages are not parsed: they only trigger a
 * fresh scan by currentPath(), reported when it differs from the last one. The destructor signals
 * the eventfd and joins the thread.
 */
#include <ifaddrs.h>
#include <linux/rtnetlink.h>
#include <net/if.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>

#include "assets/path_monitor.h"
#include "core/app_paths.h"
#include "core/scheduler.h"

namespace tarn::previs {

namespace {

InterfaceType typeOf(const std::string& name) {
    std::error_code ec;
    // Tested before the name prefixes, since a wireless interface may also be called "en...". An
    // error from exists counts as no.
    if (std::filesystem::exists("/sys/class/net/" + name + "/wireless", ec)) return InterfaceType::Wifi;
    if (name.rfind("ww", 0) == 0 || name.rfind("rmnet", 0) == 0) return InterfaceType::Cellular;
    if (name.rfind("en", 0) == 0 || name.rfind("eth", 0) == 0) return InterfaceType::Wired;
    return InterfaceType::Other;
}

// Usable: an interface that is up and running, not loopback, with an IPv4
// address or a non-link-local IPv6 address.
std::pair<bool, std::vector<InterfaceType>> currentPath() {
    std::vector<std::string> names;
    ifaddrs* list = nullptr;
    if (::getifaddrs(&list) == 0) {
        for (ifaddrs* a = list; a; a = a->ifa_next) {
            if (!a->ifa_addr || !a->ifa_name) continue;
            const unsigned flags = a->ifa_flags;
            if (!(flags & IFF_UP) || !(flags & IFF_RUNNING) || (flags & IFF_LOOPBACK)) continue;
            const int family = a->ifa_addr->sa_family;
            if (family == AF_INET6) {
                const auto* in6 = reinterpret_cast<const sockaddr_in6*>(a->ifa_addr);
                if (IN6_IS_ADDR_LINKLOCAL(&in6->sin6_addr)) continue;
            } else if (family != AF_INET) {
                continue;
            }
            // getifaddrs gives one entry per address, so an interface with both IPv4 and IPv6
            // would otherwise be listed twice.
            if (std::find(names.begin(), names.end(), a->ifa_name) == names.end()) names.emplace_back(a->ifa_name);
        }
        ::freeifaddrs(list);
    }
    std::vector<InterfaceType> types;
    for (const auto& n : names) types.push_back(typeOf(n));
    return {!types.empty(), types};
}

class NetlinkPathMonitor final : public PathMonitor {
public:
    ~NetlinkPathMonitor() override {
        if (thread_.joinable()) {
            const std::uint64_t one = 1;
            // Makes the eventfd readable, which wakes the poll in run(); without it the join could
            // wait forever.
            [[maybe_unused]] auto n = ::write(stop_.get(), &one, sizeof one);
            thread_.join();
        }
    }

    void start(Handler handler) override {
        // A second call is ignored and its handler dropped, even if run() has already returned,
        // because the thread stays joinable until joined.
        if (thread_.joinable()) return;
        stop_.reset(::eventfd(0, EFD_CLOEXEC));
        socket_.reset(::socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC | SOCK_NONBLOCK, NETLINK_ROUTE));
        if (socket_) {
            sockaddr_nl addr{};
            addr.nl_family = AF_NETLINK;
            addr.nl_groups = RTMGRP_LINK | RTMGRP_IPV4_IFADDR | RTMGRP_IPV6_IFADDR;
            // Bound before the thread takes its first scan, so a change in between waits in the
            // socket instead of being missed. On failure run() reports once and ends.
            if (::bind(socket_.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) socket_.reset();
        }
        auto shared = std::make_shared<Handler>(std::move(handler));
        thread_ = std::thread([this, shared] { run(shared); });
    }

private:
    void run(const std::shared_ptr<Handler>& handler) {
        auto report = [&](const std::pair<bool, std::vector<InterfaceType>>& path) {
            // The queued call shares ownership of the handler, so the handler still exists if the
            // monitor is destroyed first.
            onMain([handler, path] { (*handler)(path.first, path.second); });
        };
        auto last = currentPath();
        report(last);
        if (!socket_ || !stop_) return;
        char buf[8192];
        for (;;) {
            pollfd fds[2] = {{stop_.get(), POLLIN, 0}, {socket_.get(), POLLIN, 0}};
            if (::poll(fds, 2, -1) < 0) {
                if (errno == EINTR) continue;
                return;
            }
            if (fds[0].revents) return;
            // Drains what is queued so that a burst costs one scan; the socket is non-blocking, so
            // recv fails and ends the loop once it is empty.
            while (::recv(socket_.get(), buf, sizeof buf, 0) > 0) {}
            auto now = currentPath();
            if (now != last) {
                last = now;
                report(now);
            }
        }
    }

    FileDescriptor stop_;
    FileDescriptor socket_;
    std::thread thread_; // last: joined before the descriptors close
};

} // namespace

std::unique_ptr<PathMonitor> makeNetlinkPathMonitor() { return std::make_unique<NetlinkPathMonitor>(); }

} // namespace tarn::previs

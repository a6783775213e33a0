/*
 * Looks for cameras on the local network by trying to connect to the SSH and PTP ports of its
 * addresses. localNetwork() picks this machine's address and its first three numbers, scan()
 * shares the addresses below that prefix among worker threads, and probeHost() keeps hosts with at
 * least one open port and looks up their names. Results are sorted only after the workers have
 * ended. The options can replace the interface list, the ports and the name lookup; no state is
 * kept between scans.
 */
#include "camlink/sony_discovery.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <mutex>
#include <thread>

#include "core/utf.h"
#include "transport/lv_identifiers.h"

namespace tarn::liveview {

// A host without a name does not count as Sony, though it stays in the results; the answer only
// affects the sorting.
bool SonyDiscoveredHost::looksLikeSony() const { return name && lvLowercased(*name).find("sony") != std::string::npos; }

namespace {

// Wired, wireless and bridged interfaces (Linux names them en*, eth*, wl*, br*).
bool sonyDiscoveryUsableName(const std::string& name) {
    // Prefixes, so "enp3s0" and "wlan0" pass, while "lo", "tun0" and "docker0" do not.
    for (const char* p : {"en", "eth", "wl", "bridge", "br"})
        if (name.starts_with(p)) return true;
    return false;
}

std::vector<std::string> sonyDiscoverySplit(const std::string& text) {
    std::vector<std::string> parts;
    std::string piece;
    for (char c : text) {
        if (c == '.') {
            // Empty pieces are dropped, so "10..0.1" gives three parts and fails the check for
            // four in localNetwork().
            if (!piece.empty()) parts.push_back(piece);
            piece.clear();
        } else {
            piece += c;
        }
    }
    if (!piece.empty()) parts.push_back(piece);
    return parts;
}

// "192.168.1.9" before "192.168.1.10": numbers by value.
bool sonyDiscoveryHostLess(const std::string& a, const std::string& b) {
    auto pa = sonyDiscoverySplit(a);
    auto pb = sonyDiscoverySplit(b);
    for (std::size_t i = 0; i < std::min(pa.size(), pb.size()); ++i) {
        if (pa[i] == pb[i]) continue;
        bool numeric = !pa[i].empty() && !pb[i].empty() && pa[i].find_first_not_of("0123456789") == std::string::npos &&
                       pb[i].find_first_not_of("0123456789") == std::string::npos;
        // Without leading zeros a number with fewer digits is the smaller one, so 9 comes before
        // 10. With equal lengths the text order below is also the order by value, and nothing has
        // to be converted or can overflow.
        if (numeric && pa[i].size() != pb[i].size()) return pa[i].size() < pb[i].size();
        return pa[i] < pb[i];
    }
    return pa.size() < pb.size();
}

} // namespace

std::vector<SonyInterfaceAddress> SonyDiscovery::systemInterfaces() {
    std::vector<SonyInterfaceAddress> out;
    ifaddrs* list = nullptr;
    if (::getifaddrs(&list) != 0) return out;
    for (ifaddrs* i = list; i; i = i->ifa_next) {
        // An interface without an address has a null ifa_addr, so that test must come first. Only
        // IPv4 is used.
        if (!i->ifa_addr || i->ifa_addr->sa_family != AF_INET || !i->ifa_name) continue;
        char text[1025];
        // NI_NUMERICHOST formats the address without asking a name server.
        if (::getnameinfo(i->ifa_addr, sizeof(sockaddr_in), text, sizeof text, nullptr, 0, NI_NUMERICHOST) != 0)
            continue;
        out.push_back({i->ifa_name, text});
    }
    ::freeifaddrs(list);
    return out;
}

std::optional<std::pair<std::string, std::string>> SonyDiscovery::localNetwork(const SonyDiscoveryOptions& options) {
    auto interfaces = options.interfaces ? options.interfaces() : systemInterfaces();
    std::optional<std::pair<std::string, std::string>> found;
    for (const auto& i : interfaces) {
        if (!sonyDiscoveryUsableName(i.interfaceName)) continue;
        // Link-local addresses are self-assigned when no address was handed out, so they are
        // passed over.
        if (i.address.starts_with("169.254")) continue;
        // The name check above already drops "lo", so a test on loopback must also supply an
        // interface with a usable name.
        if (i.address.starts_with("127.") && !options.allowLoopbackForTests) continue;
        auto parts = sonyDiscoverySplit(i.address);
        if (parts.size() != 4) continue;
        std::pair<std::string, std::string> net{i.address, parts[0] + "." + parts[1] + "." + parts[2]};
        // The first usable interface wins, unless "en0" comes later and replaces it.
        if (!found || i.interfaceName == "en0") found = net;
    }
    return found;
}

std::optional<std::string> SonyDiscovery::localPrefix(const SonyDiscoveryOptions& options) {
    auto net = localNetwork(options);
    if (!net) return std::nullopt;
    return net->second;
}

namespace {

// Both ports of one host at once: a non-blocking connect each, one poll.
std::pair<SonyPortState, SonyPortState> sonyDiscoveryProbeTwo(const std::string& host, std::uint16_t a, std::uint16_t b,
                                                              double timeoutSeconds) {
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    // Takes numeric IPv4 addresses only; a host name is not resolved and counts as no answer on
    // both ports.
    if (::inet_pton(AF_INET, host.c_str(), &addr.sin_addr) != 1)
        return {SonyPortState::noAnswer, SonyPortState::noAnswer};
    SonyPortState states[2] = {SonyPortState::noAnswer, SonyPortState::noAnswer};
    pollfd fds[2];
    bool pending[2] = {false, false};
    std::uint16_t ports[2] = {a, b};
    for (int i = 0; i < 2; ++i) {
        // Descriptor -1 marks an unused slot: poll() ignores it and the closing loop skips it.
        fds[i] = {-1, POLLOUT, 0};
        if (ports[i] == 0) continue;
        int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        if (fd < 0) continue;
        fds[i].fd = fd;
        addr.sin_port = htons(ports[i]);
        // A connect may finish at once, for example on loopback; then there is nothing to wait
        // for.
        if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0) {
            states[i] = SonyPortState::open;
        } else if (errno == EINPROGRESS) {
            pending[i] = true;
        } else {
            states[i] = errno == ECONNREFUSED ? SonyPortState::refused : SonyPortState::noAnswer;
        }
    }
    auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(timeoutSeconds);
    while (pending[0] || pending[1]) {
        // Worked out anew on each pass, so an interrupted poll or an answer from one port does not
        // lengthen the total wait. Less than a whole millisecond counts as over.
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) break;
        // A port that has answered is replaced by -1; left in, it would be reported ready again
        // each time and the loop would spin.
        pollfd waiting[2] = {{pending[0] ? fds[0].fd : -1, POLLOUT, 0}, {pending[1] ? fds[1].fd : -1, POLLOUT, 0}};
        int n = ::poll(waiting, 2, static_cast<int>(left.count()));
        if (n < 0 && errno == EINTR) continue;
        // Ports still pending here keep their initial state, noAnswer.
        if (n <= 0) break;
        for (int i = 0; i < 2; ++i) {
            if (!pending[i] || !waiting[i].revents) continue;
            // Readiness only says that the connect has ended; SO_ERROR tells whether it succeeded
            // or was refused.
            int err = 0;
            socklen_t len = sizeof err;
            ::getsockopt(fds[i].fd, SOL_SOCKET, SO_ERROR, &err, &len);
            states[i] = err == 0              ? SonyPortState::open
                        : err == ECONNREFUSED ? SonyPortState::refused
                                              : SonyPortState::noAnswer;
            pending[i] = false;
        }
    }
    // Nothing is sent: an open port is closed again at once.
    for (auto& f : fds)
        if (f.fd >= 0) ::close(f.fd);
    return {states[0], states[1]};
}

} // namespace

SonyPortState SonyDiscovery::probe(const std::string& host, std::uint16_t port, double timeoutSeconds) {
    // Port 0 tells the helper to skip a slot, as the second argument does here, so a requested
    // port 0 is replaced by 1 and still gets a real probe.
    return sonyDiscoveryProbeTwo(host, port == 0 ? 1 : port, 0, timeoutSeconds).first;
}

std::optional<std::string> SonyDiscovery::reverseName(const std::string& address) {
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    if (::inet_pton(AF_INET, address.c_str(), &addr.sin_addr) != 1) return std::nullopt;
    char name[1025];
    // NI_NAMEREQD makes an address without a name fail; otherwise its digits would come back as if
    // they were a name.
    if (::getnameinfo(reinterpret_cast<sockaddr*>(&addr), sizeof addr, name, sizeof name, nullptr, 0, NI_NAMEREQD) != 0)
        return std::nullopt;
    return utf16ToUtf8(utf8ToUtf16(name)); // repaired if the resolver gave bad bytes
}

std::optional<SonyDiscoveredHost> SonyDiscovery::probeHost(const std::string& host, double timeoutSeconds,
                                                           const SonyDiscoveryOptions& options) {
    auto [ssh, ptp] = sonyDiscoveryProbeTwo(host, options.sshPort, options.ptpPort, timeoutSeconds);
    // Checked before the name lookup, so silent addresses cost no lookup. A host that refuses both
    // ports is left out although it exists. The time-out covers the connects, not the lookup.
    if (ssh != SonyPortState::open && ptp != SonyPortState::open) return std::nullopt;
    auto name = options.reverseName ? options.reverseName(host) : reverseName(host);
    return SonyDiscoveredHost{host, ssh == SonyPortState::open, ptp == SonyPortState::open, name};
}

std::vector<SonyDiscoveredHost> SonyDiscovery::scan(double timeoutSeconds, const SonyDiscoveryOptions& options) {
    auto net = localNetwork(options);
    if (!net) return {};
    std::vector<std::string> candidates;
    // Leaves out .0 and .255, usually the network and broadcast addresses, and below also this
    // machine's own.
    for (int n = 1; n <= 254; ++n) {
        auto host = net->second + "." + std::to_string(n);
        if (host != net->first) candidates.push_back(host);
    }
    std::mutex lock;
    std::vector<SonyDiscoveredHost> found;
    std::atomic<std::size_t> next{0};
    std::vector<std::thread> workers;
    // At least one worker and no more than there are addresses, whatever the option says. With a
    // window of 32 and a time-out of 1 s, 253 silent addresses take about 8 s.
    int window = std::max(1, std::min<int>(options.window, static_cast<int>(candidates.size())));
    workers.reserve(static_cast<std::size_t>(window));
    for (int w = 0; w < window; ++w) {
        workers.emplace_back([&] {
            // The shared counter hands each index to one worker, so no address is probed twice and
            // a slow host holds up only its own worker.
            for (std::size_t i = next++; i < candidates.size(); i = next++) {
                // Runs outside the lock, so probes overlap. A replacement name lookup in the
                // options is therefore called from several threads at once and must allow that.
                if (auto h = probeHost(candidates[i], timeoutSeconds, options)) {
                    std::lock_guard l(lock);
                    found.push_back(std::move(*h));
                }
            }
        });
    }
    // The workers use this function's locals by reference, so all must end before the unlocked
    // sort and before the return.
    for (auto& t : workers) t.join();
    // Hosts arrive in whatever order they answer. Sorting puts names containing "sony" first and
    // orders each group by address, so the same hosts give the same list.
    std::stable_sort(found.begin(), found.end(), [](const SonyDiscoveredHost& a, const SonyDiscoveredHost& b) {
        if (a.looksLikeSony() != b.looksLikeSony()) return a.looksLikeSony();
        return sonyDiscoveryHostLess(a.host, b.host);
    });
    return found;
}

} // namespace tarn::liveview

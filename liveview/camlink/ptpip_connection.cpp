/*
 * Carries PTP/IP packets over TCP with calls that block, yet can be ended from another thread. The
 * socket is non-blocking, and waits go through poll on both the socket and an eventfd that close()
 * makes readable. Opening runs under ptpWithTimeout, whose timer thread calls close() when time is
 * up. Closing is final: the cancelled flag is never reset, so a closed stream cannot be opened
 * again. On top, receive() alternates between the framer and the stream until a whole packet is
 * there.
 */
#include "camlink/ptpip_connection.h"

#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <thread>

#include "core/system_error_text.h"

namespace tarn::liveview {

// An unlisted reason gets a general phrase; describe() prints the number beside it, so the code
// itself is not lost.
std::string ptpipInitFailReason(std::uint32_t reason) {
    switch (reason) {
    case 1: return "odmítnuto (zařízení není spárované nebo ho kameraman nepovolil)";
    case 2: return "kamera je obsazená jiným spojením";
    case 3: return "nespecifikovaný důvod";
    default: return "neznámý kód";
    }
}

std::string PTPIPError::describe() const {
    switch (kind) {
    case Kind::timeout: return "Vypršel čas: " + text;
    case Kind::network: return "Chyba sítě: " + text;
    case Kind::protocolViolation: return "Neočekávaná odpověď kamery: " + text;
    case Kind::initFailed:
        return "Kamera spojení odmítla (Init Fail, důvod " + std::to_string(reason) + ": " +
               ptpipInitFailReason(reason) + ")";
    case Kind::framer: return "Poškozená data: " + framer.describe();
    case Kind::closed: return "Kamera spojení ukončila";
    case Kind::stream: return text;
    }
    return text;
}

// The operation runs on the calling thread and only the timer gets a new one. Once the timer has
// fired, the result is the time-out, even if the operation still managed to succeed, because
// onTimeout has already closed what it used. Zero or negative seconds put the deadline at the
// present moment.
PTPIPVoid ptpWithTimeout(double seconds, const std::string& label, const std::function<void()>& onTimeout,
                         const std::function<PTPIPVoid()>& operation) {
    std::mutex m;
    std::condition_variable cv;
    bool done = false;
    bool fired = false;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                                                           std::chrono::duration<double>(seconds > 0 ? seconds : 0));
    std::thread timer([&] {
        std::unique_lock lock(m);
        // With a predicate, wait_until returns the state of done at the deadline, so an operation
        // that finished just then is not timed out, and a spurious wake-up only waits on.
        if (!cv.wait_until(lock, deadline, [&] { return done; })) {
            fired = true;
            // Released first, so the caller can set done while onTimeout is still running.
            lock.unlock();
            // The operation does not react to anything else: closing what it waits on ends it.
            onTimeout();
        }
    });
    auto result = operation();
    {
        std::lock_guard lock(m);
        done = true;
    }
    cv.notify_one();
    // The join makes fired readable without the lock and guarantees that onTimeout is over before
    // the locals it shares go away.
    timer.join();
    if (fired) return unexpected(PTPIPError::timeout(label));
    return result;
}

namespace {

// The stream's errors reach the screen: a Czech phrase, never strerror's English.
std::string ptpipErrnoText(int e) { return systemErrorText(e); }

} // namespace

PTPIPNetworkStream::PTPIPNetworkStream(std::string host, std::uint16_t port)
    : host_(std::move(host)),
      port_(port == 0 ? kDefaultPort : port),
      endpointDescription_(host_ + ":" + std::to_string(port)) {
    // Nothing reads this counter, so after close() it stays readable and each later wait ends at
    // once too.
    closeFd_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
}

PTPIPNetworkStream::~PTPIPNetworkStream() {
    if (fd_ >= 0) ::close(fd_);
    if (closeFd_ >= 0) ::close(closeFd_);
}

// True means the socket has something to report, an error or hang-up included, which the caller's
// next system call then brings out. A close wins over a ready socket. False also covers an elapsed
// timeoutMs and a failed poll.
bool PTPIPNetworkStream::waitFor(short events, int timeoutMs) {
    pollfd fds[2] = {{fd_, events, 0}, {closeFd_, POLLIN, 0}};
    for (;;) {
        int n = ::poll(fds, 2, timeoutMs);
        if (n < 0 && errno == EINTR) continue;
        return n > 0 && !(fds[1].revents & POLLIN);
    }
}

// Tries the resolved addresses in turn, giving each up to kConnectSeconds, while timeoutSeconds
// limits the whole. If the first address stays silent for 5 s, the second is tried, provided the
// overall limit has not closed the stream by then.
PTPIPVoid PTPIPNetworkStream::open(double timeoutSeconds) {
    auto connect = [&]() -> PTPIPVoid {
        addrinfo hints{};
        hints.ai_family = AF_UNSPEC;
        hints.ai_socktype = SOCK_STREAM;
        addrinfo* found = nullptr;
        std::string service = std::to_string(port_);
        int rc = ::getaddrinfo(host_.c_str(), service.c_str(), &hints, &found);
        if (rc != 0 || !found) return unexpected(PTPIPError::network("adresa zařízení nejde použít"));
        // Stands as the reason when no address even yields a socket; later attempts overwrite it.
        std::string failure = ptpipErrnoText(ECONNREFUSED);
        for (addrinfo* ai = found; ai; ai = ai->ai_next) {
            int fd = ::socket(ai->ai_family, ai->ai_socktype | SOCK_CLOEXEC | SOCK_NONBLOCK, ai->ai_protocol);
            if (fd < 0) continue;
            int one = 1;
            ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
            {
                // The check and the publishing of fd_ share one lock. Thus close() either finds
                // the descriptor and shuts it down, or has set cancelled_ before and the attempt
                // stops here.
                std::lock_guard lock(lock_);
                if (cancelled_) {
                    ::close(fd);
                    break;
                }
                fd_ = fd;
            }
            bool ok = ::connect(fd, ai->ai_addr, ai->ai_addrlen) == 0;
            if (!ok && errno == EINPROGRESS) {
                if (waitFor(POLLOUT, static_cast<int>(kConnectSeconds * 1000))) {
                    // Writable only means that the attempt has ended; SO_ERROR tells whether it
                    // connected.
                    int err = 0;
                    socklen_t len = sizeof err;
                    ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len);
                    ok = err == 0;
                    if (err) failure = ptpipErrnoText(err);
                } else {
                    failure = ptpipErrnoText(ETIMEDOUT);
                }
            } else if (!ok) {
                failure = ptpipErrnoText(errno);
            }
            if (ok) {
                ::freeaddrinfo(found);
                return {};
            }
            // Closing and clearing happen under the lock, so close() cannot call shutdown on a
            // number that is already released.
            std::lock_guard lock(lock_);
            ::close(fd);
            fd_ = -1;
        }
        ::freeaddrinfo(found);
        {
            // A cancelled attempt also leaves a failure text behind, so the flag is asked first.
            // When the timer did the closing, ptpWithTimeout turns this into its time-out.
            std::lock_guard lock(lock_);
            if (cancelled_) return unexpected(PTPIPError::closed());
        }
        return unexpected(PTPIPError::network(failure));
    };
    return ptpWithTimeout(
        timeoutSeconds, "připojení k " + endpointDescription_, [this] { close(); }, connect);
}

// send may take only part of the bytes, so `at` advances until all are out. MSG_NOSIGNAL makes a
// broken connection an error here instead of a SIGPIPE that would end the process.
PTPIPVoid PTPIPNetworkStream::write(std::span<const std::uint8_t> bytes) {
    std::size_t at = 0;
    while (at < bytes.size()) {
        ssize_t n = ::send(fd_, bytes.data() + at, bytes.size() - at, MSG_NOSIGNAL);
        if (n > 0) {
            at += static_cast<std::size_t>(n);
            continue;
        }
        if (n < 0 && (errno == EAGAIN || errno == EINTR)) {
            if (!waitFor(POLLOUT, -1)) return unexpected(PTPIPError::closed());
            continue;
        }
        return unexpected(PTPIPError::network(ptpipErrnoText(errno)));
    }
    return {};
}

// The end of the stream is remembered in finished_, so later reads fail without touching the
// socket. The large buffer is allocated on the first read and kept; the caller gets a copy of just
// the bytes received.
PTPIPResult<PTPBytes> PTPIPNetworkStream::read() {
    {
        std::lock_guard lock(lock_);
        if (finished_ || cancelled_ || fd_ < 0) return unexpected(PTPIPError::closed());
    }
    if (readBuffer_.empty()) readBuffer_.resize(kReadLimit);
    for (;;) {
        // Called without the lock, since close() needs it to interrupt a waiting reader.
        ssize_t n = ::recv(fd_, readBuffer_.data(), readBuffer_.size(), 0);
        if (n > 0) return PTPBytes(readBuffer_.begin(), readBuffer_.begin() + n);
        if (n == 0) {
            std::lock_guard lock(lock_);
            finished_ = true;
            return unexpected(PTPIPError::closed());
        }
        if (errno == EAGAIN || errno == EINTR) {
            if (!waitFor(POLLIN, -1)) return unexpected(PTPIPError::closed());
            continue;
        }
        return unexpected(PTPIPError::network(ptpipErrnoText(errno)));
    }
}

// Works before open() as well: with no socket yet, the flag and the eventfd remain, and a later
// open() gives up before connecting.
void PTPIPNetworkStream::close() {
    std::lock_guard lock(lock_);
    cancelled_ = true;
    std::uint64_t one = 1;
    if (closeFd_ >= 0) (void)!::write(closeFd_, &one, sizeof one);
    // The descriptor stays until destruction so a read in progress never sees a reused number.
    if (fd_ >= 0) ::shutdown(fd_, SHUT_RDWR);
}

PTPIPConnection::PTPIPConnection(const std::string& host, std::uint16_t port)
    : stream_(std::make_unique<PTPIPNetworkStream>(host, port)) {}

PTPIPVoid PTPIPConnection::send(const PTPIPPacket& packet) { return stream_->write(packet.encode()); }

// The framer is asked before the stream because one chunk may hold several packets; reading first
// could block while a complete one is waiting. After a framer decode error the next call goes on
// with the following packet, whereas an invalid length stays in the buffer.
PTPIPResult<PTPIPPacket> PTPIPConnection::receive(std::uint32_t maxLength) {
    for (;;) {
        // Packets a camera keeps sending (empty Data packets without end) never outlast a time-out.
        if (closed_) return unexpected(PTPIPError::closed());
        auto next = framer_.nextPacket(maxLength);
        if (!next) return unexpected(PTPIPError::framerError(next.error()));
        if (next->has_value()) return std::move(**next);
        auto chunk = stream_->read();
        if (!chunk) return unexpected(chunk.error());
        framer_.append(*chunk);
    }
}

} // namespace tarn::liveview

/*
 * Plays the camera's end of PTP/IP on a loopback port. One thread accepts connections and starts a
 * serve thread for each; the first packet on a connection decides whether it becomes the command
 * or the event connection. Operations go through onOperation, whose SimReply steers what is sent
 * back, while requests, event packets, sockets and threads are collected under lock_. To stop,
 * stopFd_ is written once and never read, so it stays readable and wakes each poll that watches
 * it.
 */
#include "camlink/ptpip_simulator_test_support.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

#include "camlink/ptpip_session.h"

namespace tarn::liveview::testing {

using namespace ptpip;

namespace {

bool simSendAll(int fd, const PTPBytes& bytes) {
    std::size_t at = 0;
    while (at < bytes.size()) {
        // send may take only part of the bytes, so the rest is sent in the next round.
        // MSG_NOSIGNAL turns a closed peer into an error return instead of a SIGPIPE that would by
        // default end the test process.
        ssize_t n = ::send(fd, bytes.data() + at, bytes.size() - at, MSG_NOSIGNAL);
        if (n <= 0) {
            if (n < 0 && errno == EINTR) continue;
            return false;
        }
        at += static_cast<std::size_t>(n);
    }
    return true;
}

bool simSend(int fd, const PTPIPPacket& p) { return simSendAll(fd, p.encode()); }

// Packets of one accepted connection, until it or the simulator ends.
struct SimReader {
    int fd;
    int stopFd;
    PTPIPFramer framer;
    std::optional<PTPIPPacket> next() {
        for (;;) {
            // Buffered packets go first, as one recv can bring several. An error from the framer
            // ends the connection; an empty optional only means that more bytes are needed.
            auto p = framer.nextPacket();
            if (!p) return std::nullopt;
            if (p->has_value()) return std::move(**p);
            pollfd fds[2] = {{fd, POLLIN, 0}, {stopFd, POLLIN, 0}};
            if (::poll(fds, 2, -1) < 0 && errno == EINTR) continue;
            if (fds[1].revents) return std::nullopt;
            std::uint8_t buf[65536];
            ssize_t n = ::recv(fd, buf, sizeof buf, 0);
            if (n <= 0) return std::nullopt;
            framer.append(std::span<const std::uint8_t>(buf, static_cast<std::size_t>(n)));
        }
    }
};

} // namespace

PTPIPCameraSimulator::PTPIPCameraSimulator() {
    listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    int one = 1;
    ::setsockopt(listener_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    if (::bind(listener_, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 && ::listen(listener_, 16) == 0 &&
        ::getsockname(listener_, reinterpret_cast<sockaddr*>(&a), &len) == 0)
        port_ = ntohs(a.sin_port);
    stopFd_ = ::eventfd(0, EFD_CLOEXEC);
    acceptThread_ = std::thread([this] {
        for (;;) {
            pollfd fds[2] = {{listener_, POLLIN, 0}, {stopFd_, POLLIN, 0}};
            if (::poll(fds, 2, -1) < 0) continue;
            if (fds[1].revents) return;
            int fd = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
            if (fd < 0) continue;
            int on = 1;
            ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
            std::lock_guard lock(lock_);
            fds_.push_back(fd);
            threads_.emplace_back([this, fd] { serve(fd); });
        }
    });
}

PTPIPCameraSimulator::~PTPIPCameraSimulator() {
    std::uint64_t one = 1;
    (void)!::write(stopFd_, &one, sizeof one);
    // With the accept thread gone, no socket or thread can be added any more, so the two lists are
    // complete for the steps below.
    acceptThread_.join();
    // Also wakes a serve thread stuck in send, which does not watch stopFd_.
    dropConnections();
    std::vector<std::thread> threads;
    {
        std::lock_guard lock(lock_);
        // Moved out so that the joins run without lock_, which serve takes to record packets;
        // joining with it held could deadlock. The sockets are closed only after the joins, so no
        // thread uses a descriptor that has been closed and reused.
        threads.swap(threads_);
    }
    for (auto& t : threads) t.join();
    for (int fd : fds_) ::close(fd);
    ::close(listener_);
    ::close(stopFd_);
}

void PTPIPCameraSimulator::dropConnections() {
    std::lock_guard lock(lock_);
    // shutdown, not close: the descriptors stay valid for the threads still using them, and the
    // destructor closes them.
    for (int fd : fds_) ::shutdown(fd, SHUT_RDWR);
}

std::vector<OperationRequest> PTPIPCameraSimulator::requests() const {
    std::lock_guard lock(lock_);
    return requests_;
}

std::vector<PTPIPPacket> PTPIPCameraSimulator::eventConnectionPackets() const {
    std::lock_guard lock(lock_);
    return eventPackets_;
}

void PTPIPCameraSimulator::serve(int fd) {
    SimReader in{fd, stopFd_, {}};
    auto first = in.next();
    if (!first) return;
    if (first->as<InitCommandRequest>()) {
        ++commandConnections_;
        if (silentCommandAck) {
            // Reads on without answering, which keeps the connection open until the client gives
            // up or the simulator stops.
            while (in.next()) {}
            return;
        }
        if (!simSend(fd, commandAnswer.value_or(PTPIPPacket(InitCommandAck{1, cameraGUID, cameraName, 0x00010000}))))
            return;
        while (auto p = in.next()) {
            const auto* request = p->as<OperationRequest>();
            if (!request) continue;
            std::optional<PTPBytes> dataOut;
            if (request->phase == PTPIPDataPhase::dataOut) {
                PTPBytes collected;
                while (auto d = in.next()) {
                    if (const auto* part = d->as<Data>())
                        collected.insert(collected.end(), part->payload.begin(), part->payload.end());
                    if (const auto* end = d->as<EndData>()) {
                        collected.insert(collected.end(), end->payload.begin(), end->payload.end());
                        break;
                    }
                }
                dataOut = std::move(collected);
            }
            {
                // Recorded before the answer is sent, so a client that has its answer finds the
                // request in requests(). The lock is released before the handler runs.
                std::lock_guard lock(lock_);
                requests_.push_back(*request);
            }
            SimReply reply = onOperation(*request, dataOut);
            bool ok = true;
            for (const auto& extra : reply.before) ok = ok && simSend(fd, extra);
            // The packets in reply.before have gone out by now, also for a silent reply.
            if (reply.silent) continue;
            std::uint32_t id = request->transactionID;
            if (reply.endlessEmptyData) {
                ok = ok && simSend(fd, StartData{id, PTPIPSession::kUnannouncedLength});
                // Sent in runs, as fast as the other end takes them.
                PTPBytes run;
                // Encoded once and repeated: at 12 bytes each, 5462 packets make a run of 65544
                // bytes. Sending stops only when the connection fails.
                const PTPBytes one = PTPIPPacket(Data{id, {}}).encode();
                while (run.size() < 65536) run.insert(run.end(), one.begin(), one.end());
                while (ok) ok = simSendAll(fd, run);
                return;
            }
            if (reply.data) {
                ok = ok && simSend(fd, StartData{id, reply.announced.value_or(reply.data->size())});
                // The payload in one Data packet and an empty End Data, as cameras send it.
                ok = ok && simSend(fd, Data{id, *reply.data});
                ok = ok && simSend(fd, EndData{id, {}});
            }
            ok = ok && simSend(fd, OperationResponse{reply.code, id, reply.params});
            if (!ok) return;
        }
    } else if (first->as<InitEventRequest>()) {
        if (!simSend(fd, eventAnswer.value_or(PTPIPPacket(InitEventAck{})))) return;
        for (const auto& e : eventsAfterAck)
            if (!simSend(fd, e)) return;
        while (auto p = in.next()) {
            std::lock_guard lock(lock_);
            eventPackets_.push_back(*p);
        }
    }
}

} // namespace tarn::liveview::testing

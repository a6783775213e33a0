/*
 * Runs QUIC connections over UDP sockets on an event queue, with ngtcp2 for the protocol and
 * GnuTLS for the handshake. A `QuicEndpoint` reads datagrams and routes them to a
 * `QuicConnection`, whose ngtcp2 callbacks record events; once ngtcp2 has returned, `afterIo`
 * writes what is due, arms the timer and dispatches the events to the owner's handlers. Sends
 * queue chunks per stream and post one flush. A listener's endpoint owns connections while they
 * shake hands, and `settle` hands them over. No locks are taken here, so calls belong on the
 * queue's thread.
 */
#include "net/quic.h"

#include <gnutls/crypto.h>
#include <gnutls/gnutls.h>
#include <netinet/in.h>
#include <netinet/udp.h>
#include <ngtcp2/ngtcp2.h>
#include <ngtcp2/ngtcp2_crypto.h>
#include <ngtcp2/ngtcp2_crypto_gnutls.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <set>

#include "net/tls_credentials.h"

namespace tarn::net {
namespace {

// Middlebox compatibility mode has no place in QUIC; the ciphers are the ones QUIC defines.
constexpr const char* kQuicPriorities = "NORMAL:-VERS-ALL:+VERS-TLS1.3:-CIPHER-ALL:+AES-128-GCM:+AES-256-GCM:"
                                        "+CHACHA20-POLY1305:+AES-128-CCM:%DISABLE_TLS13_COMPAT_MODE";
constexpr std::size_t kCidLength = 16;
constexpr std::size_t kMaxDatagram = 65536;
// Upper bound on the packets one `writePackets` call builds, whatever quantum ngtcp2 would grant,
// so that one connection cannot hold the queue for long.
constexpr std::size_t kMaxBurst = 64;
// Datagrams sent in one call stay within one UDP datagram's length.
constexpr std::size_t kMaxBatchBytes = 65000;
// How far, and over how many timers, a cancel's last write may run the
// connection's clock ahead to pass pacing.
constexpr std::uint64_t kLastTryWaitLimit = 250'000'000;
constexpr int kLastTrySteps = 8;
constexpr int kSocketBuffer = 4 * 1024 * 1024;
constexpr std::size_t kMaxLoopbackPayload = 32768;

std::string quicErrnoText(int err) { return std::strerror(err); }

std::uint64_t quicNanos(double seconds) { return static_cast<std::uint64_t>(seconds * 1e9); }

void randomBytes(std::uint8_t* dest, std::size_t length) { (void)gnutls_rnd(GNUTLS_RND_RANDOM, dest, length); }

// The peer's address names its connection on a listener's socket: peers on a
// local network do not migrate.
std::string addressKey(const SocketAddress& a) {
    return std::string(reinterpret_cast<const char*>(&a.storage), static_cast<std::size_t>(a.length));
}

// The path borrows the addresses' storage, so both must outlive its use. The casts are there
// because ngtcp2's address pointers are not const.
ngtcp2_path pathOf(const SocketAddress& local, const SocketAddress& remote) {
    ngtcp2_path path{};
    path.local.addr = const_cast<sockaddr*>(local.sa());
    path.local.addrlen = local.length;
    path.remote.addr = const_cast<sockaddr*>(remote.sa());
    path.remote.addrlen = remote.length;
    return path;
}

std::string describeClose(const ngtcp2_connection_close_error& e) {
    std::string out;
    // QUIC carries a TLS alert in the low byte of error codes 0x100 to 0x1ff: 0x12a is alert 0x2a,
    // that is 42, a bad certificate.
    if (e.type == NGTCP2_CONNECTION_CLOSE_ERROR_CODE_TYPE_TRANSPORT &&
        (e.error_code & 0xff00U) == NGTCP2_CRYPTO_ERROR) {
        const char* name = gnutls_alert_get_name(static_cast<gnutls_alert_description_t>(e.error_code & 0xffU));
        out = std::string("TLS alert: ") + (name ? name : "unknown");
    } else {
        char text[64];
        std::snprintf(text, sizeof text, "QUIC error 0x%llx", static_cast<unsigned long long>(e.error_code));
        out = text;
    }
    if (e.reason && e.reasonlen > 0)
        out += " (" + std::string(reinterpret_cast<const char*>(e.reason), e.reasonlen) + ")";
    return out;
}

// Code 0 counts as a clean end whether it came from the transport or the application. `receive`
// turns that into `cancelled` and everything else into `failed`.
bool isCloseWithoutError(const ngtcp2_connection_close_error& e) {
    return e.error_code == 0 && (e.type == NGTCP2_CONNECTION_CLOSE_ERROR_CODE_TYPE_TRANSPORT ||
                                 e.type == NGTCP2_CONNECTION_CLOSE_ERROR_CODE_TYPE_APPLICATION);
}

} // namespace

// One UDP socket: a client connection's own, or a listener's shared by the
// connections it accepted.
class QuicEndpoint : public std::enable_shared_from_this<QuicEndpoint> {
public:
    // Takes ownership of `fd`: from here on it is closed by the destructor, also when the set-up
    // fails half-way.
    QuicEndpoint(EventQueue& queue, int fd) : queue_(queue), fd_(fd) {
        ::setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &kSocketBuffer, sizeof kSocketBuffer);
        ::setsockopt(fd_, SOL_SOCKET, SO_SNDBUF, &kSocketBuffer, sizeof kSocketBuffer);
        // Segments of one sender may arrive as one read (split again in readAll).
        int on = 1;
        ::setsockopt(fd_, SOL_UDP, UDP_GRO, &on, sizeof on);
    }
    ~QuicEndpoint() {
        if (watch_ != 0) queue_.unwatch(watch_);
        if (fd_ >= 0) ::close(fd_);
    }
    QuicEndpoint(const QuicEndpoint&) = delete;
    QuicEndpoint& operator=(const QuicEndpoint&) = delete;

    // The callback holds a bare pointer, so the watch does not keep the endpoint alive; the
    // destructor has to remove it before the socket closes.
    void watch() {
        watch_ = queue_.watch(fd_, EPOLLIN, [this](std::uint32_t events) { onEvents(events); });
    }

    // False when the socket is full: the caller keeps the packets and waits.
    // With a segment size, `packets` are datagrams of that size (the last may
    // be shorter) sent in one call, segmented by the kernel where it can.
    bool sendPacket(std::span<const std::uint8_t> packets, const SocketAddress& to, QuicConnection* from,
                    std::size_t segment = 0) {
        // A single datagram needs no segmentation. This also ends the recursion below, where
        // pieces are sent without a segment size.
        if (segment >= packets.size()) segment = 0;
        if (segment != 0 && !gso_) {
            // Without kernel segmentation the batch goes out piece by piece. For 3600 bytes in
            // segments of 1200, a full socket at the second piece leaves bytes 1200 to 3599 in
            // `blockedPacket_`. `writePackets` sees that it is filled and does not overwrite it
            // with the whole batch, which would send the first piece twice.
            for (std::size_t at = 0; at < packets.size(); at += segment)
                if (!sendPacket(packets.subspan(at, std::min(segment, packets.size() - at)), to, from)) {
                    // What went out is gone; the rest waits, the unsent datagram first.
                    std::vector<std::uint8_t> rest(packets.begin() + static_cast<std::ptrdiff_t>(at), packets.end());
                    from->blockedPacket_ = std::move(rest);
                    from->blockedSegment_ = segment;
                    return false;
                }
            return true;
        }
        iovec iov{const_cast<std::uint8_t*>(packets.data()), packets.size()};
        msghdr msg{};
        // A connected socket already knows its peer; a listener's shared socket must name one per
        // call.
        if (!connected_) {
            msg.msg_name = const_cast<sockaddr*>(to.sa());
            msg.msg_namelen = to.length;
        }
        msg.msg_iov = &iov;
        msg.msg_iovlen = 1;
        // Carries the segment size to the kernel, which cuts the buffer into datagrams of that
        // length. The buffer is aligned for the header that is written into it.
        alignas(cmsghdr) char control[CMSG_SPACE(sizeof(std::uint16_t))]{};
        if (segment != 0) {
            msg.msg_control = control;
            msg.msg_controllen = sizeof control;
            cmsghdr* cm = CMSG_FIRSTHDR(&msg);
            cm->cmsg_level = SOL_UDP;
            cm->cmsg_type = UDP_SEGMENT;
            cm->cmsg_len = CMSG_LEN(sizeof(std::uint16_t));
            const auto size = static_cast<std::uint16_t>(segment);
            std::memcpy(CMSG_DATA(cm), &size, sizeof size);
        }
        const ssize_t n = ::sendmsg(fd_, &msg, MSG_NOSIGNAL);
        if (n < 0 && segment != 0 && errno != EAGAIN && errno != EWOULDBLOCK) {
            gso_ = false; // a path or kernel without segmentation offload: one datagram per call
            return sendPacket(packets, to, from, segment);
        }
        if (n >= 0) return true;
        if (errno == EAGAIN || errno == EWOULDBLOCK) {
            // Remembers who has to continue and asks for writability. `onEvents` later calls
            // `writePackets` on the connections in this set.
            blocked_.insert(from);
            setInterest(EPOLLIN | EPOLLOUT);
            return false;
        }
        return true; // lost like any datagram; recovery resends it
    }

    // `blocked_`, `byRemote_` and `client_` hold bare pointers, so a connection must be forgotten
    // before it goes. `handshaking_` is left alone: it owns its connections, and a caller may be
    // walking it.
    void forget(QuicConnection* c) {
        blocked_.erase(c);
        for (auto it = byRemote_.begin(); it != byRemote_.end();)
            it = it->second == c ? byRemote_.erase(it) : std::next(it);
        if (client_ == c) client_ = nullptr;
    }

    // Hands over finished handshakes and drops failed ones (never from inside a connection).
    void settle() {
        // Keeps the endpoint alive to the end of the call: the owner's callback or the erased
        // connections may hold the last other references.
        auto self = shared_from_this();
        // Finished connections are first collected and then handed over, because `onAccept_` may
        // drop the listener, which clears `handshaking_` and would break the walk.
        std::vector<std::unique_ptr<QuicConnection>> ready;
        for (auto it = handshaking_.begin(); it != handshaking_.end();) {
            if (it->second->over_) {
                it = handshaking_.erase(it);
            } else if (it->second->handshakeDone_) {
                ready.push_back(std::move(it->second));
                it = handshaking_.erase(it);
            } else {
                ++it;
            }
        }
        for (auto& c : ready) {
            // Asked again for each connection: if the owner drops the listener while it is given
            // the first of two, the second is destroyed instead of handed over.
            if (accepting_ && onAccept_)
                onAccept_(std::move(c));
            else
                c.reset();
        }
    }
    void postSettle() {
        // Puts settling off to a later turn of the queue, for callers that are still inside a
        // connection `settle` might destroy. The weak pointer lets the endpoint go in the
        // meantime.
        queue_.post([weak = weak_from_this()] {
            if (auto self = weak.lock()) self->settle();
        });
    }

    // Connections already handed over keep the endpoint, and with it the socket, through their own
    // shared pointers. Those still shaking hands are owned by the endpoint and point back to it;
    // clearing them breaks that cycle, which would otherwise keep the socket open for good.
    void stopAccepting() {
        accepting_ = false;
        onAccept_ = nullptr;
        handshaking_.clear();
    }

    EventQueue& queue_;
    int fd_ = -1;
    bool connected_ = false;
    // The address the socket is bound to. For a wildcard bind, `localOf` replaces the host part
    // per datagram and keeps the port.
    SocketAddress bound_;
    EventQueue::WatchId watch_ = 0;
    // The events last asked for, so that `setInterest` calls the queue only on a change.
    std::uint32_t interest_ = EPOLLIN;
    QuicConnection* client_ = nullptr;
    // Listener side.
    bool accepting_ = false;
    TlsSettings settings_;
    QuicOptions options_;
    std::shared_ptr<TlsCredentials> credentials_;
    QuicListener::AcceptFn onAccept_;
    std::size_t maxHandshakes_ = 0;
    // Routes datagrams on a listener's socket. The entry is made in `accept` and outlives the
    // handover, until the connection is forgotten.
    std::map<std::string, QuicConnection*> byRemote_;
    // Owns the connections from their first packet until `settle` hands them over or drops them.
    // Its size is what `maxHandshakes_` limits.
    std::map<QuicConnection*, std::unique_ptr<QuicConnection>> handshaking_;
    std::set<QuicConnection*> blocked_;
    // Starts out hopeful and turns false for the endpoint's remaining life once a segmented send
    // fails for a reason other than a full socket.
    bool gso_ = true;

private:
    void setInterest(std::uint32_t interest) {
        if (interest == interest_ || watch_ == 0) return;
        interest_ = interest;
        queue_.modify(watch_, interest_);
    }

    void onEvents(std::uint32_t events) {
        auto self = shared_from_this();
        if (events & EPOLLOUT) {
            // Interest drops back to reading before anyone writes: a connection that finds the
            // socket full again re-arms EPOLLOUT in `sendPacket`, and the reset must not undo
            // that.
            setInterest(EPOLLIN);
            // `sendPacket` may insert into `blocked_` during the loop, so the walk goes over a set
            // taken out of it.
            auto blocked = std::move(blocked_);
            blocked_.clear();
            for (auto* c : blocked) {
                auto alive = std::weak_ptr<int>(c->alive_);
                c->writePackets();
                if (!alive.expired()) c->armTimer();
            }
        }
        if (events & (EPOLLIN | EPOLLERR | EPOLLHUP)) readAll();
        // Handshakes that ended during the reads are settled last, when no connection's method is
        // on the stack of this call.
        settle();
    }

    void readAll() {
        // Connections that got something in this round, each with a token that expires when it is
        // destroyed. They are looked after once, following all the reads, so many packets can be
        // answered together.
        std::vector<std::pair<QuicConnection*, std::weak_ptr<int>>> touched;
        if (buffer_.size() != kMaxDatagram) buffer_.resize(kMaxDatagram);
        // At most 256 reads per call, so that a busy socket gives the queue's other work a turn.
        for (int i = 0; i < 256; ++i) {
            sockaddr_storage from{};
            iovec iov{buffer_.data(), buffer_.size()};
            alignas(cmsghdr) char control[128];
            msghdr msg{};
            msg.msg_name = &from;
            msg.msg_namelen = sizeof from;
            msg.msg_iov = &iov;
            msg.msg_iovlen = 1;
            msg.msg_control = control;
            msg.msg_controllen = sizeof control;
            const ssize_t n = ::recvmsg(fd_, &msg, MSG_DONTWAIT);
            if (n < 0) {
                if (errno == EAGAIN || errno == EWOULDBLOCK) break;
                // A connected UDP socket reports ICMP errors for earlier sends through `recvmsg`.
                // They do not end the connection; the client is told that it is waiting, and
                // reading goes on.
                if (client_ && (errno == ECONNREFUSED || errno == EHOSTUNREACH || errno == ENETUNREACH)) {
                    client_->unreachable(quicErrnoText(errno));
                    touched.emplace_back(client_, client_->alive_);
                    continue;
                }
                break;
            }
            const std::span<const std::uint8_t> read(buffer_.data(), static_cast<std::size_t>(n));
            auto remote = SocketAddress::fromSockaddr(reinterpret_cast<sockaddr*>(&from), msg.msg_namelen);
            if (!remote) continue;
            SocketAddress local = localOf(msg);
            const std::size_t segment = segmentOf(msg, read.size());
            // Splits a coalesced read again: 3000 bytes with a segment size of 1200 become packets
            // of 1200, 1200 and 600, each given to ngtcp2 on its own.
            for (std::size_t at = 0; at < read.size(); at += segment) {
                const auto packet = read.subspan(at, std::min(segment, read.size() - at));
                QuicConnection* target = client_;
                // A client's socket has one connection. On a listener's, a known sender gets its
                // connection; an unknown one is offered to `accept`, whose new connection then
                // receives this same packet below.
                if (!connected_) {
                    auto it = byRemote_.find(addressKey(*remote));
                    target = it != byRemote_.end() ? it->second : accept(packet, *remote, local);
                }
                if (!target) continue;
                auto alive = std::weak_ptr<int>(target->alive_);
                target->receive(packet, local, *remote);
                if (std::none_of(touched.begin(), touched.end(), [&](const auto& t) { return t.first == target; }))
                    touched.emplace_back(target, alive);
            }
        }
        // `afterIo` runs the owner's handlers, which may destroy any of the connections listed
        // here, so the token is checked before each.
        for (auto& [c, alive] : touched)
            if (!alive.expired()) c->afterIo();
    }

    // The size of the datagrams a coalesced read holds (the whole read when it is one).
    static std::size_t segmentOf(msghdr& msg, std::size_t length) {
        for (cmsghdr* cm = CMSG_FIRSTHDR(&msg); cm; cm = CMSG_NXTHDR(&msg, cm)) {
            if (cm->cmsg_level != SOL_UDP || cm->cmsg_type != UDP_GRO) continue;
            int size = 0;
            std::memcpy(&size, CMSG_DATA(cm), sizeof size);
            if (size > 0) return static_cast<std::size_t>(size);
        }
        // At least 1, because the caller uses the result as the step of its loop.
        return std::max<std::size_t>(length, 1);
    }

    SocketAddress localOf(msghdr& msg) const {
        SocketAddress local = bound_;
        for (cmsghdr* cm = CMSG_FIRSTHDR(&msg); cm; cm = CMSG_NXTHDR(&msg, cm)) {
            if (cm->cmsg_level == IPPROTO_IP && cm->cmsg_type == IP_PKTINFO && local.family() == AF_INET) {
                in_pktinfo info{};
                std::memcpy(&info, CMSG_DATA(cm), sizeof info);
                reinterpret_cast<sockaddr_in*>(&local.storage)->sin_addr = info.ipi_addr;
            } else if (cm->cmsg_level == IPPROTO_IPV6 && cm->cmsg_type == IPV6_PKTINFO && local.family() == AF_INET6) {
                in6_pktinfo info{};
                std::memcpy(&info, CMSG_DATA(cm), sizeof info);
                reinterpret_cast<sockaddr_in6*>(&local.storage)->sin6_addr = info.ipi6_addr;
            }
        }
        return local;
    }

    QuicConnection* accept(std::span<const std::uint8_t> packet, const SocketAddress& remote,
                           const SocketAddress& local) {
        // At the limit a packet from an unknown sender is dropped without an answer. Handshakes
        // that finished or failed count until `settle` removes them.
        if (!accepting_ || handshaking_.size() >= maxHandshakes_) return nullptr;
        ngtcp2_pkt_hd hd{};
        // Lets through only a packet that can open a connection; stray ones from unknown senders
        // create no state.
        if (ngtcp2_accept(&hd, packet.data(), packet.size()) != 0) return nullptr;
        std::unique_ptr<QuicConnection> c(new QuicConnection(queue_, shared_from_this(), true, settings_, options_));
        if (!c->setUpTls(credentials_) || !c->createServer(hd, remote, local)) return nullptr;
        // Registered only after both set-up steps worked. If one fails, the `unique_ptr` destroys
        // the connection and no map has seen it.
        QuicConnection* raw = c.get();
        byRemote_[addressKey(remote)] = raw;
        handshaking_[raw] = std::move(c);
        return raw;
    }

    // One read buffer for the whole endpoint, overwritten by the next `recvmsg`: whatever is to
    // outlast `receive` must be copied, as `streamData` does.
    std::vector<std::uint8_t> buffer_;
};

struct QuicConnection::Ref {
    ngtcp2_crypto_conn_ref ref{};
};

// ngtcp2's callbacks: they only record what happened; the owner hears of it
// once ngtcp2 has returned.
struct QuicConnection::Callbacks {
    static QuicConnection* self(void* userData) { return static_cast<QuicConnection*>(userData); }

    static void rand(std::uint8_t* dest, std::size_t length, const ngtcp2_rand_ctx*) { randomBytes(dest, length); }
    static int newConnectionId(ngtcp2_conn*, ngtcp2_cid* cid, std::uint8_t* token, std::size_t length, void*) {
        randomBytes(cid->data, length);
        cid->datalen = length;
        randomBytes(token, NGTCP2_STATELESS_RESET_TOKENLEN);
        return 0;
    }
    static int handshakeCompleted(ngtcp2_conn*, void* userData) {
        auto* c = self(userData);
        // `peerLeaf_` is filled in by the chain check that `setUpTls` installs. Failing here keeps
        // a handshake without a peer certificate from counting as done, and `closeWithError`
        // recognises the case by the same empty field.
        if (!c->peerLeaf_) return NGTCP2_ERR_CALLBACK_FAILURE; // no certificate reached the check
        c->handshakeDone_ = true;
        c->events_.emplace_back(Event::ready);
        return 0;
    }
    static int streamData(ngtcp2_conn* conn, std::uint32_t flags, std::int64_t stream, std::uint64_t,
                          const std::uint8_t* data, std::size_t length, void* userData, void*) {
        auto* c = self(userData);
        // Both flow-control windows are given back at once, before the owner has seen the bytes.
        // The peer may therefore keep sending however slowly the owner works.
        ngtcp2_conn_extend_max_stream_offset(conn, stream, length);
        ngtcp2_conn_extend_max_offset(conn, length);
        Event e{Event::data, stream};
        // The event outlives this callback, so it takes a copy of the bytes.
        e.bytes.assign(data, data + length);
        e.fin = (flags & NGTCP2_STREAM_DATA_FLAG_FIN) != 0;
        c->events_.push_back(std::move(e));
        return 0;
    }
    static int ackedData(ngtcp2_conn*, std::int64_t stream, std::uint64_t offset, std::uint64_t length, void* userData,
                         void*) {
        // ngtcp2 gives a start and a length; `acked` wants the end, up to which the stream's bytes
        // have arrived.
        self(userData)->acked(stream, offset + length);
        return 0;
    }
    static int streamOpen(ngtcp2_conn*, std::int64_t stream, void* userData) {
        self(userData)->events_.emplace_back(Event::opened, stream);
        return 0;
    }
    static int streamClose(ngtcp2_conn* conn, std::uint32_t, std::int64_t stream, std::uint64_t, void* userData,
                           void*) {
        auto* c = self(userData);
        // Only noted here: `writePackets` erases the stream's entry later.
        c->closedStreams_.push_back(stream);
        // A closed stream of the peer's gives it one more to open, so the limit bounds the streams
        // open at a time, not their total. With a limit of 100, closing one lets the peer open its
        // 101st.
        if (!ngtcp2_conn_is_local_stream(conn, stream)) ngtcp2_conn_extend_max_streams_bidi(conn, 1);
        return 0;
    }
    static int streamReset(ngtcp2_conn*, std::int64_t stream, std::uint64_t, std::uint64_t, void* userData, void*) {
        self(userData)->events_.emplace_back(Event::reset, stream);
        return 0;
    }
    static int stopSending(ngtcp2_conn*, std::int64_t stream, std::uint64_t, void* userData, void*) {
        auto* c = self(userData);
        // The sends still waiting learn the error first; the owner hears of the reset after them,
        // in the order the events were added.
        c->abandon(stream, "Stream stopped by peer");
        c->events_.emplace_back(Event::reset, stream);
        return 0;
    }
    static int maxStreamData(ngtcp2_conn*, std::int64_t stream, std::uint64_t, void* userData, void*) {
        auto* c = self(userData);
        // The counterpart to NGTCP2_ERR_STREAM_DATA_BLOCKED in `writePackets`: the peer has
        // widened the window, so the stream takes its turn again.
        if (auto it = c->out_.find(stream); it != c->out_.end()) it->second.blocked = false;
        return 0;
    }

    static ngtcp2_callbacks make(bool server) {
        ngtcp2_callbacks cb{};
        if (server)
            cb.recv_client_initial = ngtcp2_crypto_recv_client_initial_cb;
        else
            cb.client_initial = ngtcp2_crypto_client_initial_cb;
        cb.recv_crypto_data = ngtcp2_crypto_recv_crypto_data_cb;
        cb.encrypt = ngtcp2_crypto_encrypt_cb;
        cb.decrypt = ngtcp2_crypto_decrypt_cb;
        cb.hp_mask = ngtcp2_crypto_hp_mask_cb;
        cb.recv_retry = ngtcp2_crypto_recv_retry_cb;
        cb.update_key = ngtcp2_crypto_update_key_cb;
        cb.delete_crypto_aead_ctx = ngtcp2_crypto_delete_crypto_aead_ctx_cb;
        cb.delete_crypto_cipher_ctx = ngtcp2_crypto_delete_crypto_cipher_ctx_cb;
        cb.get_path_challenge_data = ngtcp2_crypto_get_path_challenge_data_cb;
        cb.version_negotiation = ngtcp2_crypto_version_negotiation_cb;
        cb.rand = rand;
        cb.get_new_connection_id = newConnectionId;
        cb.handshake_completed = handshakeCompleted;
        cb.recv_stream_data = streamData;
        cb.acked_stream_data_offset = ackedData;
        cb.stream_open = streamOpen;
        cb.stream_close = streamClose;
        cb.stream_reset = streamReset;
        cb.stream_stop_sending = stopSending;
        cb.extend_max_stream_data = maxStreamData;
        return cb;
    }
};

QuicConnection::QuicConnection(EventQueue& queue, std::shared_ptr<QuicEndpoint> endpoint, bool isServer,
                               TlsSettings settings, QuicOptions options)
    : queue_(queue),
      endpoint_(std::move(endpoint)),
      isServer_(isServer),
      settings_(std::move(settings)),
      options_(options),
      ref_(std::make_unique<Ref>()) {
    // The pointer is looked up at the time of the call because TLS is set up before `conn_`
    // exists. The `Ref` lives on the heap for as long as the connection, as the GnuTLS session
    // keeps its address.
    ref_->ref.get_conn = [](ngtcp2_crypto_conn_ref* r) { return static_cast<QuicConnection*>(r->user_data)->conn_; };
    ref_->ref.user_data = this;
}

QuicConnection::~QuicConnection() {
    // The endpoint and the queue must lose their pointers to this object first. The ngtcp2
    // connection then goes before the TLS session it was given to use.
    release();
    if (conn_) ngtcp2_conn_del(conn_);
    if (tls_) gnutls_deinit(tls_);
}

void QuicConnection::release() {
    if (endpoint_) endpoint_->forget(this);
    dropTimer();
}

std::uint64_t QuicConnection::now() const { return monotonicNanos(); }

bool QuicConnection::setUpTls(const std::shared_ptr<TlsCredentials>& credentials) {
    credentials_ = credentials;
    if (!credentials_) return false;
    // No tickets, hence no resumption: a resumed TLS 1.3 handshake sends no certificate, and
    // `handshakeCompleted` insists that one was checked.
    if (gnutls_init(&tls_, (isServer_ ? GNUTLS_SERVER : GNUTLS_CLIENT) | GNUTLS_NO_TICKETS) < 0) {
        tls_ = nullptr;
        return false;
    }
    const int configured = isServer_ ? ngtcp2_crypto_gnutls_configure_server_session(tls_)
                                     : ngtcp2_crypto_gnutls_configure_client_session(tls_);
    if (configured != 0) return false;
    if (gnutls_priority_set_direct(tls_, kQuicPriorities, nullptr) < 0) return false;
    if (gnutls_credentials_set(tls_, GNUTLS_CRD_CERTIFICATE, credentials_->creds) < 0) return false;
    // A client without a certificate fails the handshake; both sides identify themselves.
    if (isServer_) gnutls_certificate_server_set_request(tls_, GNUTLS_CERT_REQUIRE);
    std::vector<gnutls_datum_t> protocols;
    for (auto& p : settings_.alpn)
        protocols.push_back({reinterpret_cast<unsigned char*>(p.data()), static_cast<unsigned>(p.size())});
    if (!protocols.empty() &&
        gnutls_alpn_set_protocols(tls_, protocols.data(), static_cast<unsigned>(protocols.size()), 0) < 0)
        return false;
    // The ngtcp2 crypto helpers look for this reference in the session pointer, so it cannot hold
    // the connection itself. The check below gets there through `user_data`.
    gnutls_session_set_ptr(tls_, &ref_->ref);
    gnutls_session_set_verify_function(tls_, [](gnutls_session_t session) {
        auto* r = static_cast<ngtcp2_crypto_conn_ref*>(gnutls_session_get_ptr(session));
        auto* c = static_cast<QuicConnection*>(r->user_data);
        return tlsCheckPeerChain(session, c->settings_.checkPeer, c->peerLeaf_);
    });
    return true;
}

namespace {

void fillParams(ngtcp2_transport_params& params, const QuicOptions& o) {
    ngtcp2_transport_params_default(&params);
    // The same limit for the peer's data on streams this side opened and on streams the peer
    // opened.
    params.initial_max_stream_data_bidi_local = o.maxStreamData;
    params.initial_max_stream_data_bidi_remote = o.maxStreamData;
    params.initial_max_data = o.maxData;
    params.initial_max_streams_bidi = o.maxBidiStreams;
    // The peer may not open one-way streams at all, so the rest of the code only deals with
    // two-way ones.
    params.initial_max_streams_uni = 0;
    params.max_idle_timeout = quicNanos(o.idleTimeout);
}

bool isLoopback(const SocketAddress& a) {
    if (a.family() == AF_INET)
        return (ntohl(reinterpret_cast<const sockaddr_in*>(&a.storage)->sin_addr.s_addr) >> 24U) == 127;
    if (a.family() != AF_INET6) return false;
    const in6_addr& in6 = reinterpret_cast<const sockaddr_in6*>(&a.storage)->sin6_addr;
    // An IPv4 peer on a dual-stack socket shows up as ::ffff:127.x.x.x, whose byte 12 is the first
    // IPv4 octet.
    return IN6_IS_ADDR_LOOPBACK(&in6) || (IN6_IS_ADDR_V4MAPPED(&in6) && in6.s6_addr[12] == 127);
}

// On loopback no link lies beyond the interface, so its MTU is the path's:
// packets as large as that allows (as TCP's segments are there), each costing
// one encryption and one trip through the stack for many times the bytes.
// Elsewhere the library's own path MTU discovery decides (0).
std::size_t loopbackPayload(const SocketAddress& remote) {
    if (!isLoopback(remote)) return 0;
    const int fd = ::socket(remote.family(), SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return 0;
    const bool v6 = remote.family() == AF_INET6;
    int mtu = 0;
    socklen_t length = sizeof mtu;
    // Connecting a UDP socket sends nothing; it only fixes the route, which the kernel needs to
    // know before it can name an MTU.
    const bool known = ::connect(fd, remote.sa(), remote.length) == 0 &&
                       ::getsockopt(fd, v6 ? IPPROTO_IPV6 : IPPROTO_IP, v6 ? IPV6_MTU : IP_MTU, &mtu, &length) == 0;
    ::close(fd);
    // 40 bytes of IPv6 or 20 of IPv4 header, plus 8 of UDP.
    const int headers = v6 ? 48 : 28; // IP and UDP
    if (!known || mtu - headers <= static_cast<int>(NGTCP2_MAX_UDP_PAYLOAD_SIZE)) return 0;
    // For an MTU of 65536 over IPv4, 65536 - 28 = 65508 is cut to 32768. With packets of that
    // size, `writePackets` fits 65000 / 32768 = 1 in a batch, so they leave one by one.
    return std::min(static_cast<std::size_t>(mtu - headers), kMaxLoopbackPayload);
}

ngtcp2_settings makeSettings(const QuicOptions& o, std::uint64_t now, std::size_t payload) {
    ngtcp2_settings settings;
    ngtcp2_settings_default(&settings);
    // Must come from the same clock as the timestamps passed to later ngtcp2 calls, which continue
    // from it.
    settings.initial_ts = now;
    settings.handshake_timeout = quicNanos(o.handshakeTimeout);
    if (payload != 0) {
        settings.max_tx_udp_payload_size = payload;
        // Without this ngtcp2 would hold packets to its small default size until path MTU
        // discovery had raised it.
        settings.no_tx_udp_payload_size_shaping = 1;
    }
    return settings;
}

} // namespace

bool QuicConnection::createClient() {
    ngtcp2_cid dcid{};
    ngtcp2_cid scid{};
    // The client invents the first destination ID as well, since it knows none of the server's
    // yet.
    dcid.datalen = kCidLength;
    randomBytes(dcid.data, dcid.datalen);
    scid.datalen = kCidLength;
    randomBytes(scid.data, scid.datalen);
    const ngtcp2_path path = pathOf(*local_, *remote_);
    const auto callbacks = Callbacks::make(false);
    const auto settings = makeSettings(options_, now(), loopbackPayload(*remote_));
    ngtcp2_transport_params params;
    fillParams(params, options_);
    if (ngtcp2_conn_client_new(&conn_, &dcid, &scid, &path, NGTCP2_PROTO_VER_V1, &callbacks, &settings, &params,
                               nullptr, this) != 0) {
        conn_ = nullptr;
        return false;
    }
    ngtcp2_conn_set_tls_native_handle(conn_, tls_);
    ngtcp2_conn_set_keep_alive_timeout(conn_, quicNanos(options_.keepAlive));
    return true;
}

bool QuicConnection::createServer(const ngtcp2_pkt_hd& hd, const SocketAddress& remote, const SocketAddress& local) {
    remote_ = remote;
    local_ = local;
    ngtcp2_cid scid{};
    scid.datalen = kCidLength;
    randomBytes(scid.data, scid.datalen);
    const ngtcp2_path path = pathOf(local, remote);
    const auto callbacks = Callbacks::make(true);
    const auto settings = makeSettings(options_, now(), loopbackPayload(remote));
    ngtcp2_transport_params params;
    fillParams(params, options_);
    // The server has to repeat the destination ID of the client's first packet in its transport
    // parameters; the client compares the two and gives up on a mismatch.
    params.original_dcid = hd.dcid;
    if (ngtcp2_conn_server_new(&conn_, &hd.scid, &scid, &path, hd.version, &callbacks, &settings, &params, nullptr,
                               this) != 0) {
        conn_ = nullptr;
        return false;
    }
    ngtcp2_conn_set_tls_native_handle(conn_, tls_);
    ngtcp2_conn_set_keep_alive_timeout(conn_, quicNanos(options_.keepAlive));
    // An accepted connection shakes hands before its owner calls `start`, so it needs its state
    // and its timer now. A client gets both in `start`.
    state_ = State::preparing;
    watchTimer();
    return true;
}

// Does nothing when a timer is already registered; 0 stands for none, here and in `dropTimer`.
void QuicConnection::watchTimer() {
    if (timer_ != 0) return;
    timer_ = queue_.addDeadline([this] { onTimer(); });
}

void QuicConnection::dropTimer() {
    if (timer_ == 0) return;
    queue_.removeDeadline(timer_);
    timer_ = 0;
}

std::unique_ptr<QuicConnection> QuicConnection::connect(EventQueue& queue, const SocketAddress& to,
                                                        TlsSettings settings, QuicOptions options) {
    const int fd = ::socket(to.family(), SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    std::shared_ptr<QuicEndpoint> endpoint;
    if (fd >= 0) {
        endpoint = std::make_shared<QuicEndpoint>(queue, fd);
        // Makes `sendPacket` leave out the address and `readAll` skip the lookup by sender. The
        // socket itself is connected further down, before anything is sent.
        endpoint->connected_ = true;
    }
    std::unique_ptr<QuicConnection> c(new QuicConnection(queue, endpoint, false, std::move(settings), options));
    if (!endpoint) {
        // Failures are kept and not returned: the caller gets an object in any case, and `start`
        // reports this text as a `failed` state.
        c->startError_ = quicErrnoText(errno);
        return c;
    }
    c->remote_ = to;
    if (::connect(fd, to.sa(), to.length) != 0) {
        c->startError_ = quicErrnoText(errno);
        return c;
    }
    c->local_ = SocketAddress::localOf(fd);
    if (!c->local_ || !c->setUpTls(TlsCredentials::make(c->settings_.identity)) || !c->createClient()) {
        c->startError_ = "QUIC set-up failed";
        return c;
    }
    // Reached only when every step worked. On the error paths `conn_` is null, which is how
    // `start` recognises them.
    endpoint->bound_ = *c->local_;
    endpoint->client_ = c.get();
    return c;
}

void QuicConnection::start(Handlers handlers) {
    handlers_ = std::move(handlers);
    // A second call swaps the handlers and does nothing else.
    if (started_) return;
    started_ = true;
    if (isServer_) {
        // What arrived with the handshake follows from the queue, after the owner's set-up.
        queue_.post([this, alive = std::weak_ptr<int>(alive_)] {
            if (!alive.expired()) dispatch();
        });
        return;
    }
    // Reported from the queue, so the owner does not hear of the failure while it is still inside
    // `start`.
    if (!conn_) {
        over_ = true;
        state_ = State::failed;
        events_.emplace_back(Event::failed, -1, startError_);
        queue_.post([this, alive = std::weak_ptr<int>(alive_)] {
            if (!alive.expired()) dispatch();
        });
        return;
    }
    state_ = State::preparing;
    endpoint_->watch();
    watchTimer();
    handlers_.onState(State::preparing, {});
    // Sends the client's first packet and arms the timer for its repetition.
    afterIo();
}

void QuicConnection::unreachable(const std::string& error) {
    // Said once and only before the handshake is done. The connection goes on trying, so a server
    // that comes up later can still be reached before the handshake times out.
    if (handshakeDone_ || waitingReported_ || over_) return;
    waitingReported_ = true;
    events_.emplace_back(Event::waiting, -1, error);
}

void QuicConnection::receive(std::span<const std::uint8_t> packet, const SocketAddress& local,
                             const SocketAddress& remote) {
    if (over_ || !conn_) return;
    const ngtcp2_path path = pathOf(local, remote);
    ngtcp2_pkt_info info{};
    const int rv = ngtcp2_conn_read_pkt(conn_, &path, &info, packet.data(), packet.size(), now());
    if (rv == 0) return;
    // The peer has closed. Nothing may be sent any more, so the reason it gave is only turned into
    // the final state.
    if (rv == NGTCP2_ERR_DRAINING) {
        ngtcp2_connection_close_error e{};
        ngtcp2_conn_get_connection_close_error(conn_, &e);
        if (isCloseWithoutError(e))
            finishConnection(Event::cancelled, {});
        else
            finishConnection(Event::failed, describeClose(e));
        return;
    }
    // ngtcp2 wants the connection dropped silently, so no close packet goes out, unlike for the
    // errors handled by `closeWithError`.
    if (rv == NGTCP2_ERR_DROP_CONN) {
        finishConnection(Event::failed, ngtcp2_strerror(rv));
        return;
    }
    closeWithError(rv);
}

void QuicConnection::closeWithError(int liberr) {
    if (over_) return;
    std::string text = ngtcp2_strerror(liberr);
    // For handshake failures the TLS library's own text says more than ngtcp2's general one.
    if (liberr == NGTCP2_ERR_CRYPTO) {
        const int tlsError = ngtcp2_conn_get_tls_error(conn_);
        text = tlsError != 0 ? gnutls_strerror(tlsError) : "TLS handshake failed";
    } else if (liberr == NGTCP2_ERR_CALLBACK_FAILURE && !peerLeaf_) {
        text = gnutls_strerror(GNUTLS_E_NO_CERTIFICATE_FOUND);
    }
    // The close has to be sent first: `finishConnection` takes the connection off the endpoint's
    // lists, on which a full socket may just have put it.
    sendClose(liberr, now());
    finishConnection(Event::failed, text);
}

// With `liberr` 0 the close carries no error, which the peer's `receive` reports as `cancelled`.
// The packet gets one try; on a full socket it is not kept. `ts` comes from the caller because
// `cancel` may have moved the connection's clock ahead.
void QuicConnection::sendClose(int liberr, std::uint64_t ts) {
    if (!conn_ || !remote_ || ngtcp2_conn_is_in_closing_period(conn_) || ngtcp2_conn_is_in_draining_period(conn_))
        return;
    ngtcp2_connection_close_error e{};
    ngtcp2_connection_close_error_default(&e);
    if (liberr == NGTCP2_ERR_CRYPTO)
        ngtcp2_connection_close_error_set_transport_error_tls_alert(&e, ngtcp2_conn_get_tls_alert(conn_), nullptr, 0);
    else if (liberr != 0)
        ngtcp2_connection_close_error_set_transport_error_liberr(&e, liberr, nullptr, 0);
    std::vector<std::uint8_t> packet(NGTCP2_MAX_UDP_PAYLOAD_SIZE);
    ngtcp2_path_storage ps;
    ngtcp2_path_storage_zero(&ps);
    ngtcp2_pkt_info info{};
    const auto n = ngtcp2_conn_write_connection_close(conn_, &ps.path, &info, packet.data(), packet.size(), &e, ts);
    if (n > 0 && endpoint_)
        endpoint_->sendPacket(std::span(packet.data(), static_cast<std::size_t>(n)), *remote_, this);
}

void QuicConnection::finishConnection(Event::Kind kind, const std::string& error) {
    // The first ending wins; a later error neither changes the state nor adds a second final
    // event.
    if (over_) return;
    over_ = true;
    state_ = kind == Event::cancelled ? State::cancelled : State::failed;
    // Added behind the events already recorded, so data that arrived before the end is still
    // delivered before it.
    events_.emplace_back(kind, -1, error);
    blockedPacket_.clear();
    if (endpoint_) endpoint_->forget(this);
    dropTimer();
}

void QuicConnection::cancel() {
    if (cancelled_) return;
    // One more try for what is queued, then the close; neither waits. Pacing
    // can hold that data back for milliseconds after the last packet, and
    // there is no later: the connection's clock steps through its timers as
    // if it had waited, and the close keeps that clock, which must not run back.
    const std::uint64_t start = now();
    std::uint64_t ts = start;
    if (!over_) writePackets(ts);
    // Say the first write leaves data behind and the next expiry is 3 ms off: `ts` jumps there,
    // the expiry is handled and another write follows. It ends when nothing is left, after 8
    // steps, or when the next expiry lies more than 250 ms after `start`.
    for (int step = 0; step < kLastTrySteps && !over_ && conn_ && hasUnwritten(); ++step) {
        const std::uint64_t expiry = ngtcp2_conn_get_expiry(conn_);
        if (expiry == UINT64_MAX || expiry > start + kLastTryWaitLimit) break;
        ts = std::max(ts, expiry);
        if (ngtcp2_conn_handle_expiry(conn_, ts) != 0) break;
        writePackets(ts);
    }
    cancelled_ = true;
    // Skipped when one of the writes above ended the connection with an error, since that already
    // sent its own close.
    if (!over_) sendClose(0, ts);
    over_ = true;
    state_ = State::cancelled;
    // The owner hears nothing after `cancel`: recorded events and the `done` functions of
    // unfinished sends are dropped without a call.
    events_.clear();
    out_.clear();
    blockedPacket_.clear();
    if (endpoint_) endpoint_->forget(this);
    dropTimer();
}

void QuicConnection::onTimer() {
    if (over_ || !conn_) return;
    const int rv = ngtcp2_conn_handle_expiry(conn_, now());
    if (rv == NGTCP2_ERR_IDLE_CLOSE) {
        finishConnection(Event::failed, "The connection timed out");
    } else if (rv == NGTCP2_ERR_HANDSHAKE_TIMEOUT) {
        finishConnection(Event::failed, "The handshake timed out");
    } else if (rv != 0) {
        closeWithError(rv);
    }
    // After an ordinary expiry this sends what fell due, such as a retransmission. After an ending
    // the write returns at once, and the call delivers the final event.
    afterIo();
    if (isServer_ && endpoint_) endpoint_->postSettle();
}

void QuicConnection::afterIo() {
    auto alive = std::weak_ptr<int>(alive_);
    writePackets();
    if (alive.expired()) return;
    // The timer is armed before the events go out, because a handler may destroy the connection
    // and nothing may touch it after that.
    armTimer();
    dispatch();
}

void QuicConnection::armTimer() {
    if (timer_ == 0) return;
    std::uint64_t at = 0; // none
    if (!over_ && conn_) {
        const std::uint64_t expiry = ngtcp2_conn_get_expiry(conn_);
        // 0 means no deadline to the queue, so an expiry of 0 is raised to 1 and not mistaken for
        // none.
        if (expiry != UINT64_MAX) at = std::max<std::uint64_t>(expiry, 1);
    }
    // The expiry moves after nearly every read and write; a queue deadline costs no system call to move.
    queue_.setDeadline(timer_, at);
}

QuicConnection::OutStream* QuicConnection::nextWritable(StreamId& id) {
    if (out_.empty()) return nullptr;
    // Streams take turns, starting behind the one served last. With streams 0, 4 and 8 all
    // writable and `cursor_` at 4, the search finds 8; the next one starts at the end and wraps
    // round to 0. The second loop reaches `cursor_` itself, so a lone stream is found again.
    auto start = out_.upper_bound(cursor_);
    for (auto it = start; it != out_.end(); ++it)
        if (writable(it->second)) {
            id = cursor_ = it->first;
            return &it->second;
        }
    for (auto it = out_.begin(); it != start; ++it)
        if (writable(it->second)) {
            id = cursor_ = it->first;
            return &it->second;
        }
    return nullptr;
}

bool QuicConnection::writable(const OutStream& s) {
    // A stream with no bytes left still counts while its end is queued but not written, so a bare
    // FIN gets out.
    return !s.blocked && !s.abandoned && (s.written < s.queued || (s.finQueued && !s.finWritten));
}

bool QuicConnection::hasUnwritten() const {
    return std::any_of(out_.begin(), out_.end(), [](const auto& entry) { return writable(entry.second); });
}

void QuicConnection::writePackets() { writePackets(now()); }

void QuicConnection::writePackets(std::uint64_t ts) {
    if (over_ || !conn_ || !remote_ || !endpoint_) return;
    // ngtcp2 has already numbered and counted these packets, so they go out as they are, before
    // new ones are built.
    if (!blockedPacket_.empty()) {
        std::vector<std::uint8_t> blocked = std::move(blockedPacket_);
        blockedPacket_.clear();
        if (!endpoint_->sendPacket(blocked, *remote_, this, blockedSegment_)) {
            // `sendPacket` fills `blockedPacket_` itself when part of a batch went out; only an
            // untouched one gets everything back.
            if (blockedPacket_.empty()) blockedPacket_ = std::move(blocked);
            return;
        }
    }
    const std::size_t maxSize = std::max<std::size_t>(ngtcp2_conn_get_max_tx_udp_payload_size(conn_), 1);
    // How many packets ngtcp2 allows in one go. A quantum of 14400 with packets of 1440 gives a
    // burst of 10; the 65000 bytes would hold 45 such packets, so the batch is limited to 10 too.
    const std::size_t burst = std::clamp<std::size_t>(ngtcp2_conn_get_send_quantum(conn_) / maxSize, 1, kMaxBurst);
    // Full-size packets are gathered and sent in one call; a shorter one ends the batch.
    const std::size_t batchMax = std::clamp<std::size_t>(kMaxBatchBytes / maxSize, 1, burst);
    if (packetBuffer_.size() < maxSize * batchMax) packetBuffer_.resize(maxSize * batchMax);
    std::size_t batched = 0;
    std::size_t batchCount = 0;
    std::size_t batchSegment = 0; // the first packet's size: the others match it, the last may be shorter
    const auto sendBatch = [&] {
        if (batched == 0) return true;
        const std::span<const std::uint8_t> batch(packetBuffer_.data(), batched);
        const std::size_t segment = batchCount > 1 ? batchSegment : 0;
        // The counters are cleared before the send, while `batch` still refers to the bytes. On a
        // full socket those are copied out, as the buffer is reused by the next call.
        batched = 0;
        batchCount = 0;
        if (endpoint_->sendPacket(batch, *remote_, this, segment)) return true;
        if (blockedPacket_.empty()) {
            blockedPacket_.assign(batch.begin(), batch.end());
            blockedSegment_ = segment;
        }
        return false;
    };
    ngtcp2_path_storage ps;
    ngtcp2_path_storage_zero(&ps);
    ngtcp2_pkt_info info{};
    std::size_t packets = 0;
    bool blocked = false;
    for (;;) {
        StreamId id = -1;
        // `nextWritable` moves the cursor as it picks, so the old position is kept for the case
        // where the packet takes nothing from the stream.
        const StreamId turn = cursor_;
        OutStream* s = nextWritable(id);
        ngtcp2_vec vec[16];
        std::size_t count = 0;
        std::uint32_t flags = NGTCP2_WRITE_STREAM_FLAG_MORE;
        if (s) {
            std::uint64_t offset = s->written;
            for (auto& chunk : s->chunks) {
                if (count == std::size(vec)) break;
                // Skips chunks already written in full, which stay in the list until they are
                // acknowledged. With chunks ending at 100 and 150 and 120 bytes written, the first
                // is passed over and the second starts 120 - 100 = 20 bytes in, with 30 to go.
                if (chunk.end <= offset) continue;
                const std::uint64_t begin = chunk.end - chunk.size;
                vec[count].base = const_cast<std::uint8_t*>(chunk.data) + (offset - begin);
                vec[count].len = static_cast<std::size_t>(chunk.end - offset);
                offset = chunk.end;
                ++count;
            }
            // The end is offered only when the vectors reach the last queued byte; with more than
            // 16 chunks waiting it is left for a later round.
            if (s->finQueued && offset == s->queued) flags |= NGTCP2_WRITE_STREAM_FLAG_FIN;
        }
        ngtcp2_ssize accepted = -1;
        const auto n = ngtcp2_conn_writev_stream(conn_, &ps.path, &info, packetBuffer_.data() + batched, maxSize,
                                                 &accepted, flags, s ? id : -1, vec, count, ts);
        // A packet that took none of the stream's bytes (one of the handshake's, say) leaves it its turn.
        if (s && accepted < 0) cursor_ = turn;
        auto consume = [&] {
            // A negative count means the stream had no part in the packet; 0 is valid and stands
            // for an end without bytes.
            if (!s || accepted < 0) return;
            s->written += static_cast<std::uint64_t>(accepted);
            if ((flags & NGTCP2_WRITE_STREAM_FLAG_FIN) && s->written == s->queued) s->finWritten = true;
        };
        if (n < 0) {
            if (n == NGTCP2_ERR_WRITE_MORE) {
                // The packet still has room. The next round calls ngtcp2 with the same buffer
                // position, so bytes of another stream can fill it up, or no stream at all to
                // finish it.
                consume();
                continue;
            }
            if (s && n == NGTCP2_ERR_STREAM_DATA_BLOCKED) {
                // The peer's window for this stream is used up. Taking it out of the turns lets
                // the others go on, and keeps this loop from picking it forever.
                s->blocked = true;
                continue;
            }
            if (s && (n == NGTCP2_ERR_STREAM_SHUT_WR || n == NGTCP2_ERR_STREAM_NOT_FOUND)) {
                s->abandoned = true;
                continue;
            }
            // The packets gathered so far are finished and go out ahead of the close.
            sendBatch();
            closeWithError(static_cast<int>(n));
            return;
        }
        consume();
        // Nothing more may go out now: there is nothing to send, or congestion control or pacing
        // holds it back. The expiry that `armTimer` reads next brings the connection back here.
        if (n == 0) break;
        const auto length = static_cast<std::size_t>(n);
        if (batchCount > 0 && length > batchSegment) {
            // A longer packet cannot follow shorter segments: the batch goes first.
            std::vector<std::uint8_t> longer(packetBuffer_.begin() + static_cast<std::ptrdiff_t>(batched),
                                             packetBuffer_.begin() + static_cast<std::ptrdiff_t>(batched + length));
            if (!sendBatch()) { // the longer one is lost like any datagram; recovery resends it
                blocked = true;
                break;
            }
            std::memcpy(packetBuffer_.data(), longer.data(), length);
        }
        if (batchCount == 0) batchSegment = length;
        batched += length;
        ++batchCount;
        ++packets;
        // The kernel cuts at a fixed length, so only the last packet may be shorter: 1440, 1440
        // and 900 go out as 3780 bytes with a segment of 1440.
        if ((length < batchSegment || batchCount == batchMax) && !sendBatch()) {
            blocked = true;
            break;
        }
        if (packets >= burst) break;
    }
    if (!blocked) sendBatch();
    // Starts ngtcp2's pacing from this write; the next expiry then says when the following burst
    // may leave.
    ngtcp2_conn_update_pkt_tx_time(conn_, ts);
    // Erased here, after the loop, when no `OutStream` pointer taken in it is in use any more.
    for (StreamId closed : closedStreams_) out_.erase(closed);
    closedStreams_.clear();
}

void QuicConnection::acked(StreamId stream, std::uint64_t upTo) {
    auto it = out_.find(stream);
    if (it == out_.end()) return;
    OutStream& s = it->second;
    // The highest acknowledged position. With chunks ending at 100 and 150, a value of 120
    // releases the first and keeps the second, as ngtcp2 may need any part of it again for a
    // retransmission.
    s.acked = std::max(s.acked, upTo);
    while (!s.chunks.empty() && s.chunks.front().end <= s.acked) {
        if (s.chunks.front().done) {
            Event e{Event::done, stream};
            // Runs later from `dispatch`, not inside ngtcp2's callback, so the owner may send or
            // cancel in it.
            e.doneFn = std::move(s.chunks.front().done);
            events_.push_back(std::move(e));
        }
        s.chunks.pop_front();
    }
}

void QuicConnection::abandon(StreamId stream, const std::string& error) {
    auto it = out_.find(stream);
    if (it == out_.end()) return;
    it->second.abandoned = true;
    // Only the `done` functions are taken out, each to be called with the error. The chunks and
    // their buffers stay, since ngtcp2 may still refer to the bytes.
    for (auto& chunk : it->second.chunks) {
        if (!chunk.done) continue;
        Event e{Event::done, stream, error};
        e.doneFn = std::move(chunk.done);
        events_.push_back(std::move(e));
    }
}

void QuicConnection::dispatch() {
    // Before `start` the events simply collect; an accepted connection delivers what came with its
    // handshake this way once its owner is ready.
    if (!started_ || cancelled_) return;
    auto alive = std::weak_ptr<int>(alive_);
    while (!events_.empty()) {
        // Handlers may add events, so the list is taken out before it is walked; the outer loop
        // then picks up the new ones.
        auto events = std::move(events_);
        events_.clear();
        for (auto& e : events) {
            switch (e.kind) {
            case Event::ready:
                state_ = State::ready;
                handlers_.onState(State::ready, {});
                break;
            case Event::waiting:
                if (state_ == State::preparing) state_ = State::waiting;
                handlers_.onState(State::waiting, e.error);
                break;
            case Event::opened: handlers_.onStreamOpened(e.stream); break;
            case Event::data: handlers_.onStreamData(e.stream, e.bytes, e.fin); break;
            case Event::reset: handlers_.onStreamReset(e.stream); break;
            case Event::done:
                if (e.error.empty())
                    e.doneFn(std::nullopt);
                else
                    e.doneFn(e.error);
                break;
            case Event::failed: handlers_.onState(State::failed, e.error); break;
            case Event::cancelled: handlers_.onState(State::cancelled, {}); break;
            }
            // Any handler may have destroyed this object or cancelled it. The token is a local and
            // is looked at first; `cancelled_` is a member and may only be read if the object
            // still exists.
            if (alive.expired()) return;
            if (cancelled_) return;
        }
    }
}

std::optional<QuicConnection::StreamId> QuicConnection::openStream() {
    // Streams wait for the handshake, so none is opened towards a peer whose certificate has not
    // been checked. An empty result can also mean that the peer's stream limit is reached.
    if (over_ || !conn_ || !handshakeDone_) return std::nullopt;
    std::int64_t id = -1;
    if (ngtcp2_conn_open_bidi_stream(conn_, &id, nullptr) != 0) return std::nullopt;
    out_[id];
    return id;
}

void QuicConnection::scheduleFlush() {
    // Several sends in one turn of the queue share one flush, so small pieces can end up in the
    // same packet.
    if (flushPosted_ || over_) return;
    flushPosted_ = true;
    queue_.post([this, alive = std::weak_ptr<int>(alive_)] {
        if (alive.expired()) return;
        // Cleared before `afterIo`, because a handler called from there may send again and needs a
        // new flush posted.
        flushPosted_ = false;
        afterIo();
    });
}

void QuicConnection::send(StreamId stream, std::vector<std::uint8_t> bytes, SendDone done) {
    const std::size_t size = bytes.size();
    // Wraps the bytes in a shared buffer and takes the general path with the whole range.
    send(stream, std::make_shared<const std::vector<std::uint8_t>>(std::move(bytes)), 0, size, std::move(done));
}

void QuicConnection::send(StreamId stream, std::shared_ptr<const std::vector<std::uint8_t>> buffer, std::size_t offset,
                          std::size_t size, SendDone done) {
    OutStream* s = nullptr;
    if (!over_ && conn_) {
        // Creates the entry on the first send, which is how a stream opened by the peer gets its
        // sending side.
        s = &out_[stream];
        if (s->abandoned || s->finQueued) s = nullptr;
    }
    if (!s) {
        if (done)
            queue_.post([done = std::move(done), alive = std::weak_ptr<int>(alive_)] {
                if (!alive.expired()) done(std::string("Connection is closed"));
            });
        return;
    }
    s->queued += size;
    // Points into the shared buffer, which the chunk keeps alive until it is released; nothing is
    // copied. `offset` and `size` must lie within the buffer, as this is not checked. The chunk's
    // end is its position in the stream: with 100 bytes queued before, 50 more end at 150.
    const std::uint8_t* data = buffer->data() + offset;
    s->chunks.push_back({std::move(buffer), data, size, s->queued, std::move(done)});
    scheduleFlush();
}

void QuicConnection::finish(StreamId stream) {
    if (over_ || !conn_) return;
    // Bytes queued earlier still go out, followed by the end of the stream; further sends on it
    // are refused.
    out_[stream].finQueued = true;
    scheduleFlush();
}

void QuicConnection::reset(StreamId stream) {
    if (over_ || !conn_) return;
    ngtcp2_conn_shutdown_stream(conn_, stream, 0);
    if (auto it = out_.find(stream); it != out_.end()) {
        it->second.abandoned = true;
        // Unlike in `abandon`, the `done` functions are dropped without a call, since the owner
        // itself gave the stream up. The buffers stay.
        for (auto& chunk : it->second.chunks) chunk.done = nullptr;
    }
    scheduleFlush();
}

std::uint64_t QuicConnection::unacknowledged(StreamId stream) const {
    auto it = out_.find(stream);
    // Counts bytes still queued as well as those under way: 150 queued and 100 acknowledged give
    // 50. An unknown or already erased stream gives 0.
    return it == out_.end() ? 0 : it->second.queued - it->second.acked;
}

std::optional<std::string> QuicConnection::negotiatedAlpn() const {
    if (!tls_) return std::nullopt;
    gnutls_datum_t p{};
    // Empty while no protocol has been agreed on, and also when the handshake ended without one.
    if (gnutls_alpn_get_selected_protocol(tls_, &p) < 0 || !p.data) return std::nullopt;
    return std::string(reinterpret_cast<const char*>(p.data), p.size);
}

QuicListener::QuicListener(std::shared_ptr<QuicEndpoint> endpoint) : endpoint_(std::move(endpoint)) {}

QuicListener::~QuicListener() {
    // Ends the waiting handshakes and stops new ones; the socket stays open as long as an accepted
    // connection uses it.
    if (endpoint_) endpoint_->stopAccepting();
}

Result<std::unique_ptr<QuicListener>> QuicListener::listen(EventQueue& queue, const SocketAddress& bind,
                                                           TlsSettings settings, AcceptFn onAccept, QuicOptions options,
                                                           std::size_t maxHandshakes) {
    auto credentials = TlsCredentials::make(settings.identity);
    if (!credentials || !settings.identity.key) return unexpected(Error{"NET", "TLS identity is not usable"});
    const int fd = ::socket(bind.family(), SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0) return unexpected(Error{"NET", quicErrnoText(errno)});
    // The endpoint owns the socket from here, so the early returns below close it.
    auto endpoint = std::make_shared<QuicEndpoint>(queue, fd);
    int on = 1;
    if (bind.family() == AF_INET6) {
        // "::" takes IPv4 too: its datagrams arrive from and leave to mapped addresses.
        int off = 0;
        ::setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &off, sizeof off);
        ::setsockopt(fd, IPPROTO_IPV6, IPV6_RECVPKTINFO, &on, sizeof on);
    } else {
        ::setsockopt(fd, IPPROTO_IP, IP_PKTINFO, &on, sizeof on);
    }
    if (::bind(fd, bind.sa(), bind.length) != 0) return unexpected(Error{"NET", quicErrnoText(errno)});
    // Read back after binding, so that with port 0 `port` tells the one the system chose.
    auto local = SocketAddress::localOf(fd);
    if (!local) return unexpected(Error{"NET", quicErrnoText(errno)});
    endpoint->bound_ = *local;
    endpoint->accepting_ = true;
    endpoint->settings_ = std::move(settings);
    endpoint->options_ = options;
    endpoint->credentials_ = std::move(credentials);
    endpoint->onAccept_ = std::move(onAccept);
    endpoint->maxHandshakes_ = maxHandshakes;
    // Comes last, when the fields that `accept` reads for a first packet are filled in.
    endpoint->watch();
    return std::unique_ptr<QuicListener>(new QuicListener(std::move(endpoint)));
}

std::uint16_t QuicListener::port() const { return endpoint_->bound_.port(); }

// Includes handshakes that have finished or failed but have not been settled yet.
std::size_t QuicListener::handshakesInFlight() const { return endpoint_->handshaking_.size(); }

} // namespace tarn::net

/*
 * Runs TLS 1.3 over non-blocking TCP sockets with GnuTLS, driven by epoll events from an
 * EventQueue. A connection goes from TCP connect through the handshake to ready; readAll() then
 * gathers records into batches for the handlers, while sends are written at once where possible
 * and otherwise queued for flush(). GnuTLS reaches the socket through push() and pull(), which
 * join outgoing records and read ahead. A handler may destroy its connection, so code that
 * continues after one first checks a weak reference to alive_. Accepted connections share the
 * listener's credentials and skip the TCP connect.
 */
#include "net/tls.h"

#include "net/tls_credentials.h"

#include <gnutls/gnutls.h>
#include <gnutls/x509.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace tarn::net {
namespace {

// TLS 1.3 is the one version left enabled; everything else follows GnuTLS's NORMAL set.
constexpr const char* kPriorities = "NORMAL:-VERS-ALL:+VERS-TLS1.3";
// The first is the plaintext batch for the data handler, the second the ciphertext that one recv()
// may fetch. Both buffers get their size on first use.
constexpr std::size_t kReadSize = 512 * 1024;
constexpr std::size_t kReadAhead = 256 * 1024;

// GnuTLS's text, with the alert's name when the peer sent one.
std::string tlsErrorText(gnutls_session_t session, int error) {
    std::string text = gnutls_strerror(error);
    if (session && (error == GNUTLS_E_FATAL_ALERT_RECEIVED || error == GNUTLS_E_WARNING_ALERT_RECEIVED))
        if (const char* name = gnutls_alert_get_name(gnutls_alert_get(session))) text += std::string(" (") + name + ")";
    return text;
}
// 2^14 bytes, the most plaintext a TLS record may carry; longer sends are cut into pieces of this
// size.
constexpr std::size_t kRecordChunk = 16 * 1024;

std::string errnoText(int err) { return std::strerror(err); }

// Best effort: the results are ignored, as the connection works without these options. TCP_NODELAY
// stops the kernel from delaying small writes; push() asks for a delay itself where more follows.
// TCP_NOTSENT_LOWAT keeps the socket from counting as writable while many unsent bytes sit in the
// kernel, so the backlog stays in outgoing_.
void setTcpOptions(int fd, const TcpOptions& o) {
    int on = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    ::setsockopt(fd, SOL_SOCKET, SO_KEEPALIVE, &on, sizeof on);
    ::setsockopt(fd, IPPROTO_TCP, TCP_KEEPIDLE, &o.keepIdle, sizeof o.keepIdle);
    ::setsockopt(fd, IPPROTO_TCP, TCP_KEEPINTVL, &o.keepInterval, sizeof o.keepInterval);
    ::setsockopt(fd, IPPROTO_TCP, TCP_KEEPCNT, &o.keepCount, sizeof o.keepCount);
    ::setsockopt(fd, IPPROTO_TCP, TCP_NOTSENT_LOWAT, &o.notSentLowWater, sizeof o.notSentLowWater);
}

} // namespace

TlsCredentials::~TlsCredentials() {
    if (creds) gnutls_certificate_free_credentials(creds);
}

// An empty identity gives credentials without a certificate, as for an anonymous client; a key
// without a certificate, or the reverse, gives null. Early returns free the allocation through
// `out`.
std::shared_ptr<TlsCredentials> TlsCredentials::make(const TlsIdentity& identity) {
    auto out = std::make_shared<TlsCredentials>();
    if (gnutls_certificate_allocate_credentials(&out->creds) < 0) return nullptr;
    if (!identity.key && identity.certificateDER.empty()) return out;
    if (!identity.key || identity.certificateDER.empty()) return nullptr;
    gnutls_x509_crt_t crt = nullptr;
    if (gnutls_x509_crt_init(&crt) < 0) return nullptr;
    gnutls_datum_t der{const_cast<unsigned char*>(identity.certificateDER.data()),
                       static_cast<unsigned>(identity.certificateDER.size())};
    const bool ok = gnutls_x509_crt_import(crt, &der, GNUTLS_X509_FMT_DER) >= 0 &&
                    gnutls_certificate_set_x509_key(
                        out->creds, &crt, 1, static_cast<gnutls_x509_privkey_t>(identity.key->gnutlsX509Key())) >= 0;
    // Released on success too, because the credentials hold their own copy.
    gnutls_x509_crt_deinit(crt);
    if (!ok) return nullptr;
    return out;
}

// Returns 0 or a GnuTLS error. An empty `check` lets any chain through. `leaf` is filled only
// after the check has agreed, and handshake() relies on that to tell whether a certificate was
// seen at all.
int tlsCheckPeerChain(gnutls_session_t session, const PeerCheck& check,
                      std::optional<std::vector<std::uint8_t>>& leaf) {
    unsigned count = 0;
    const gnutls_datum_t* chain = gnutls_certificate_get_peers(session, &count);
    if (!chain || count == 0) return GNUTLS_E_CERTIFICATE_ERROR;
    // Views into the session's memory, meant for the duration of the check; the leaf is copied
    // below because it is kept.
    std::vector<std::span<const std::uint8_t>> spans;
    for (unsigned i = 0; i < count; ++i) spans.emplace_back(chain[i].data, chain[i].size);
    if (check && !check(spans)) return GNUTLS_E_CERTIFICATE_ERROR;
    leaf.emplace(chain[0].data, chain[0].data + chain[0].size);
    return 0;
}

TlsConnection::TlsConnection(EventQueue& queue, int fd, bool isServer, std::shared_ptr<Credentials> credentials,
                             TlsSettings settings, TcpOptions options)
    : queue_(queue),
      fd_(fd),
      isServer_(isServer),
      credentials_(std::move(credentials)),
      settings_(std::move(settings)),
      options_(options) {}

// The socket and its watch go first, so no event reaches a connection without a session. As alive_
// goes with the members, closures still on the queue find it expired and do nothing.
TlsConnection::~TlsConnection() {
    closeSocket();
    if (tls_) gnutls_deinit(tls_);
}

// GnuTLS calls this inside gnutls_handshake(), and a non-zero result makes the handshake fail. The
// session pointer is the connection, as set in setUpSession().
int TlsConnection::verifyPeer(gnutls_session_int* session) {
    auto* self = static_cast<TlsConnection*>(gnutls_session_get_ptr(session));
    if (!self) return GNUTLS_E_CERTIFICATE_ERROR;
    return tlsCheckPeerChain(session, self->settings_.checkPeer, self->peerLeaf_);
}

// Any false becomes State::failed in start(). A session that was initialised stays in tls_ for the
// destructor to free.
bool TlsConnection::setUpSession(bool requireClientCertificate) {
    if (!credentials_) return false;
    // Non-blocking, so GnuTLS returns GNUTLS_E_AGAIN where it would otherwise hold up the queue;
    // without tickets there is nothing to resume a session from.
    const unsigned flags = (isServer_ ? GNUTLS_SERVER : GNUTLS_CLIENT) | GNUTLS_NONBLOCK | GNUTLS_NO_TICKETS;
    if (gnutls_init(&tls_, flags) < 0) {
        tls_ = nullptr;
        return false;
    }
    if (gnutls_priority_set_direct(tls_, kPriorities, nullptr) < 0) return false;
    if (gnutls_credentials_set(tls_, GNUTLS_CRD_CERTIFICATE, credentials_->creds) < 0) return false;
    if (isServer_)
        gnutls_certificate_server_set_request(tls_,
                                              requireClientCertificate ? GNUTLS_CERT_REQUIRE : GNUTLS_CERT_IGNORE);
    std::vector<gnutls_datum_t> protocols;
    for (auto& p : settings_.alpn)
        protocols.push_back({reinterpret_cast<unsigned char*>(p.data()), static_cast<unsigned>(p.size())});
    if (!protocols.empty() &&
        gnutls_alpn_set_protocols(tls_, protocols.data(), static_cast<unsigned>(protocols.size()), 0) < 0)
        return false;
    gnutls_session_set_ptr(tls_, this);
    gnutls_session_set_verify_function(tls_, &TlsConnection::verifyPeer);
    gnutls_transport_set_ptr(tls_, this);
    gnutls_transport_set_vec_push_function(tls_, &TlsConnection::push);
    gnutls_transport_set_pull_function(tls_, &TlsConnection::pull);
    gnutls_transport_set_pull_timeout_function(tls_, &TlsConnection::pullTimeout);
    return true;
}

// giovec_t has the layout of iovec, so GnuTLS's buffers go to the kernel as they are. MSG_NOSIGNAL
// makes a write to a closed peer an error instead of a SIGPIPE, which would by default end the
// process.
ssize_t TlsConnection::push(void* self, const giovec_t* iov, int count) {
    msghdr msg{};
    msg.msg_iov = const_cast<iovec*>(reinterpret_cast<const iovec*>(iov));
    msg.msg_iovlen = static_cast<std::size_t>(count);
    auto* c = static_cast<TlsConnection*>(self);
    // A message's records but its last are held for the next: one segment, one wake-up of the reader.
    return ::sendmsg(c->fd_, &msg, MSG_NOSIGNAL | (c->moreFollows_ ? MSG_MORE : 0));
}

// GnuTLS reads a record's header and then its body; one read from the socket
// serves many of them.
ssize_t TlsConnection::pull(void* self, void* data, std::size_t size) {
    auto* c = static_cast<TlsConnection*>(self);
    // The socket is read only when the buffer is used up. If one recv() brings 105 bytes, GnuTLS
    // can take a 5-byte header and then a 100-byte body, the second without a system call.
    if (c->inStart_ == c->inEnd_) {
        if (c->inBuffer_.size() != kReadAhead) c->inBuffer_.resize(kReadAhead);
        const ssize_t n = ::recv(c->fd_, c->inBuffer_.data(), c->inBuffer_.size(), 0);
        if (n <= 0) {
            // From this errno GnuTLS tells "try again" from a real failure. A return of 0 means
            // that the peer has closed its side.
            gnutls_transport_set_errno(c->tls_, errno);
            return n;
        }
        c->inStart_ = 0;
        c->inEnd_ = static_cast<std::size_t>(n);
    }
    const std::size_t n = std::min(size, c->inEnd_ - c->inStart_);
    std::memcpy(data, c->inBuffer_.data() + c->inStart_, n);
    c->inStart_ += n;
    return static_cast<ssize_t>(n);
}

// Bytes already read ahead count as readable. poll() knows the socket alone and could wait for
// data that is in hand.
int TlsConnection::pullTimeout(void* self, unsigned int ms) {
    auto* c = static_cast<TlsConnection*>(self);
    if (c->inStart_ != c->inEnd_) return 1;
    pollfd p{c->fd_, POLLIN, 0};
    return ::poll(&p, 1, ms == GNUTLS_INDEFINITE_TIMEOUT ? -1 : static_cast<int>(ms));
}

// Hands back a connection even when the socket or the connect fails; start() then reports
// startError_ as waiting. Unusable credentials are kept as null and make start() report failed if
// the socket is good.
std::unique_ptr<TlsConnection> TlsConnection::connect(EventQueue& queue, const SocketAddress& to, TlsSettings settings,
                                                      TcpOptions options) {
    const int fd = ::socket(to.family(), SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    auto credentials = Credentials::make(settings.identity);
    std::unique_ptr<TlsConnection> c(
        new TlsConnection(queue, fd, false, std::move(credentials), std::move(settings), options));
    if (fd < 0) {
        c->startError_ = errnoText(errno); // start() reports it
        return c;
    }
    setTcpOptions(fd, options);
    // EINPROGRESS is the usual answer of a non-blocking connect, whose outcome arrives later as an
    // event.
    if (::connect(fd, to.sa(), to.length) != 0 && errno != EINPROGRESS) {
        c->startError_ = errnoText(errno);
        c->closeSocket();
        return c;
    }
    c->connecting_ = true;
    return c;
}

// The first call alone starts anything. Early failures are posted, not reported inside start(),
// and the state is looked at again when they run, because a cancel() may have come in between.
void TlsConnection::start(Handlers handlers) {
    handlers_ = std::move(handlers);
    if (started_) return;
    started_ = true;
    if (fd_ < 0) {
        state_ = State::waiting;
        auto alive = std::weak_ptr<int>(alive_);
        queue_.post([this, alive] {
            if (!alive.expired() && state_ == State::waiting) handlers_.onState(State::waiting, startError_);
        });
        return;
    }
    if (!setUpSession(true)) {
        auto alive = std::weak_ptr<int>(alive_);
        state_ = State::failed;
        queue_.post([this, alive] {
            if (!alive.expired() && state_ == State::failed) handlers_.onState(State::failed, "TLS set-up failed");
        });
        return;
    }
    // A connecting socket signals its outcome by becoming writable.
    interest_ = connecting_ ? EPOLLOUT : (EPOLLIN | EPOLLOUT);
    watch_ = queue_.watch(fd_, interest_, [this](std::uint32_t events) { onEvents(events); });
    auto alive = std::weak_ptr<int>(alive_);
    // One timer covers both the TCP connect and the handshake. Running out during the connect
    // means waiting, as the peer was not reached; running out afterwards means failed.
    connectTimer_ = queue_.postDelayed(options_.connectTimeout, [this, alive] {
        if (alive.expired()) return;
        if (state_ == State::setup || state_ == State::preparing)
            fail(connecting_ ? State::waiting : State::failed, errnoText(ETIMEDOUT));
    });
    if (!connecting_) {
        state_ = State::preparing;
        handlers_.onState(State::preparing, {});
    }
}

void TlsConnection::onEvents(std::uint32_t events) {
    auto alive = std::weak_ptr<int>(alive_);
    if (connecting_) {
        finishConnect();
        return;
    }
    if (state_ == State::preparing) {
        handshake();
        return;
    }
    if (state_ != State::ready) return;
    // Hang-ups and errors take the read path too, which delivers the data still there and then
    // finds the end or the error.
    if (events & (EPOLLIN | EPOLLHUP | EPOLLERR)) readAll();
    // The data handler may have destroyed or cancelled the connection.
    if (alive.expired() || state_ != State::ready) return;
    if (events & EPOLLOUT) flush();
}

// SO_ERROR holds the outcome of the non-blocking connect. An error there leaves the connection
// waiting, not failed.
void TlsConnection::finishConnect() {
    int err = 0;
    socklen_t len = sizeof err;
    ::getsockopt(fd_, SOL_SOCKET, SO_ERROR, &err, &len);
    if (err != 0) {
        fail(State::waiting, errnoText(err));
        return;
    }
    connecting_ = false;
    state_ = State::preparing;
    auto alive = std::weak_ptr<int>(alive_);
    handlers_.onState(State::preparing, {});
    if (alive.expired()) return;
    handshake();
}

// Runs again on each event while the state is preparing; GnuTLS resumes where it stopped.
void TlsConnection::handshake() {
    const int rc = gnutls_handshake(tls_);
    if (rc == GNUTLS_E_AGAIN || rc == GNUTLS_E_INTERRUPTED) {
        // Direction 1 means that GnuTLS was stopped while writing. Watching just the direction it
        // needs avoids wake-ups that cannot advance the handshake.
        interest_ = gnutls_record_get_direction(tls_) == 1 ? EPOLLOUT : EPOLLIN;
        queue_.modify(watch_, interest_);
        return;
    }
    if (rc < 0) {
        refuseHandshake(rc);
        return;
    }
    if (!peerLeaf_) { // a peer that sent no certificate never reached the check
        refuseHandshake(GNUTLS_E_NO_CERTIFICATE_FOUND);
        return;
    }
    connectTimer_.cancel();
    state_ = State::ready;
    updateInterest();
    auto alive = std::weak_ptr<int>(alive_);
    handlers_.onState(State::ready, {});
    if (alive.expired() || state_ != State::ready) return;
    // Sends made before this point could only be queued.
    flush();
    if (alive.expired() || state_ != State::ready) return;
    // Such records may already sit in inBuffer_, where epoll cannot see them, so waiting for the
    // next event could leave them undelivered.
    readAll(); // records that arrived with the handshake
}

// The peer hears why in an alert, unless the failure was its alert or the socket's.
void TlsConnection::refuseHandshake(int error) {
    const bool socketGone = error == GNUTLS_E_FATAL_ALERT_RECEIVED || error == GNUTLS_E_PREMATURE_TERMINATION ||
                            error == GNUTLS_E_PUSH_ERROR || error == GNUTLS_E_PULL_ERROR;
    if (!socketGone && tls_ && fd_ >= 0) {
        if (error == GNUTLS_E_NO_CERTIFICATE_FOUND || error == GNUTLS_E_CERTIFICATE_REQUIRED)
            gnutls_alert_send(tls_, GNUTLS_AL_FATAL, GNUTLS_A_CERTIFICATE_REQUIRED);
        else
            gnutls_alert_send_appropriate(tls_, error);
        // Closing with unread input would send a reset that can overtake the alert.
        ::shutdown(fd_, SHUT_WR);
        // MSG_DONTWAIT ends the loop as soon as nothing more is there; the bytes are discarded.
        std::uint8_t sink[4096];
        while (::recv(fd_, sink, sizeof sink, MSG_DONTWAIT) > 0) {}
    }
    fail(State::failed, tlsErrorText(tls_, error));
}

void TlsConnection::readAll() {
    auto alive = std::weak_ptr<int>(alive_);
    if (readBuffer_.size() != kReadSize) readBuffer_.resize(kReadSize);
    // Records are gathered until the socket is drained or the buffer cannot take another,
    // so the receiver handles a batch, not every 16 KiB record, on its own.
    std::size_t filled = 0;
    // Hands over the batch. False means that the handler destroyed or ended the connection, and
    // the caller must return without touching a member.
    const auto deliver = [&] {
        if (filled == 0) return true;
        const std::size_t n = filled;
        filled = 0;
        handlers_.onData(std::span<const std::uint8_t>(readBuffer_.data(), n));
        return !alive.expired() && state_ == State::ready;
    };
    while (state_ == State::ready) {
        // Delivers when a full record plus some slack might not fit. After 31 full records 507904
        // bytes are filled and 16384 are free, less than the 16640 wanted, so the batch goes out
        // before the next read.
        if (readBuffer_.size() - filled < kRecordChunk + 256 && !deliver()) return;
        const ssize_t n = gnutls_record_recv(tls_, readBuffer_.data() + filled, readBuffer_.size() - filled);
        if (n > 0) {
            filled += static_cast<std::size_t>(n);
            continue;
        }
        // Reading has to go on until this point, because bytes left in inBuffer_ raise no further
        // event.
        if (n == GNUTLS_E_AGAIN || n == GNUTLS_E_INTERRUPTED) {
            deliver();
            return;
        }
        if (n < 0 && !gnutls_error_is_fatal(static_cast<int>(n))) continue;
        // Data that came before the end or the error reaches the handler first.
        if (!deliver()) return;
        if (n == 0) {
            // Zero is the peer's orderly close. State and socket are settled before the callback,
            // since the handler may destroy the connection.
            state_ = State::cancelled;
            closeSocket();
            handlers_.onEnd();
            return;
        }
        state_ = State::failed;
        closeSocket();
        handlers_.onReadError(tlsErrorText(tls_, static_cast<int>(n)));
        return;
    }
}

void TlsConnection::send(std::vector<std::uint8_t> bytes, SendDone done) {
    const std::size_t size = bytes.size();
    enqueue(std::make_shared<const std::vector<std::uint8_t>>(std::move(bytes)), 0, size, std::move(done));
}

// Takes bytes [begin, end) behind the earlier chunks. On a failed or cancelled connection nothing
// is queued and `done` gets its error within this call. Before ready, chunks wait for the flush()
// that follows the handshake.
void TlsConnection::enqueue(std::shared_ptr<const std::vector<std::uint8_t>> buffer, std::size_t begin, std::size_t end,
                            SendDone done) {
    if (state_ == State::failed || state_ == State::cancelled) {
        if (done) done(std::string("Connection is closed"));
        return;
    }
    pendingBytes_ += end - begin;
    outgoing_.push_back({std::move(buffer), begin, end, std::move(done)});
    if (state_ == State::ready) flush();
}

// Writes without queueing and returns how many bytes GnuTLS took; with chunks already queued it
// takes none, or these bytes would overtake them. 40000 bytes make records of 16384, 16384 and
// 7232. If the second is held back, 16384 is returned and the caller queues the other 23616, whose
// first chunk again has the size of the held record.
std::size_t TlsConnection::writeNow(std::span<const std::uint8_t> bytes) {
    std::size_t offset = 0;
    if (state_ != State::ready || !outgoing_.empty()) return 0;
    while (offset < bytes.size()) {
        const std::size_t chunk = std::min(kRecordChunk, bytes.size() - offset);
        moreFollows_ = offset + chunk < bytes.size();
        const ssize_t n = gnutls_record_send(tls_, bytes.data() + offset, chunk);
        // Held back (GnuTLS keeps the record and wants the same call again) or failed:
        // the rest goes the queued way, which retries it or reports the error.
        if (n <= 0) break;
        offset += static_cast<std::size_t>(n);
    }
    // Cleared so that push() does not hold back a later, unrelated record.
    moreFollows_ = false;
    return offset;
}

// Completes a send that was written in full. It is posted so that `done` does not run inside
// send(), and dropped if the connection is gone by then.
void TlsConnection::sent(SendDone done) {
    if (!done) return;
    auto alive = std::weak_ptr<int>(alive_);
    queue_.post([alive, done = std::move(done)] {
        if (!alive.expired()) done(std::nullopt);
    });
}

// Copies only the tail that could not be written, so the caller's bytes need not outlive the call.
void TlsConnection::send(std::span<const std::uint8_t> bytes, SendDone done) {
    const std::size_t offset = writeNow(bytes);
    if (offset == bytes.size()) return sent(std::move(done));
    send(std::vector<std::uint8_t>(bytes.begin() + static_cast<std::ptrdiff_t>(offset), bytes.end()), std::move(done));
}

void TlsConnection::send(std::shared_ptr<const std::vector<std::uint8_t>> buffer, std::size_t offset, std::size_t size,
                         SendDone done) {
    const std::size_t written = writeNow(std::span(buffer->data() + offset, size));
    if (written == size) return sent(std::move(done));
    enqueue(std::move(buffer), offset + written, offset + size, std::move(done));
}

void TlsConnection::flush() {
    auto alive = std::weak_ptr<int>(alive_);
    std::vector<SendDone> finished;
    std::optional<std::string> error;
    while (!outgoing_.empty()) {
        auto& out = outgoing_.front();
        const std::size_t chunk = std::min(kRecordChunk, out.end - out.offset);
        // An empty chunk writes nothing but still completes in its turn.
        if (chunk > 0) {
            moreFollows_ = out.offset + chunk < out.end;
            const ssize_t n = gnutls_record_send(tls_, out.bytes->data() + out.offset, chunk);
            // The chunk stays in front with its offset unchanged, so the next flush() repeats the
            // call with the same bytes, as GnuTLS expects for a record it holds.
            if (n == GNUTLS_E_AGAIN || n == GNUTLS_E_INTERRUPTED) break;
            if (n < 0) {
                error = gnutls_strerror(static_cast<int>(n));
                break;
            }
            out.offset += static_cast<std::size_t>(n);
            pendingBytes_ -= static_cast<std::size_t>(n);
            if (out.offset < out.end) continue;
        }
        if (out.done) finished.push_back(std::move(out.done));
        outgoing_.pop_front();
    }
    moreFollows_ = false;
    if (error) {
        // A failed write ends the connection, so the chunks still queued complete with that error.
        for (auto& out : outgoing_)
            if (out.done) finished.push_back(std::move(out.done));
        outgoing_.clear();
        pendingBytes_ = 0;
        state_ = State::failed;
        closeSocket();
    } else {
        updateInterest();
    }
    // Completions arrive later on the queue, never inside send().
    if (!finished.empty()) {
        queue_.post([alive, finished = std::move(finished), error]() {
            // One completion may destroy the connection, so the reference is checked before each
            // and the rest are dropped.
            for (const auto& done : finished) {
                if (alive.expired()) return;
                done(error);
            }
        });
    }
}

// An idle socket is writable nearly all the time, so EPOLLOUT is asked for only while chunks wait.
void TlsConnection::updateInterest() {
    if (watch_ == 0 || state_ != State::ready) return;
    const std::uint32_t wanted = EPOLLIN | (outgoing_.empty() ? 0U : static_cast<std::uint32_t>(EPOLLOUT));
    if (wanted != interest_) {
        interest_ = wanted;
        queue_.modify(watch_, interest_);
    }
}

// The first ending wins, and waiting counts as one. The handler comes last because it may destroy
// the connection.
void TlsConnection::fail(State state, const std::string& error) {
    if (state_ == State::failed || state_ == State::cancelled || state_ == State::waiting) return;
    state_ = state;
    connectTimer_.cancel();
    closeSocket();
    handlers_.onState(state, error);
}

// Calls no handler, and the completions of chunks still queued are dropped without being run.
void TlsConnection::cancel() {
    if (state_ == State::cancelled) return;
    connectTimer_.cancel();
    // The last records and the goodbye should leave at once, not be held for more.
    moreFollows_ = false;
    if (state_ == State::ready && fd_ >= 0) {
        // One more try for what is queued, then a goodbye; neither waits.
        while (!outgoing_.empty()) {
            auto& out = outgoing_.front();
            const std::size_t chunk = std::min(kRecordChunk, out.end - out.offset);
            if (chunk == 0) {
                outgoing_.pop_front();
                continue;
            }
            const ssize_t n = gnutls_record_send(tls_, out.bytes->data() + out.offset, chunk);
            if (n <= 0) break;
            out.offset += static_cast<std::size_t>(n);
        }
        // Sends close_notify without waiting for the peer's; a TlsConnection at the other end
        // reads it as 0 bytes and becomes cancelled.
        gnutls_bye(tls_, GNUTLS_SHUT_WR);
    }
    state_ = State::cancelled;
    outgoing_.clear();
    pendingBytes_ = 0;
    closeSocket();
}

// Can be called repeatedly, as the cleared members make the next call do nothing. The watch is
// removed before the descriptor is closed, because the system may give the same number to another
// file right away.
void TlsConnection::closeSocket() {
    if (watch_ != 0) {
        queue_.unwatch(watch_);
        watch_ = 0;
    }
    if (fd_ >= 0) {
        ::close(fd_);
        fd_ = -1;
    }
}

// Asks the session, which outlives the socket, so it still answers after a close; the two address
// getters return none by then.
std::optional<std::string> TlsConnection::negotiatedAlpn() const {
    if (!tls_) return std::nullopt;
    gnutls_datum_t p{};
    if (gnutls_alpn_get_selected_protocol(tls_, &p) < 0 || !p.data) return std::nullopt;
    return std::string(reinterpret_cast<const char*>(p.data), p.size);
}

std::optional<std::vector<std::uint8_t>> TlsConnection::peerCertificate() const { return peerLeaf_; }

std::optional<SocketAddress> TlsConnection::remoteAddress() const {
    return fd_ >= 0 ? SocketAddress::peerOf(fd_) : std::nullopt;
}
std::optional<SocketAddress> TlsConnection::localAddress() const {
    return fd_ >= 0 ? SocketAddress::localOf(fd_) : std::nullopt;
}

TlsListener::TlsListener(EventQueue& queue, int fd, TlsSettings settings, TcpOptions options, AcceptFn onAccept)
    : queue_(queue), fd_(fd), settings_(std::move(settings)), options_(options), onAccept_(std::move(onAccept)) {}

TlsListener::~TlsListener() {
    if (watch_ != 0) queue_.unwatch(watch_);
    if (fd_ >= 0) ::close(fd_);
}

Result<std::unique_ptr<TlsListener>> TlsListener::listen(EventQueue& queue, const SocketAddress& bind,
                                                         TlsSettings settings, AcceptFn onAccept, TcpOptions options) {
    auto credentials = TlsConnection::Credentials::make(settings.identity);
    // make() accepts an empty identity, which suits a client but not a listener, so the key is
    // tested as well.
    if (!credentials || !settings.identity.key) return unexpected(Error{"NET", "TLS identity is not usable"});
    const int fd = ::socket(bind.family(), SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0) return unexpected(Error{"NET", errnoText(errno)});
    int on = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    // "::" takes IPv4 too, whatever the system's default (bindv6only) says.
    int off = 0;
    if (bind.family() == AF_INET6) ::setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &off, sizeof off);
    if (::bind(fd, bind.sa(), bind.length) != 0 || ::listen(fd, 128) != 0) {
        // Saved first, because close() may overwrite errno.
        const int err = errno;
        ::close(fd);
        return unexpected(Error{"NET", errnoText(err)});
    }
    std::unique_ptr<TlsListener> l(new TlsListener(queue, fd, std::move(settings), options, std::move(onAccept)));
    l->credentials_ = std::move(credentials);
    // Read back from the socket, since port 0 in `bind` leaves the choice to the system.
    if (auto local = SocketAddress::localOf(fd)) l->port_ = local->port();
    // The callback keeps a plain pointer: moving the unique_ptr does not move the listener, and
    // its destructor removes the watch.
    TlsListener* self = l.get();
    l->watch_ = queue.watch(fd, EPOLLIN, [self](std::uint32_t) { self->acceptAll(); });
    return l;
}

void TlsListener::acceptAll() {
    // One event may stand for several connections, so they are taken until accept4() has no more.
    for (;;) {
        const int fd = ::accept4(fd_, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (fd < 0) return; // EAGAIN, or a connection that went away meanwhile
        setTcpOptions(fd, options_);
        // Handed over before any TLS exchange; the receiver's start() begins the handshake.
        std::unique_ptr<TlsConnection> c(new TlsConnection(queue_, fd, true, credentials_, settings_, options_));
        onAccept_(std::move(c));
    }
}

} // namespace tarn::net

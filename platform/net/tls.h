#pragma once
// TLS 1.3 over TCP on GnuTLS, driven by an EventQueue: a connection that
// pushes what it receives and reports sends as processed once the kernel has
// taken them (TCP_NOTSENT_LOWAT keeps the backlog here, where it is
// counted), and a listener on a bind address. Both sides present a
// certificate; trust comes from the caller's check of the peer's chain
// (fingerprint pins), never from a certificate authority. No session
// tickets, resumption or early data.
#include <sys/uio.h>

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "core/expected.h"
#include "net/event_queue.h"
#include "net/socket_address.h"
#include "security/crypto.h"

struct gnutls_session_int;

namespace tarn::net {

struct TlsCredentials;

struct TlsIdentity {
    std::vector<std::uint8_t> certificateDER;
    std::shared_ptr<const security::P256PrivateKey> key;
};

// The peer's chain, leaf first, as DER; runs on the queue during the
// handshake. False refuses the handshake. An empty chain is refused before it.
using PeerCheck = std::function<bool(const std::vector<std::span<const std::uint8_t>>& chain)>;

struct TlsSettings {
    TlsIdentity identity;
    std::vector<std::string> alpn;
    PeerCheck checkPeer; // none: any chain with a certificate
};

struct TcpOptions {
    double connectTimeout = 5.0;
    int keepIdle = 5;
    int keepInterval = 2;
    int keepCount = 3;
    int notSentLowWater = 128 * 1024;
};

class TlsConnection {
public:
    enum class State { setup, waiting, preparing, ready, failed, cancelled };
    struct Handlers {
        // waiting: the TCP connection could not be made; failed: the handshake failed.
        std::function<void(State, const std::string& error)> onState = [](State, const std::string&) {};
        std::function<void(std::span<const std::uint8_t>)> onData = [](std::span<const std::uint8_t>) {};
        // The peer finished its side.
        std::function<void()> onEnd = [] {};
        // Receiving failed after the connection was ready.
        std::function<void(const std::string& error)> onReadError = [](const std::string&) {};
    };
    using SendDone = std::function<void(const std::optional<std::string>& error)>;

    ~TlsConnection();
    TlsConnection(const TlsConnection&) = delete;
    TlsConnection& operator=(const TlsConnection&) = delete;

    // A client connection; it starts with start(). Everything below on the queue.
    static std::unique_ptr<TlsConnection> connect(EventQueue& queue, const SocketAddress& to, TlsSettings settings,
                                                  TcpOptions options = {});

    void start(Handlers handlers);
    // Queued behind earlier sends; `done` runs later on the queue, once the
    // kernel took the last byte (or on error).
    void send(std::vector<std::uint8_t> bytes, SendDone done = {});
    // The same, writing straight from `bytes` while the socket takes them and
    // copying only what it does not take yet.
    void send(std::span<const std::uint8_t> bytes, SendDone done = {});
    // The same for bytes [offset, offset + size) of a shared buffer: what the
    // socket does not take yet is kept by reference, not copied.
    void send(std::shared_ptr<const std::vector<std::uint8_t>> buffer, std::size_t offset, std::size_t size,
              SendDone done = {});
    // Flushes what it can, says goodbye and closes; reports nothing more.
    void cancel();

    State state() const { return state_; }
    std::optional<std::string> negotiatedAlpn() const;
    // The peer's leaf certificate (DER), once the handshake has passed the check.
    std::optional<std::vector<std::uint8_t>> peerCertificate() const;
    std::optional<SocketAddress> remoteAddress() const;
    std::optional<SocketAddress> localAddress() const;
    std::size_t pendingBytes() const { return pendingBytes_; }
    int fd() const { return fd_; }

private:
    friend class TlsListener;
    using Credentials = TlsCredentials;
    struct Outgoing {
        std::shared_ptr<const std::vector<std::uint8_t>> bytes;
        std::size_t offset = 0; // next byte to send
        std::size_t end = 0;
        SendDone done;
    };

    TlsConnection(EventQueue& queue, int fd, bool isServer, std::shared_ptr<Credentials> credentials,
                  TlsSettings settings, TcpOptions options);
    bool setUpSession(bool requireClientCertificate);
    void onEvents(std::uint32_t events);
    void finishConnect();
    void handshake();
    void refuseHandshake(int error);
    void readAll();
    void flush();
    void enqueue(std::shared_ptr<const std::vector<std::uint8_t>> buffer, std::size_t begin, std::size_t end,
                 SendDone done);
    // Bytes written at once when nothing is queued (0 otherwise).
    std::size_t writeNow(std::span<const std::uint8_t> bytes);
    // A completion for bytes the socket took, later on the queue.
    void sent(SendDone done);
    void updateInterest();
    void fail(State state, const std::string& error);
    void closeSocket();
    static int verifyPeer(gnutls_session_int* session);
    // GnuTLS's transport: sends with MSG_NOSIGNAL, reads ahead of what it asks.
    static ssize_t push(void* self, const ::iovec* iov, int count);
    static ssize_t pull(void* self, void* data, std::size_t size);
    static int pullTimeout(void* self, unsigned int ms);

    EventQueue& queue_;
    int fd_ = -1;
    const bool isServer_;
    std::shared_ptr<Credentials> credentials_;
    gnutls_session_int* tls_ = nullptr;
    TlsSettings settings_;
    TcpOptions options_;
    Handlers handlers_;
    State state_ = State::setup;
    EventQueue::WatchId watch_ = 0;
    std::uint32_t interest_ = 0;
    bool connecting_ = false;
    bool started_ = false;
    bool moreFollows_ = false; // the record being sent is not its message's last
    std::deque<Outgoing> outgoing_;
    std::size_t pendingBytes_ = 0;
    std::optional<std::vector<std::uint8_t>> peerLeaf_;
    std::vector<std::uint8_t> readBuffer_;
    std::vector<std::uint8_t> inBuffer_; // read from the socket, not yet taken by GnuTLS
    std::size_t inStart_ = 0;
    std::size_t inEnd_ = 0;
    std::string startError_;
    TaskHandle connectTimer_;
    std::shared_ptr<int> alive_ = std::make_shared<int>(0);
};

class TlsListener {
public:
    using AcceptFn = std::function<void(std::unique_ptr<TlsConnection>)>;

    ~TlsListener();
    TlsListener(const TlsListener&) = delete;
    TlsListener& operator=(const TlsListener&) = delete;

    // On the queue. Accepted connections require a client certificate and are
    // handed over before start(). Errors have the code "NET".
    static Result<std::unique_ptr<TlsListener>> listen(EventQueue& queue, const SocketAddress& bind,
                                                       TlsSettings settings, AcceptFn onAccept,
                                                       TcpOptions options = {});
    std::uint16_t port() const { return port_; }

private:
    TlsListener(EventQueue& queue, int fd, TlsSettings settings, TcpOptions options, AcceptFn onAccept);
    void acceptAll();

    EventQueue& queue_;
    int fd_ = -1;
    std::uint16_t port_ = 0;
    TlsSettings settings_;
    TcpOptions options_;
    AcceptFn onAccept_;
    std::shared_ptr<TlsConnection::Credentials> credentials_;
    EventQueue::WatchId watch_ = 0;
};

} // namespace tarn::net

#pragma once
// QUIC on ngtcp2 with GnuTLS, driven by an EventQueue: a connection of
// bidirectional streams that either side may open, and a listener on a UDP
// bind address. TLS 1.3 with certificates on both sides, trust from the
// caller's check of the peer's chain (as over TCP); no session tickets,
// resumption or early data. A send counts as processed once the peer has
// acknowledged it. Protocol timers run on the monotonic clock, whatever
// clock the queue's own timers follow.
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "core/expected.h"
#include "net/event_queue.h"
#include "net/socket_address.h"
#include "net/tls.h"

struct ngtcp2_conn;
struct ngtcp2_pkt_hd;
struct gnutls_session_int;

namespace tarn::net {

struct QuicOptions {
    double idleTimeout = 10.0;
    double handshakeTimeout = 10.0;
    double keepAlive = 5.0; // an idle connection sends a ping after this long
    std::uint64_t maxBidiStreams = 512;
    std::uint64_t maxStreamData = 4 * 1024 * 1024;
    std::uint64_t maxData = 32 * 1024 * 1024;
};

class QuicEndpoint;

class QuicConnection {
public:
    using StreamId = std::int64_t;
    enum class State { setup, waiting, preparing, ready, failed, cancelled };
    using SendDone = std::function<void(const std::optional<std::string>& error)>;

    struct Handlers {
        // waiting: the peer is not reachable yet (the handshake keeps trying);
        // failed: handshake, protocol or idle failure, or the peer closed with
        // an error; cancelled: the peer closed the connection without one.
        std::function<void(State, const std::string& error)> onState = [](State, const std::string&) {};
        // The peer opened a stream.
        std::function<void(StreamId)> onStreamOpened = [](StreamId) {};
        // In order; `fin` marks the end of the peer's side of the stream.
        std::function<void(StreamId, std::span<const std::uint8_t>, bool fin)> onStreamData =
            [](StreamId, std::span<const std::uint8_t>, bool) {};
        // The peer reset its side of the stream or asked this side to stop sending.
        std::function<void(StreamId)> onStreamReset = [](StreamId) {};
    };

    ~QuicConnection();
    QuicConnection(const QuicConnection&) = delete;
    QuicConnection& operator=(const QuicConnection&) = delete;

    // A client connection; it starts with start(). Everything below on the queue.
    static std::unique_ptr<QuicConnection> connect(EventQueue& queue, const SocketAddress& to, TlsSettings settings,
                                                   QuicOptions options = {});

    // Events that arrived before start() (an accepted connection) follow at once.
    void start(Handlers handlers);
    // A new bidirectional stream; none before the handshake or past the peer's stream limit.
    std::optional<StreamId> openStream();
    // Queued behind earlier sends on the stream; `done` runs later, once the
    // peer acknowledged the last byte (or with an error when the stream or
    // connection ended first).
    void send(StreamId stream, std::vector<std::uint8_t> bytes, SendDone done = {});
    // The same for bytes [offset, offset + size) of a shared buffer, kept by
    // reference, not copied, until the peer acknowledged them.
    void send(StreamId stream, std::shared_ptr<const std::vector<std::uint8_t>> buffer, std::size_t offset,
              std::size_t size, SendDone done = {});
    // Ends this side of the stream after what is queued.
    void finish(StreamId stream);
    // Abandons both directions of the stream at once (reset and stop-sending).
    void reset(StreamId stream);
    // Closes the connection without an error; reports nothing more.
    void cancel();

    State state() const { return state_; }
    std::optional<std::string> negotiatedAlpn() const;
    // The peer's leaf certificate (DER), once the handshake has passed the check.
    std::optional<std::vector<std::uint8_t>> peerCertificate() const { return peerLeaf_; }
    std::optional<SocketAddress> remoteAddress() const { return remote_; }
    std::optional<SocketAddress> localAddress() const { return local_; }
    // Bytes handed to send() on the stream and not yet acknowledged.
    std::uint64_t unacknowledged(StreamId stream) const;

private:
    friend class QuicEndpoint;
    friend class QuicListener;
    struct Callbacks;
    struct OutChunk {
        std::shared_ptr<const std::vector<std::uint8_t>> buffer;
        const std::uint8_t* data = nullptr; // the chunk's first byte, inside buffer
        std::size_t size = 0;
        std::uint64_t end = 0; // stream offset after the chunk
        SendDone done;
    };
    struct OutStream {
        std::deque<OutChunk> chunks; // not yet acknowledged
        std::uint64_t queued = 0;    // offset after the last queued byte
        std::uint64_t written = 0;   // offset handed to the connection
        std::uint64_t acked = 0;
        bool finQueued = false;
        bool finWritten = false;
        bool blocked = false;
        bool abandoned = false;
    };
    struct Event {
        enum Kind { ready, waiting, opened, data, reset, done, failed, cancelled };
        Event(Kind k, StreamId s = -1, std::string e = {}) : kind(k), stream(s), error(std::move(e)) {}
        Kind kind;
        StreamId stream = -1;
        std::string error;
        std::vector<std::uint8_t> bytes;
        bool fin = false;
        SendDone doneFn;
    };

    QuicConnection(EventQueue& queue, std::shared_ptr<QuicEndpoint> endpoint, bool isServer, TlsSettings settings,
                   QuicOptions options);
    bool setUpTls(const std::shared_ptr<TlsCredentials>& credentials);
    bool createClient();
    bool createServer(const ngtcp2_pkt_hd& hd, const SocketAddress& remote, const SocketAddress& local);
    void watchTimer();
    void dropTimer();
    void receive(std::span<const std::uint8_t> packet, const SocketAddress& local, const SocketAddress& remote);
    void unreachable(const std::string& error);
    void afterIo();
    void writePackets();
    void writePackets(std::uint64_t ts);
    static bool writable(const OutStream& s);
    bool hasUnwritten() const;
    void scheduleFlush();
    void armTimer();
    void onTimer();
    void dispatch();
    void closeWithError(int liberr);
    void sendClose(int liberr, std::uint64_t ts);
    void finishConnection(Event::Kind kind, const std::string& error);
    void release();
    OutStream* nextWritable(StreamId& id);
    void acked(StreamId stream, std::uint64_t upTo);
    void abandon(StreamId stream, const std::string& error);
    std::uint64_t now() const;

    EventQueue& queue_;
    std::shared_ptr<QuicEndpoint> endpoint_;
    const bool isServer_;
    TlsSettings settings_;
    QuicOptions options_;
    Handlers handlers_;
    bool started_ = false;
    bool over_ = false; // failed or closed: no more network work
    bool handshakeDone_ = false;
    bool waitingReported_ = false;
    bool cancelled_ = false;
    bool flushPosted_ = false;
    State state_ = State::setup;
    struct Ref;
    std::unique_ptr<Ref> ref_; // what the TLS session points at
    std::shared_ptr<TlsCredentials> credentials_;
    gnutls_session_int* tls_ = nullptr;
    ngtcp2_conn* conn_ = nullptr;
    std::optional<SocketAddress> remote_;
    std::optional<SocketAddress> local_;
    std::optional<std::vector<std::uint8_t>> peerLeaf_;
    std::map<StreamId, OutStream> out_;
    StreamId cursor_ = -1;
    std::vector<Event> events_;
    std::vector<StreamId> closedStreams_;
    std::vector<std::uint8_t> blockedPacket_; // one packet, or full-size segments and a last one
    std::size_t blockedSegment_ = 0;
    std::vector<std::uint8_t> packetBuffer_;
    EventQueue::DeadlineId timer_ = 0; // ngtcp2's expiry, on the queue
    std::string startError_;
    std::shared_ptr<int> alive_ = std::make_shared<int>(0);
};

class QuicListener {
public:
    using AcceptFn = std::function<void(std::unique_ptr<QuicConnection>)>;

    ~QuicListener();
    QuicListener(const QuicListener&) = delete;
    QuicListener& operator=(const QuicListener&) = delete;

    // On the queue. A client certificate is required; connections are handed
    // over once their handshake is complete, before start(). At most
    // `maxHandshakes` handshakes run at once; further new peers are ignored
    // until one ends. Errors have the code "NET".
    static Result<std::unique_ptr<QuicListener>> listen(EventQueue& queue, const SocketAddress& bind,
                                                        TlsSettings settings, AcceptFn onAccept,
                                                        QuicOptions options = {}, std::size_t maxHandshakes = 32);
    std::uint16_t port() const;
    std::size_t handshakesInFlight() const;

private:
    explicit QuicListener(std::shared_ptr<QuicEndpoint> endpoint);
    std::shared_ptr<QuicEndpoint> endpoint_;
};

} // namespace tarn::net

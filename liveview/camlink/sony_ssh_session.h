#pragma once
// The SSH connection to one camera and the two direct-tcpip channels that
// carry its PTP/IP command and event connections. Set-up calls block their
// caller; once the channels are open one I/O thread owns all traffic of the
// connection: queued writes, reads, keepalives, and a wait on the socket and
// a wake pipe.
#include <array>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "camlink/ptpip_connection.h"

struct sonyssh_session;
struct sonyssh_channel;

namespace tarn::liveview {

struct SonySSHError {
    enum class Kind { handshake, channel, hostKeyMismatch, connect, auth, closed, timeout };
    Kind kind = Kind::closed;
    std::string text;     // handshake, channel; connect: the port
    std::string expected; // hostKeyMismatch
    std::string got;      // hostKeyMismatch

    static SonySSHError of(Kind kind, std::string text = {}) { return {kind, std::move(text), {}, {}}; }
    bool operator==(const SonySSHError&) const = default;
    std::string describe() const;
    // As the PTP/IP layer passes it on: `closed` becomes its own `closed`.
    PTPIPError asPTPIP() const;
};

struct SonyHostKey {
    std::array<std::uint8_t, 32> sha256{};
    std::array<std::string, 6> methods;
    bool operator==(const SonyHostKey&) const = default;
    // "SHA256:" and the unpadded standard Base64 of the hash.
    static std::string fingerprint(const std::array<std::uint8_t, 32>& sha256);
};

class SonySSHChannelStream;

class SonySSHSession : public std::enable_shared_from_this<SonySSHSession> {
public:
    static constexpr double kKeepaliveSeconds = 5.0;
    static constexpr std::size_t kReadChunk = 65536;
    // What one stream holds received and not yet read; past it the channel
    // is left unread until a read takes some.
    static constexpr std::size_t kInboundLimit = 4 * 1024 * 1024;

    static Expected<std::shared_ptr<SonySSHSession>, SonySSHError> connect(const std::string& host, int port,
                                                                           double timeoutSeconds);
    ~SonySSHSession();
    SonySSHSession(const SonySSHSession&) = delete;
    SonySSHSession& operator=(const SonySSHSession&) = delete;

    const SonyHostKey& hostKey() const { return hostKey_; }
    const std::string& host() const { return host_; }
    // Nothing expected, or the same fingerprint: fine; otherwise the session is closed.
    Expected<void, SonySSHError> verifyHostKey(const std::optional<std::string>& expected);
    Expected<void, SonySSHError> authenticate(const std::string& user, const std::string& password);
    // The command stream first, then the event stream, both to "localhost" at `port`.
    Expected<std::pair<std::unique_ptr<PTPIPStream>, std::unique_ptr<PTPIPStream>>, SonySSHError>
    openPTPStreams(int port);
    // Any number of times, from any thread but the I/O thread's own callers' resumptions.
    void close();

    // The I/O thread's keepalives so far (for tests of the idle connection).
    int keepalivesSent() const { return keepalives_.load(); }

private:
    friend class SonySSHChannelStream;
    struct Stream;
    SonySSHSession(sonyssh_session* handle, SonyHostKey key, std::string host);
    void ioLoop();
    void wake();

    sonyssh_session* handle_ = nullptr;
    SonyHostKey hostKey_;
    std::string host_;
    std::mutex setupLock_; // serialises blocking set-up calls, as a queue would
    std::mutex lock_;      // channels_, stopped_, wake ends
    std::vector<std::shared_ptr<Stream>> channels_;
    bool stopped_ = false;
    bool released_ = false; // the shim session has been handed back (setupLock_)
    int wakeRead_ = -1;
    int wakeWrite_ = -1;
    std::thread ioThread_;
    std::atomic<int> keepalives_{0};
};

} // namespace tarn::liveview

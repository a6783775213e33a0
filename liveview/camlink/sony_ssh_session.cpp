/*
 * Carries the two PTP/IP byte streams over one SSH session. A session is connected, its host key
 * checked, the user authenticated and two channels opened, in that order; these steps call the
 * shim directly under setupLock_. After that a single I/O thread makes the calls on the session
 * and its channels, and the streams only exchange data with it through locked queues. A pipe wakes
 * the thread when a write is queued, a full queue gets room or the session closes. Closing either
 * stream ends the whole session.
 */
#include "camlink/sony_ssh_session.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <chrono>

#include "camlink/sonyssh.h"

namespace tarn::liveview {

// What `text` holds depends on the kind: a reason for handshake and channel, the port number for
// connect, where an empty text is shown as 22.
std::string SonySSHError::describe() const {
    switch (kind) {
    case Kind::handshake: return "Šifrované spojení s kamerou se nepodařilo (" + text + ").";
    case Kind::channel: return "Kamera nepovolila spojení pro živý obraz (" + text + ").";
    case Kind::hostKeyMismatch:
        return "Otisk kamery nesouhlasí s uloženým. Může jít o jiné zařízení, spojení je zastavené.";
    case Kind::connect:
        return "Kamera neodpovídá na SSH (port " + (text.empty() ? std::string("22") : text) +
               "). Je zapnuté Remote Shooting a Access Authen.?";
    case Kind::auth: return "Kamera odmítla jméno nebo heslo (Network → Network Option → Access Authen. Info).";
    case Kind::closed: return "Kamera spojení ukončila.";
    case Kind::timeout: return "Kamera neodpověděla včas.";
    }
    return {};
}

PTPIPError SonySSHError::asPTPIP() const {
    // An ended connection keeps its own PTPIPError, so callers can tell it from the other kinds,
    // which become stream errors with the kind as their number.
    if (kind == Kind::closed) return PTPIPError::closed();
    return PTPIPError::stream(describe(), static_cast<int>(kind));
}

// Base64 without the closing "=", the form OpenSSH prints. The 32 bytes are 256 bits: 42 full
// characters and 4 bits left over, so the result has 43 characters after the prefix.
std::string SonyHostKey::fingerprint(const std::array<std::uint8_t, 32>& sha256) {
    static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out = "SHA256:";
    std::uint32_t acc = 0;
    int bits = 0;
    for (std::uint8_t b : sha256) {
        // At most 5 unread bits remain before a byte is added, so older bits shifted out of the
        // accumulator have already been used.
        acc = (acc << 8) | b;
        bits += 8;
        while (bits >= 6) {
            bits -= 6;
            out += kAlphabet[(acc >> bits) & 0x3F];
        }
    }
    // The last 4 bits are filled up with two zero bits to make one more character.
    if (bits > 0) out += kAlphabet[(acc << (6 - bits)) & 0x3F];
    return out;
}

namespace {

// Waits for a byte on the wake pipe (and drains it) or the time-out.
void sonySshWaitForWake(int wakeRead, int timeoutMs) {
    pollfd p{wakeRead, POLLIN, 0};
    if (::poll(&p, 1, timeoutMs) > 0 && (p.revents & POLLIN)) {
        char drain[64];
        // The pipe is non-blocking, so the loop ends once it is empty; several wakes are taken as
        // one.
        while (::read(wakeRead, drain, sizeof drain) > 0) {}
    }
}

} // namespace

// One channel's queues; the I/O thread and the stream's users meet here.
struct SonySSHSession::Stream {
    // Shared by the waiting writer and the I/O thread. The thread's own reference keeps `data`
    // alive when finish() empties the queue during a shim write.
    struct Write {
        PTPBytes data;
        std::size_t offset = 0;
        bool done = false;
        std::optional<SonySSHError> error;
    };
    sonyssh_channel* raw = nullptr;
    std::mutex lock;
    std::condition_variable changed;
    std::deque<std::shared_ptr<Write>> outbound;
    std::deque<PTPBytes> inbound;
    // The sum of the chunk sizes in `inbound`, so both must change under the same lock.
    std::size_t inboundBytes = 0;
    std::optional<SonySSHError> error;

    // Under `lock`: whether the I/O thread may read this channel now.
    bool takesMore() const { return !error && inboundBytes < kInboundLimit; }
    // Under `lock`: the error stays the first one; waiting writers end with
    // it. `dropInbound`: what was received is not handed out any more.
    void finish(const SonySSHError& e, bool dropInbound) {
        if (!error) error = e;
        // An entry that was partly sent ends with the error as well; the writer is not told how
        // much went out.
        for (auto& w : outbound) {
            w->done = true;
            w->error = error;
        }
        outbound.clear();
        if (dropInbound) {
            inbound.clear();
            inboundBytes = 0;
        }
        changed.notify_all();
    }
};

// Holds the queues strongly but the session weakly, so a stream does not keep the session alive
// and can still report its error after the session is gone.
class SonySSHChannelStream final : public PTPIPStream {
public:
    SonySSHChannelStream(std::shared_ptr<SonySSHSession::Stream> stream, std::weak_ptr<SonySSHSession> session)
        : stream_(std::move(stream)), session_(std::move(session)) {}
    ~SonySSHChannelStream() override = default;

    // The channel is already open when the stream is built, so there is nothing to wait for.
    PTPIPVoid open(double) override { return {}; }

    // Blocks until the I/O thread has passed all bytes to the channel or the stream has ended;
    // there is no time-out here.
    PTPIPVoid write(std::span<const std::uint8_t> bytes) override {
        if (bytes.empty()) return {};
        auto entry = std::make_shared<SonySSHSession::Stream::Write>();
        entry->data.assign(bytes.begin(), bytes.end());
        {
            std::lock_guard lock(stream_->lock);
            // Checked under the same lock as the push. An entry queued after finish() had emptied
            // the queue would never be marked done, and its writer would wait forever.
            if (stream_->error)
                return unexpected(
                    PTPIPError::stream(stream_->error->describe(), static_cast<int>(stream_->error->kind)));
            stream_->outbound.push_back(entry);
        }
        // The wake comes after the push; the other way round, the thread could look at an empty
        // queue and go back to sleep.
        if (auto s = session_.lock()) s->wake();
        std::unique_lock lock(stream_->lock);
        stream_->changed.wait(lock, [&] { return entry->done; });
        if (entry->error)
            return unexpected(PTPIPError::stream(entry->error->describe(), static_cast<int>(entry->error->kind)));
        return {};
    }

    // Queued chunks are handed out before an error is reported, so data that came before the
    // camera ended the connection is not lost.
    PTPIPResult<PTPBytes> read() override {
        std::unique_lock lock(stream_->lock);
        stream_->changed.wait(lock, [&] { return !stream_->inbound.empty() || stream_->error; });
        if (stream_->inbound.empty()) return unexpected(stream_->error->asPTPIP());
        // Only the step from full to not full needs a wake. With a limit of 100 and 120 bytes
        // queued, taking a chunk of 30 leaves 90 and wakes the thread; taking 10 leaves 110 and
        // does not.
        const bool wasFull = !stream_->takesMore() && !stream_->error;
        PTPBytes chunk = std::move(stream_->inbound.front());
        stream_->inbound.pop_front();
        stream_->inboundBytes -= chunk.size();
        const bool resume = wasFull && stream_->takesMore();
        // Released first because wake() takes the session's lock_; the two locks are not held
        // together.
        lock.unlock();
        // The I/O thread left the channel unread while the queue was full.
        if (resume)
            if (auto s = session_.lock()) s->wake();
        return chunk;
    }

    void close() override {
        if (auto s = session_.lock()) s->close();
    }

private:
    std::shared_ptr<SonySSHSession::Stream> stream_;
    std::weak_ptr<SonySSHSession> session_;
};

SonySSHSession::SonySSHSession(sonyssh_session* handle, SonyHostKey key, std::string host)
    : handle_(handle), hostKey_(std::move(key)), host_(std::move(host)) {}

SonySSHSession::~SonySSHSession() {
    close();
    // Joined even if close() returned early, since the thread may have stopped by itself. It uses
    // the read end of the pipe, so the pipe is closed only after this.
    if (ioThread_.joinable()) ioThread_.join();
    {
        std::lock_guard setup(setupLock_);
        if (!released_) {
            sonyssh_session_close(handle_);
            released_ = true;
        }
    }
    if (wakeRead_ >= 0) ::close(wakeRead_);
    if (wakeWrite_ >= 0) ::close(wakeWrite_);
}

Expected<std::shared_ptr<SonySSHSession>, SonySSHError> SonySSHSession::connect(const std::string& host, int port,
                                                                                double timeoutSeconds) {
    int code = 0;
    // Converted to whole milliseconds: 2.5 becomes 2500.
    auto ms = static_cast<int>(timeoutSeconds * 1000);
    sonyssh_session* handle = sonyssh_session_open(host.c_str(), port, ms, &code);
    if (!handle) {
        if (code == SONYSSH_ERR_SOCKET)
            return unexpected(SonySSHError::of(SonySSHError::Kind::connect, std::to_string(port)));
        return unexpected(SonySSHError::of(SonySSHError::Kind::handshake, "kód " + std::to_string(code)));
    }
    SonyHostKey key;
    (void)sonyssh_hostkey_sha256(handle, key.sha256.data());
    for (int i = 0; i < 6; ++i) key.methods[static_cast<std::size_t>(i)] = sonyssh_session_method(handle, i);
    return std::shared_ptr<SonySSHSession>(new SonySSHSession(handle, std::move(key), host));
}

// Belongs before authenticate(): a mismatch closes the session, so the password is not sent. With
// no stored fingerprint the check passes. The comparison is of the whole text, including the
// "SHA256:" prefix.
Expected<void, SonySSHError> SonySSHSession::verifyHostKey(const std::optional<std::string>& expected) {
    if (!expected) return {};
    auto got = SonyHostKey::fingerprint(hostKey_.sha256);
    if (got == *expected) return {};
    close();
    return unexpected(SonySSHError{SonySSHError::Kind::hostKeyMismatch, {}, *expected, got});
}

Expected<void, SonySSHError> SonySSHSession::authenticate(const std::string& user, const std::string& password) {
    // Held during the shim call, so a close() from another thread waits here instead of releasing
    // the handle in the middle of it.
    std::lock_guard setup(setupLock_);
    if (released_) return unexpected(SonySSHError::of(SonySSHError::Kind::auth));
    if (sonyssh_userauth(handle_, user.c_str(), password.c_str()) != SONYSSH_OK)
        return unexpected(SonySSHError::of(SonySSHError::Kind::auth));
    return {};
}

// Can succeed once per session, because it hands the shim session to the I/O thread and sets
// released_. If a channel or the pipe fails, the session itself stays open and is still released
// by close().
Expected<std::pair<std::unique_ptr<PTPIPStream>, std::unique_ptr<PTPIPStream>>, SonySSHError>
SonySSHSession::openPTPStreams(int port) {
    std::unique_lock setup(setupLock_);
    if (released_) return unexpected(SonySSHError::of(SonySSHError::Kind::channel, "closed"));
    int code = 0;
    sonyssh_channel* first = sonyssh_channel_open(handle_, "localhost", port, &code);
    sonyssh_channel* second = first ? sonyssh_channel_open(handle_, "localhost", port, &code) : nullptr;
    if (!second) {
        std::string text = sonyssh_session_last_error(handle_);
        sonyssh_channel_close(first);
        return unexpected(SonySSHError::of(SonySSHError::Kind::channel, text));
    }
    int pipe[2];
    // Non-blocking at both ends: the drain loop must stop on an empty pipe, and wake() must not
    // hang on a full one while it holds lock_.
    if (::pipe2(pipe, O_NONBLOCK | O_CLOEXEC) != 0) {
        sonyssh_channel_close(second);
        sonyssh_channel_close(first);
        return unexpected(SonySSHError::of(SonySSHError::Kind::channel, "pipe"));
    }
    auto a = std::make_shared<Stream>();
    a->raw = first;
    auto b = std::make_shared<Stream>();
    b->raw = second;
    {
        std::lock_guard lock(lock_);
        wakeRead_ = pipe[0];
        wakeWrite_ = pipe[1];
        channels_ = {a, b};
    }
    // From here on only the I/O thread calls into the shim.
    sonyssh_session_set_blocking(handle_, 0);
    released_ = true; // the thread's teardown hands the shim session back
    // Started last, since the thread reads the channels and the pipe in its first pass and expects
    // the shim to be non-blocking.
    ioThread_ = std::thread([this] { ioLoop(); });
    std::weak_ptr<SonySSHSession> self = weak_from_this();
    return std::make_pair(std::unique_ptr<PTPIPStream>(new SonySSHChannelStream(a, self)),
                          std::unique_ptr<PTPIPStream>(new SonySSHChannelStream(b, self)));
}

void SonySSHSession::wake() {
    std::lock_guard lock(lock_);
    if (wakeWrite_ >= 0) {
        char one = 1;
        (void)!::write(wakeWrite_, &one, 1); // a full pipe already holds a wake
    }
}

// Only the first call acts. With a running thread it returns without waiting for the teardown,
// which the thread does itself and the destructor waits for.
void SonySSHSession::close() {
    bool hasThread;
    std::vector<std::shared_ptr<Stream>> streams;
    {
        std::lock_guard lock(lock_);
        if (stopped_) return;
        stopped_ = true;
        // The pipe is created only together with the thread, so it shows whether there is one.
        hasThread = wakeWrite_ >= 0;
        streams = channels_;
    }
    if (hasThread) {
        // Reads and writes end now, whatever the I/O thread is in the middle of;
        // nothing received is handed out after a close.
        for (auto& st : streams) {
            std::lock_guard lock(st->lock);
            st->finish(SonySSHError::of(SonySSHError::Kind::closed), true);
        }
        wake();
        return;
    }
    // A close during openPTPStreams() waits here. If the thread was started meanwhile, released_
    // is true and nothing is done; the thread finds stopped_ set in its first pass and tears down.
    std::lock_guard setup(setupLock_);
    if (!released_) {
        sonyssh_session_close(handle_);
        released_ = true;
    }
}

// Each pass serves both channels, writes before reads, sends a keepalive when one is due and
// sleeps only if nothing moved. A close or a shim error ends the loop, and an error on one channel
// ends both.
void SonySSHSession::ioLoop() {
    std::vector<std::uint8_t> buffer(kReadChunk);
    auto lastKeepalive = std::chrono::steady_clock::now();
    std::vector<std::shared_ptr<Stream>> snapshot;
    int wakeRead = -1;
    auto takeSnapshot = [&] {
        std::lock_guard lock(lock_);
        // Copied so that lock_ is not held during shim calls; wake() and close() need it.
        snapshot = channels_;
        wakeRead = wakeRead_;
        return stopped_;
    };
    bool fatal = false;
    while (!takeSnapshot() && !fatal) {
        bool worked = false;
        bool reading = false; // some channel is read: the socket's data is taken
        bool writing = false; // some write waits for the socket
        for (auto& st : snapshot) {
            // Writes: the oldest entry's unsent part in one call, until the channel would block.
            for (;;) {
                std::shared_ptr<Stream::Write> entry;
                {
                    std::lock_guard lock(st->lock);
                    if (st->outbound.empty()) break;
                    entry = st->outbound.front();
                }
                // Called without the stream's lock, so readers and close() are not held up. If 600
                // of 1000 bytes are taken, the offset becomes 600 and the next call offers the
                // other 400.
                ssize_t n = sonyssh_channel_write(st->raw, entry->data.data() + entry->offset,
                                                  entry->data.size() - entry->offset);
                if (n == SONYSSH_AGAIN) {
                    // The entry stays at the front with its offset, and a later pass goes on from
                    // there.
                    writing = true;
                    break;
                }
                if (n < 0) {
                    fatal = true;
                    break;
                }
                std::lock_guard lock(st->lock);
                entry->offset += static_cast<std::size_t>(n);
                // A close may have ended the entry meanwhile.
                if (entry->offset >= entry->data.size() && !st->outbound.empty() && st->outbound.front() == entry) {
                    st->outbound.pop_front();
                    entry->done = true;
                    st->changed.notify_all();
                }
                worked = true;
            }
            if (fatal) break;
            // Reads until nothing more is there or the queue is full; a full
            // queue leaves the channel unread, so SSH's window holds the camera back.
            for (;;) {
                {
                    std::lock_guard lock(st->lock);
                    // The limit is tested before the read, so the queue can exceed it by up to one
                    // read of kReadChunk bytes.
                    if (!st->takesMore()) break;
                }
                // Set even if the read then finds nothing, as it decides below whether to wait on
                // the socket or only on the pipe.
                reading = true;
                ssize_t n = sonyssh_channel_read(st->raw, buffer.data(), buffer.size());
                if (n == 0 || n == SONYSSH_AGAIN) break;
                if (n < 0) {
                    fatal = true;
                    break;
                }
                worked = true;
                std::lock_guard lock(st->lock);
                // takesMore() is false once an error is set, so the next check ends this loop.
                if (st->error) continue; // closed meanwhile: dropped
                st->inbound.emplace_back(buffer.begin(), buffer.begin() + n);
                st->inboundBytes += static_cast<std::size_t>(n);
                st->changed.notify_all();
            }
            if (fatal) break;
        }
        if (fatal) break;
        auto now = std::chrono::steady_clock::now();
        // Counted from the last keepalive, whatever other traffic there was. The waits below are
        // limited to 1000 ms so that this test is reached regularly.
        if (now - lastKeepalive > std::chrono::duration<double>(kKeepaliveSeconds)) {
            sonyssh_keepalive_send(handle_);
            ++keepalives_;
            lastKeepalive = now;
        }
        if (worked) continue;
        if (reading) {
            if (sonyssh_session_wait(handle_, wakeRead, 1000) < 0) fatal = true;
        } else {
            // Every queue is full: the socket stays readable, so only a reader
            // (or a close) wakes the thread; a waiting write is tried again soon.
            sonySshWaitForWake(wakeRead, writing ? 10 : 1000);
        }
    }
    // Teardown: every stream ends. After a close nothing received is handed
    // out; after the camera's end, what came before it still is.
    const bool closedHere = !fatal;
    std::vector<std::shared_ptr<Stream>> taken;
    {
        std::lock_guard lock(lock_);
        // After a shim error close() may not have been called; setting the flag here makes a later
        // close() return at once.
        stopped_ = true;
        taken.swap(channels_);
    }
    for (auto& st : taken) {
        {
            std::lock_guard lock(st->lock);
            st->finish(SonySSHError::of(SonySSHError::Kind::closed), closedHere);
        }
        // Done after finish(), so blocked readers and writers are released first, and before the
        // session that the channels belong to is closed.
        sonyssh_channel_close(st->raw);
        st->raw = nullptr;
    }
    sonyssh_session_close(handle_);
    handle_ = nullptr;
}

} // namespace tarn::liveview

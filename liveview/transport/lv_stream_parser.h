#pragma once
// Cuts one received byte stream into envelopes. Magic, version, type, the
// authentication gate and the body limit are checked on the header, so a
// forbidden or oversized message is refused before its body is buffered.
#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <span>

#include "transport/lv_envelope.h"

namespace tarn::liveview {

class LvStreamParser {
public:
    void append(std::span<const std::uint8_t> bytes);
    // The next whole message, nothing while it is incomplete, or an error
    // that leaves the parser unchanged (the owner closes the link on it).
    LvWireResult<std::optional<LvEnvelope>> next();

    bool authenticated = false;
    bool framesAllowed = true;

    // Bytes received and not yet returned.
    std::size_t buffered() const { return buffer_.size() - start_ + large_.size() + readyBytes_; }
    // Bytes held, consumed front included; the front is dropped once it is most of the buffer.
    std::size_t capacityInUse() const { return buffer_.capacity() + large_.capacity() + readyBytes_; }
    // A large message's buffer that came back for the next one (its capacity; 0 when none).
    std::size_t spareCapacity() const;

private:
    static constexpr std::size_t kKeptCapacity = 1024 * 1024;
    // A message at least this long is gathered in a buffer of its own, which
    // becomes its `raw`: its bytes are copied in once.
    static constexpr std::size_t kLargeMessage = 64 * 1024;

    // Where a large message's buffer goes once its last holder lets go, on
    // whatever thread that is: the next one is gathered in memory already
    // mapped, not in fresh pages the allocator faults in and trims again.
    struct Spare {
        mutable std::mutex mutex;
        LvBytes bytes;
    };
    void startLarge(std::size_t total);
    std::shared_ptr<const LvBytes> share(LvBytes message);

    // What of a header the bytes hold checks out; the message's whole length once the header is complete.
    LvWireResult<std::optional<std::size_t>> checkHeader(const std::uint8_t* p, std::size_t n) const;
    void consume(std::size_t n);

    LvBytes buffer_;
    std::size_t start_ = 0; // consumed front, dropped lazily so each byte is moved O(1) times
    // Large messages come before what buffer_ holds: the whole ones first, then the one being gathered.
    std::deque<LvBytes> ready_;
    std::size_t readyBytes_ = 0;
    LvBytes large_; // the large message being gathered (its header first), empty when none
    std::size_t largeTotal_ = 0;
    std::shared_ptr<Spare> spare_ = std::make_shared<Spare>();
};

} // namespace tarn::liveview

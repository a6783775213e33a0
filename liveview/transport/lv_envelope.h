#pragma once
// One framed message: "L" "V" 2, type, 32-bit big-endian body length, body.
#include <algorithm>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <utility>

#include "transport/lv_frame.h"
#include "transport/lv_layer.h"
#include "transport/lv_message_type.h"
#include "transport/lv_wire_reader.h"

namespace tarn::liveview {

inline constexpr std::size_t kLvEnvelopeHeaderSize = 8;
inline constexpr std::uint8_t kLvProtocolVersion = 2;

// Bytes that share one immutable buffer: a received message's `raw` and its
// `body` are the same bytes, held once, and copying an envelope copies neither.
class LvSharedBytes {
public:
    using value_type = std::uint8_t;
    using const_iterator = const std::uint8_t*;
    using iterator = const_iterator;

    LvSharedBytes() = default;
    LvSharedBytes(LvBytes bytes) // NOLINT(google-explicit-constructor): stands in for LvBytes
        : buffer_(std::make_shared<const LvBytes>(std::move(bytes))), size_(buffer_->size()) {}
    // Bytes [offset, offset + size) of a shared buffer.
    LvSharedBytes(std::shared_ptr<const LvBytes> buffer, std::size_t offset, std::size_t size)
        : buffer_(std::move(buffer)), offset_(offset), size_(size) {}

    // The buffer shared (none when empty) and where these bytes start in it.
    const std::shared_ptr<const LvBytes>& buffer() const { return buffer_; }
    std::size_t offset() const { return offset_; }
    const std::uint8_t* data() const { return buffer_ ? buffer_->data() + offset_ : nullptr; }
    std::size_t size() const { return size_; }
    bool empty() const { return size_ == 0; }
    const std::uint8_t* begin() const { return data(); }
    const std::uint8_t* end() const { return data() + size_; }
    std::uint8_t operator[](std::size_t i) const { return data()[i]; }
    operator std::span<const std::uint8_t>() const { return {data(), size_}; } // NOLINT(google-explicit-constructor)

    bool operator==(const LvSharedBytes& other) const {
        return size_ == other.size_ && std::equal(begin(), end(), other.begin());
    }
    bool operator==(const LvBytes& other) const {
        return size_ == other.size() && std::equal(begin(), end(), other.begin());
    }

private:
    std::shared_ptr<const LvBytes> buffer_;
    std::size_t offset_ = 0;
    std::size_t size_ = 0;
};

struct LvEnvelope {
    LvMessageType type = LvMessageType::open;
    LvSharedBytes body; // the body: a view of raw's buffer when received
    LvSharedBytes raw;  // the whole message exactly as received; a hub relays it unchanged

    bool operator==(const LvEnvelope&) const = default;

    // Frames a body; does not test the type's limit (callers do).
    static LvBytes encode(LvMessageType type, std::span<const std::uint8_t> body);
    static LvWireResult<LvBytes> frame(const LvFrame& frame);
    // No layer ends the subscription (layer byte 255).
    static LvBytes subscribe(std::uint32_t camera, std::optional<LvLayer> layer);
    static LvBytes keyframeRequest(std::uint32_t camera, LvLayer layer);
    static LvBytes ping(std::uint64_t value);

    LvWireResult<std::pair<std::uint32_t, std::optional<LvLayer>>> decodeCameraLayer() const;
    LvWireResult<LvLayerSet> decodeLayerDemand() const;
    LvWireResult<std::uint64_t> decodeTimestamp() const;
};

} // namespace tarn::liveview

#pragma once
// PTP/IP packets (the initiator's side of CIPA DC-005) with their exact byte
// layout, and the framer that cuts a received byte stream into them.
#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "camlink/ptp_bytes.h"

namespace tarn::liveview {

enum class PTPIPPacketType : std::uint32_t {
    initCommandRequest = 1,
    initCommandAck = 2,
    initEventRequest = 3,
    initEventAck = 4,
    initFail = 5,
    operationRequest = 6,
    operationResponse = 7,
    event = 8,
    startData = 9,
    data = 10,
    cancel = 11,
    endData = 12,
    probeRequest = 13,
    probeResponse = 14,
};

// Nothing for a raw value outside 1...14.
std::optional<PTPIPPacketType> ptpipPacketType(std::uint32_t raw);

enum class PTPIPDataPhase : std::uint32_t { noDataOrDataIn = 1, dataOut = 2 };

namespace ptpip {

struct InitCommandRequest {
    PTPBytes guid;
    std::string friendlyName;
    std::uint32_t protocolVersion = 0;
    bool operator==(const InitCommandRequest&) const = default;
};
struct InitCommandAck {
    std::uint32_t connectionNumber = 0;
    PTPBytes guid;
    std::string friendlyName;
    std::uint32_t protocolVersion = 0;
    bool operator==(const InitCommandAck&) const = default;
};
struct InitEventRequest {
    std::uint32_t connectionNumber = 0;
    bool operator==(const InitEventRequest&) const = default;
};
struct InitEventAck {
    bool operator==(const InitEventAck&) const = default;
};
struct InitFail {
    std::uint32_t reason = 0;
    bool operator==(const InitFail&) const = default;
};
struct OperationRequest {
    PTPIPDataPhase phase = PTPIPDataPhase::noDataOrDataIn;
    std::uint16_t code = 0;
    std::uint32_t transactionID = 0;
    std::vector<std::uint32_t> params;
    bool operator==(const OperationRequest&) const = default;
};
struct OperationResponse {
    std::uint16_t code = 0;
    std::uint32_t transactionID = 0;
    std::vector<std::uint32_t> params;
    bool operator==(const OperationResponse&) const = default;
};
struct Event {
    std::uint16_t code = 0;
    std::uint32_t transactionID = 0;
    std::vector<std::uint32_t> params;
    bool operator==(const Event&) const = default;
};
struct StartData {
    std::uint32_t transactionID = 0;
    std::uint64_t totalLength = 0;
    bool operator==(const StartData&) const = default;
};
struct Data {
    std::uint32_t transactionID = 0;
    PTPBytes payload;
    bool operator==(const Data&) const = default;
};
struct Cancel {
    std::uint32_t transactionID = 0;
    bool operator==(const Cancel&) const = default;
};
struct EndData {
    std::uint32_t transactionID = 0;
    PTPBytes payload;
    bool operator==(const EndData&) const = default;
};
struct ProbeRequest {
    bool operator==(const ProbeRequest&) const = default;
};
struct ProbeResponse {
    bool operator==(const ProbeResponse&) const = default;
};
// A type this side does not know (or an Operation Request with an unknown
// data phase), kept whole so it encodes back to the same bytes.
struct Unknown {
    std::uint32_t type = 0;
    PTPBytes payload;
    bool operator==(const Unknown&) const = default;
};

// Parameters an operation request or response carries; events are written with 3.
inline constexpr std::size_t kMaxParams = 5;
inline constexpr std::size_t kMaxEventParamsWritten = 3;
inline constexpr std::size_t kGuidLength = 16;

} // namespace ptpip

struct PTPIPPacket {
    using Body = std::variant<ptpip::InitCommandRequest, ptpip::InitCommandAck, ptpip::InitEventRequest,
                              ptpip::InitEventAck, ptpip::InitFail, ptpip::OperationRequest, ptpip::OperationResponse,
                              ptpip::Event, ptpip::StartData, ptpip::Data, ptpip::Cancel, ptpip::EndData,
                              ptpip::ProbeRequest, ptpip::ProbeResponse, ptpip::Unknown>;
    Body body;

    PTPIPPacket() = default;
    template <class T>
        requires(!std::is_same_v<std::decay_t<T>, PTPIPPacket>)
    PTPIPPacket(T&& value) : body(std::forward<T>(value)) {}

    bool operator==(const PTPIPPacket&) const = default;

    template <class T>
    const T* as() const {
        return std::get_if<T>(&body);
    }
    // The raw type written in the header.
    std::uint32_t rawType() const;

    // Header and body. Bodies of 4 GiB - 8 bytes or more cannot be described
    // by the length field; nothing builds one (their length field wraps).
    PTPBytes encode() const;
    // One body; an unknown type is no error.
    static PTPByteResult<PTPIPPacket> decode(std::uint32_t type, std::span<const std::uint8_t> body);
};

struct PTPIPFramerError {
    enum class Kind { invalidLength, decode };
    Kind kind = Kind::invalidLength;
    std::uint32_t length = 0; // invalidLength
    PTPByteError error{};     // decode
    bool operator==(const PTPIPFramerError&) const = default;
    // "invalidLength(70000)" or "decode(TarnLiveView.PTPByteError.outOfBounds(needed: 4, available: 2))".
    std::string describe() const;
};

class PTPIPFramer {
public:
    static constexpr std::uint32_t maxPacketLength = 0x4000000;

    void append(std::span<const std::uint8_t> bytes) { buffer.insert(buffer.end(), bytes.begin(), bytes.end()); }
    // The next whole packet, or nothing yet. A bad length (or one past
    // `maxLength`) stays in the buffer, so every later call fails the same
    // way; a bad body loses only its packet.
    Expected<std::optional<PTPIPPacket>, PTPIPFramerError> nextPacket(std::uint32_t maxLength = maxPacketLength);

    PTPBytes buffer;
};

} // namespace tarn::liveview

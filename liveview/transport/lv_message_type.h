#pragma once
// The envelope's one-byte message type and its body limits.
#include <array>
#include <cstdint>
#include <optional>
#include <string_view>

namespace tarn::liveview {

enum class LvMessageType : std::uint8_t {
    open = 0,
    hubHello = 1,
    clientHello = 2,
    welcome = 3,
    roster = 4,
    subscribe = 5,
    keyframeRequest = 6,
    layerDemand = 7,
    kick = 8,
    ping = 9,
    pong = 10,
    senderInfo = 11,
    bye = 12,
    frame = 16, // 13, 14, 15 and above 16 are no types
};

inline constexpr std::array<LvMessageType, 14> kLvAllMessageTypes{
    LvMessageType::open,
    LvMessageType::hubHello,
    LvMessageType::clientHello,
    LvMessageType::welcome,
    LvMessageType::roster,
    LvMessageType::subscribe,
    LvMessageType::keyframeRequest,
    LvMessageType::layerDemand,
    LvMessageType::kick,
    LvMessageType::ping,
    LvMessageType::pong,
    LvMessageType::senderInfo,
    LvMessageType::bye,
    LvMessageType::frame,
};

// Largest body an authenticated peer may send with the type.
inline constexpr std::uint32_t kLvFrameBodyLimit = 8'388'608;
// Before authentication no body may exceed this.
inline constexpr std::uint32_t kLvUnauthenticatedBodyLimit = 16'384;

std::optional<LvMessageType> lvMessageTypeFromByte(std::uint8_t byte);
std::uint32_t lvBodyLimit(LvMessageType type);
// The case name, as error texts write a type.
std::string_view lvCaseName(LvMessageType type);
inline std::uint8_t lvWireValue(LvMessageType type) { return static_cast<std::uint8_t>(type); }

} // namespace tarn::liveview

/*
 * Turns a raw byte into a message type, and a type into its body limit or its name.
 */
#include "transport/lv_message_type.h"

namespace tarn::liveview {

std::optional<LvMessageType> lvMessageTypeFromByte(std::uint8_t byte) {
    // Accepts 0 to 12 and 16; 13 to 15 and anything above 16 give nullopt. A new type outside
    // these values must be added here too, or its byte is refused.
    if (byte <= 12 || byte == 16) return static_cast<LvMessageType>(byte);
    return std::nullopt;
}

std::uint32_t lvBodyLimit(LvMessageType type) {
    switch (type) {
    case LvMessageType::open: return 0;
    case LvMessageType::hubHello:
    case LvMessageType::clientHello: return 16'384;
    case LvMessageType::welcome:
    case LvMessageType::roster:
    case LvMessageType::kick:
    case LvMessageType::senderInfo:
    case LvMessageType::bye: return 262'144;
    case LvMessageType::subscribe:
    case LvMessageType::keyframeRequest: return 5;
    case LvMessageType::layerDemand: return 1;
    case LvMessageType::ping:
    case LvMessageType::pong: return 8;
    case LvMessageType::frame: return kLvFrameBodyLimit;
    }
    // Reached only by a value cast from outside the listed types. The result equals the limit for
    // open, so 0 alone does not mark an unknown type.
    return 0;
}

std::string_view lvCaseName(LvMessageType type) {
    switch (type) {
    case LvMessageType::open: return "open";
    case LvMessageType::hubHello: return "hubHello";
    case LvMessageType::clientHello: return "clientHello";
    case LvMessageType::welcome: return "welcome";
    case LvMessageType::roster: return "roster";
    case LvMessageType::subscribe: return "subscribe";
    case LvMessageType::keyframeRequest: return "keyframeRequest";
    case LvMessageType::layerDemand: return "layerDemand";
    case LvMessageType::kick: return "kick";
    case LvMessageType::ping: return "ping";
    case LvMessageType::pong: return "pong";
    case LvMessageType::senderInfo: return "senderInfo";
    case LvMessageType::bye: return "bye";
    case LvMessageType::frame: return "frame";
    }
    // Like the names above, this views a string literal, so callers may keep it indefinitely.
    return "unknown";
}

} // namespace tarn::liveview

/*
 * Turns a wire error into a short log text with just the payload its kind uses, such as
 * unknownType(9) for type byte 9.
 */
#include "transport/lv_wire_error.h"

namespace tarn::liveview {

std::string LvWireError::describe() const {
    switch (kind) {
    case Kind::unsupportedVersion: return "unsupportedVersion(" + std::to_string(byte) + ")";
    case Kind::unknownType: return "unknownType(" + std::to_string(byte) + ")";
    case Kind::bodyTooLarge:
        return "bodyTooLarge(type: " + std::to_string(byte) + ", length: " + std::to_string(length) + ")";
    case Kind::malformed: return "malformed(" + text + ")";
    case Kind::badMagic: return "badMagic";
    }
    // Reached only if kind holds a value outside the enumeration.
    return "malformed";
}

} // namespace tarn::liveview

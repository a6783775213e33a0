#pragma once
// The error of the live-view wire layer: framing, fixed bodies and JSON bodies.
#include <cstdint>
#include <string>
#include <utility>

#include "core/expected.h"

namespace tarn::liveview {

struct LvWireError {
    enum class Kind : std::uint8_t { unsupportedVersion, unknownType, bodyTooLarge, malformed, badMagic };

    Kind kind = Kind::malformed;
    std::uint8_t byte = 0;   // unsupportedVersion: version; unknownType, bodyTooLarge: type byte
    std::int64_t length = 0; // bodyTooLarge: the body length over the limit
    std::string text;        // malformed: the Czech reason

    static LvWireError unsupportedVersion(std::uint8_t version) { return {Kind::unsupportedVersion, version, 0, {}}; }
    static LvWireError unknownType(std::uint8_t type) { return {Kind::unknownType, type, 0, {}}; }
    static LvWireError bodyTooLarge(std::uint8_t type, std::int64_t length) {
        return {Kind::bodyTooLarge, type, length, {}};
    }
    static LvWireError malformed(std::string text) { return {Kind::malformed, 0, 0, std::move(text)}; }
    static LvWireError badMagic() { return {Kind::badMagic, 0, 0, {}}; }

    bool operator==(const LvWireError&) const = default;
    // For logs: the case and its payload.
    std::string describe() const;
};

template <class T>
using LvWireResult = Expected<T, LvWireError>;

} // namespace tarn::liveview

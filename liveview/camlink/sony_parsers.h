#pragma once
// What a Sony camera sends in its datasets: the device information with the
// camera key derived from it, the live-view object (a JPEG and focus
// frames) and the vendor property table. Every length is checked before it
// is used; a property table that breaks off keeps what was read before.
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "camlink/ptp_bytes.h"

namespace tarn::liveview {

struct SonyDeviceInfo {
    std::string manufacturer;
    std::string model;
    std::string version;
    std::string serial;
    bool operator==(const SonyDeviceInfo&) const = default;

    static constexpr std::uint32_t kMaxArrayCount = 10000;
    static PTPByteResult<SonyDeviceInfo> parse(std::span<const std::uint8_t> data);
    // "sony:" and the first 8 bytes of SHA-256(model "|" serial) in lower-case hex.
    static std::string makeCameraKey(std::string_view model, std::string_view serial);
    std::string cameraKey() const { return makeCameraKey(model, serial); }
};

// Exactly "sony:" and 16 lower-case hex digits: what may name a stored secret.
bool sonyIsValidCameraKey(std::string_view key);

struct SonyFocusFrame {
    std::uint16_t type = 0;
    std::uint16_t state = 0;
    double x = 0;
    double y = 0;
    double width = 0;
    double height = 0;
    bool operator==(const SonyFocusFrame&) const = default;
};

struct SonyLiveViewFrame {
    PTPBytes jpeg;
    std::optional<std::uint16_t> focalInfoVersion;
    std::vector<SonyFocusFrame> focusFrames;
};

struct SonyLiveViewError {
    enum class Kind { bytes, imageOutOfBounds, emptyImage };
    Kind kind = Kind::bytes;
    PTPByteError bytes{};
    std::uint32_t offset = 0;
    std::uint32_t size = 0;
    std::int64_t total = 0;
    bool operator==(const SonyLiveViewError&) const = default;
    std::string describe() const;
};

namespace SonyLiveViewParser {
Expected<SonyLiveViewFrame, SonyLiveViewError> parse(std::span<const std::uint8_t> object);
} // namespace SonyLiveViewParser

namespace SonyPropCode {
inline constexpr std::uint16_t liveViewStatus = 0xD221;
inline constexpr std::uint16_t propD26A = 0xD26A;
inline constexpr std::uint16_t propD218 = 0xD218;
inline constexpr std::uint16_t propD21D = 0xD21D;
} // namespace SonyPropCode

struct SonyPropValue {
    struct Raw {
        PTPBytes bytes;
        bool operator==(const Raw&) const = default;
    };
    // signed, unsigned, string, array, raw
    std::variant<std::int64_t, std::uint64_t, std::string, std::vector<std::uint64_t>, Raw> value;
    bool operator==(const SonyPropValue&) const = default;
    std::optional<std::uint64_t> asUnsigned() const;
    std::string describe() const;
};

struct SonyPropForm {
    enum class Kind { range, enumeration, none };
    Kind kind = Kind::none;
    std::vector<SonyPropValue> rangeValues; // min, max, step
    std::vector<SonyPropValue> settable;
    std::vector<SonyPropValue> available;
    bool operator==(const SonyPropForm&) const = default;
};

struct SonyProp {
    std::uint16_t code = 0;
    std::uint16_t dataType = 0;
    bool settable = false;
    std::uint8_t isEnabled = 0;
    SonyPropValue current;
    SonyPropForm form;
    bool operator==(const SonyProp&) const = default;
};

struct SonyPropParseError {
    // tooManyValues: the table's values (array elements each counted) passed
    // kMaxTableValues at the descriptor of `code`.
    enum class Kind { bytes, unknownDataType, unknownForm, tooManyValues };
    Kind kind = Kind::bytes;
    PTPByteError bytes{};
    std::uint16_t code = 0;
    std::uint16_t dataType = 0;
    std::int64_t parsedSoFar = 0;
    std::uint8_t form = 0;
    bool operator==(const SonyPropParseError&) const = default;
};

namespace SonyPropParser {
inline constexpr std::uint64_t kMaxDescriptors = 10000;
inline constexpr std::uint32_t kMaxArrayElements = 100000;
// A camera's table holds some thousands; this bounds what one table holds in memory.
inline constexpr std::uint64_t kMaxTableValues = 200000;
std::pair<std::map<std::uint16_t, SonyProp>, std::optional<SonyPropParseError>>
parse(std::span<const std::uint8_t> data);
} // namespace SonyPropParser

} // namespace tarn::liveview

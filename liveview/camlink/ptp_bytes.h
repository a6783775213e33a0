#pragma once
// The byte codec of PTP and PTP/IP: little-endian integers, UTF-16 strings
// with a terminator (PTP/IP names) and counted PTP strings (datasets). The
// reader checks every bound and never moves past what it read completely.
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/expected.h"

namespace tarn::liveview {

using PTPBytes = std::vector<std::uint8_t>;

struct PTPByteError {
    enum class Kind { outOfBounds, invalidString };
    Kind kind = Kind::outOfBounds;
    std::int64_t needed = 0;    // outOfBounds: the byte count asked for
    std::int64_t available = 0; // outOfBounds: bytes left then, never negative

    static PTPByteError outOfBounds(std::int64_t needed, std::int64_t available) {
        return {Kind::outOfBounds, needed, available < 0 ? 0 : available};
    }
    static PTPByteError invalidString() { return {Kind::invalidString, 0, 0}; }
    bool operator==(const PTPByteError&) const = default;
    // "outOfBounds(needed: 4, available: 3)" or "invalidString".
    std::string describe() const;
};

template <class T>
using PTPByteResult = Expected<T, PTPByteError>;

// A friendly name may have this many code units before its terminator.
inline constexpr std::size_t kPTPMaxUTF16ZUnits = 4096;
// A PTP string holds at most this many units (its count byte adds the terminator).
inline constexpr std::size_t kPTPMaxStringUnits = 254;

class PTPByteWriter {
public:
    void writeUInt8(std::uint8_t v) { data.push_back(v); }
    void writeUInt16(std::uint16_t v);
    void writeUInt32(std::uint32_t v);
    void writeUInt64(std::uint64_t v);
    void writeData(std::span<const std::uint8_t> bytes) { data.insert(data.end(), bytes.begin(), bytes.end()); }
    void writeBytes(std::span<const std::uint8_t> bytes) { writeData(bytes); }
    // Every code unit of the UTF-8 text as UTF-16, then 0x0000.
    void writeUTF16Z(std::string_view text);
    void writeUTF16Z(std::u16string_view units);
    // Count byte (units + 1), at most 254 units, terminator; the empty string is one 0 byte.
    void writePTPString(std::string_view text);
    void writePTPString(std::u16string_view units);

    PTPBytes data;
};

class PTPByteReader {
public:
    PTPByteReader() = default;
    explicit PTPByteReader(std::span<const std::uint8_t> bytes) : data(bytes.begin(), bytes.end()) {}
    explicit PTPByteReader(PTPBytes bytes) : data(std::move(bytes)) {}

    std::int64_t remaining() const { return static_cast<std::int64_t>(data.size()) - offset; }
    bool isAtEnd() const { return offset >= static_cast<std::int64_t>(data.size()); }

    PTPByteResult<PTPBytes> readBytes(std::int64_t count);
    PTPByteResult<std::uint8_t> readUInt8();
    PTPByteResult<std::uint16_t> readUInt16();
    PTPByteResult<std::uint32_t> readUInt32();
    PTPByteResult<std::uint64_t> readUInt64();
    PTPByteResult<void> skip(std::int64_t count);
    PTPBytes readRemaining();
    // Text as UTF-8; unpaired surrogates become U+FFFD.
    PTPByteResult<std::string> readUTF16Z();
    PTPByteResult<std::string> readPTPString();

    PTPBytes data;
    std::int64_t offset = 0;

private:
    // The next n bytes (n >= 0) when they are there; nothing consumed otherwise.
    PTPByteResult<const std::uint8_t*> take(std::int64_t n);
};

} // namespace tarn::liveview

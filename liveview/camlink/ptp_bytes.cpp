/*
 * Turns integers and strings into little-endian bytes and back. The writer appends to its data and
 * has no way to fail. The reader's fixed-size reads go through take, which checks the bound and
 * moves the offset in one step, so a failed one consumes nothing. The string readers are loops
 * over readUInt16, so a failure midway leaves the offset after the last whole unit.
 */
#include "camlink/ptp_bytes.h"

#include "core/utf.h"

namespace tarn::liveview {

std::string PTPByteError::describe() const {
    if (kind == Kind::invalidString) return "invalidString";
    return "outOfBounds(needed: " + std::to_string(needed) + ", available: " + std::to_string(available) + ")";
}

void PTPByteWriter::writeUInt16(std::uint16_t v) {
    // Shifting makes the order independent of the host: 0x1234 gives 0x34, then 0x12.
    for (int i = 0; i < 2; ++i) data.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}

void PTPByteWriter::writeUInt32(std::uint32_t v) {
    for (int i = 0; i < 4; ++i) data.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}

void PTPByteWriter::writeUInt64(std::uint64_t v) {
    for (int i = 0; i < 8; ++i) data.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}

void PTPByteWriter::writeUTF16Z(std::string_view text) { writeUTF16Z(utf8ToUtf16(text)); }

void PTPByteWriter::writeUTF16Z(std::u16string_view units) {
    for (char16_t u : units) writeUInt16(u);
    writeUInt16(0);
}

void PTPByteWriter::writePTPString(std::string_view text) { writePTPString(utf8ToUtf16(text)); }

void PTPByteWriter::writePTPString(std::u16string_view units) {
    // Cut by units, so a surrogate pair may be split: the camera counts units too.
    units = units.substr(0, std::min(units.size(), kPTPMaxStringUnits));
    // Without this branch an empty string would become a count of 1 and a terminator, three bytes
    // in place of one.
    if (units.empty()) {
        writeUInt8(0);
        return;
    }
    // After the cut to 254 units the sum is at most 255, so it fits the count byte.
    writeUInt8(static_cast<std::uint8_t>(units.size() + 1));
    for (char16_t u : units) writeUInt16(u);
    writeUInt16(0);
}

PTPByteResult<const std::uint8_t*> PTPByteReader::take(std::int64_t n) {
    // Comparing with what remains avoids a sum offset + n that could overflow. If the offset lies
    // past the end, remaining() is negative and even n = 0 fails.
    if (n < 0 || remaining() < n) return unexpected(PTPByteError::outOfBounds(n, remaining()));
    // Points into data, so it holds only until data changes; the callers copy from it at once.
    const std::uint8_t* p = data.data() + offset;
    offset += n;
    return p;
}

PTPByteResult<PTPBytes> PTPByteReader::readBytes(std::int64_t count) {
    auto p = take(count);
    if (!p) return unexpected(p.error());
    return PTPBytes(*p, *p + count);
}

namespace {

template <class T>
PTPByteResult<T> ptpBytesReadInt(PTPByteResult<const std::uint8_t*> p) {
    if (!p) return unexpected(p.error());
    T v = 0;
    // The byte is widened to T before the shift; as a plain int, a shift by 32 or more for the
    // 64-bit case would be undefined.
    for (std::size_t i = 0; i < sizeof(T); ++i) v |= static_cast<T>(static_cast<T>((*p)[i]) << (8 * i));
    return v;
}

} // namespace

PTPByteResult<std::uint8_t> PTPByteReader::readUInt8() { return ptpBytesReadInt<std::uint8_t>(take(1)); }
PTPByteResult<std::uint16_t> PTPByteReader::readUInt16() { return ptpBytesReadInt<std::uint16_t>(take(2)); }
PTPByteResult<std::uint32_t> PTPByteReader::readUInt32() { return ptpBytesReadInt<std::uint32_t>(take(4)); }
PTPByteResult<std::uint64_t> PTPByteReader::readUInt64() { return ptpBytesReadInt<std::uint64_t>(take(8)); }

PTPByteResult<void> PTPByteReader::skip(std::int64_t count) {
    auto p = take(count);
    if (!p) return unexpected(p.error());
    return {};
}

PTPBytes PTPByteReader::readRemaining() {
    auto size = static_cast<std::int64_t>(data.size());
    // The offset is public and may lie past the end, so it is clamped before it is used as an
    // iterator distance.
    PTPBytes rest(data.begin() + std::min(offset, size), data.end());
    offset = size;
    return rest;
}

PTPByteResult<std::string> PTPByteReader::readUTF16Z() {
    std::u16string units;
    for (;;) {
        auto u = readUInt16();
        if (!u) return unexpected(u.error());
        if (*u == 0) break;
        units.push_back(static_cast<char16_t>(*u));
        // Checked after the push: 4096 units and a terminator pass, while the 4097th unit fails
        // and has already been consumed.
        if (units.size() > kPTPMaxUTF16ZUnits) return unexpected(PTPByteError::invalidString());
    }
    return utf16ToUtf8(units);
}

PTPByteResult<std::string> PTPByteReader::readPTPString() {
    auto count = readUInt8();
    if (!count) return unexpected(count.error());
    std::u16string units;
    // The count includes the terminator, so "abc" is read as four units.
    for (unsigned i = 0; i < *count; ++i) {
        auto u = readUInt16();
        if (!u) return unexpected(u.error());
        units.push_back(static_cast<char16_t>(*u));
    }
    // Only the last unit is the terminator; a zero inside stays.
    if (!units.empty() && units.back() == 0) units.pop_back();
    return utf16ToUtf8(units);
}

} // namespace tarn::liveview

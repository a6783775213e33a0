/*
 * Copies numbers and byte runs out of a body, front to back, through one shared offset.
 */
#include "transport/lv_wire_reader.h"

namespace tarn::liveview {

LvWireResult<std::uint64_t> LvWireReader::readUInt(std::size_t n) {
    // More than 8 bytes would not fit the 64-bit result.
    if (n == 0 || n > 8 || remaining() < n) return unexpected(lvTruncated());
    std::uint64_t v = 0;
    // Earlier bytes move up: 01 02 gives 1 * 256 + 2 = 258.
    for (std::size_t i = 0; i < n; ++i) v = (v << 8) | bytes_[offset_ + i];
    offset_ += n;
    return v;
}

LvWireResult<LvBytes> LvWireReader::readBytes(std::size_t n) {
    if (remaining() < n) return unexpected(lvTruncated());
    auto first = bytes_.begin() + static_cast<std::ptrdiff_t>(offset_);
    LvBytes out(first, first + static_cast<std::ptrdiff_t>(n));
    offset_ += n;
    return out;
}

LvBytes LvWireReader::readRest() {
    // At the end of the body this gives an empty vector, not an error.
    LvBytes out(bytes_.begin() + static_cast<std::ptrdiff_t>(offset_), bytes_.end());
    offset_ = bytes_.size();
    return out;
}

} // namespace tarn::liveview

#pragma once
// A read cursor over a body; a short read fails and leaves the offset where it was.
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "transport/lv_wire_error.h"

namespace tarn::liveview {

using LvBytes = std::vector<std::uint8_t>;

class LvWireReader {
public:
    explicit LvWireReader(std::span<const std::uint8_t> bytes) : bytes_(bytes) {}

    // The next n bytes (1 to 8) as a big-endian unsigned integer.
    LvWireResult<std::uint64_t> readUInt(std::size_t n);
    LvWireResult<LvBytes> readBytes(std::size_t n);
    LvBytes readRest();

    std::size_t offset() const { return offset_; }
    std::size_t remaining() const { return bytes_.size() - offset_; }

private:
    std::span<const std::uint8_t> bytes_;
    std::size_t offset_ = 0;
};

inline LvWireError lvTruncated() { return LvWireError::malformed("Zpráva je zkrácená"); }

} // namespace tarn::liveview

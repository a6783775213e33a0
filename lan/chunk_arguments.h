#pragma once
// The checks on a chunk's byte range: the module's whole-number rule on the
// numbers JavaScript passes, and the engine's range rules.
#include <cstdint>
#include <optional>

#include "lan/lan_failure.h"

namespace tarn::lan {

struct ChunkRange {
    std::int64_t offset = 0;
    std::int64_t length = 0;
    bool operator==(const ChunkRange&) const = default;
};

// Each number must be whole and held exactly by a signed 64-bit integer;
// null (how NaN and infinities cross) fails. Offset is tested first; either
// failing gives the one error "Offset a délka musí být celá čísla".
LanResult<ChunkRange> chunkRangeFromNumbers(std::optional<double> offset, std::optional<double> length);

// Both 0 or more, and the range inside a file of `size` bytes (ending at
// its end, or empty, is fine).
LanResult<void> checkChunkSigns(const ChunkRange& range);
LanResult<void> checkChunkInFile(const ChunkRange& range, std::int64_t size);

// Offset 0 and the whole size: the file is sent as it is, not staged.
bool isWholeFile(const ChunkRange& range, std::int64_t size);

} // namespace tarn::lan

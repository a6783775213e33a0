/*
 * Turns a chunk's two JavaScript numbers into a 64-bit range and checks its signs and its fit in
 * the file, each step returning its own error.
 */
#include "lan/chunk_arguments.h"

#include <cmath>

namespace tarn::lan {

namespace {
constexpr double kTwoTo63 = 9223372036854775808.0;

std::optional<std::int64_t> wholeInt64(std::optional<double> v) {
    if (!v) return std::nullopt;
    double d = *v;
    // The upper bound is exclusive because 2^63 is one past the largest int64, while -2^63 fits
    // exactly.
    if (std::isnan(d) || d < -kTwoTo63 || d >= kTwoTo63 || std::trunc(d) != d) return std::nullopt;
    return static_cast<std::int64_t>(d);
}
} // namespace

LanResult<ChunkRange> chunkRangeFromNumbers(std::optional<double> offset, std::optional<double> length) {
    auto o = wholeInt64(offset);
    if (!o) return unexpected(invalidArgument(msg::kWholeNumbers));
    auto l = wholeInt64(length);
    if (!l) return unexpected(invalidArgument(msg::kWholeNumbers));
    return ChunkRange{*o, *l};
}

LanResult<void> checkChunkSigns(const ChunkRange& r) {
    if (r.offset < 0 || r.length < 0) return unexpected(invalidArgument(msg::kBadRange));
    return {};
}

// Expects checkChunkSigns to have passed. With size 100, offset 40 leaves 60, so length 61 fails.
LanResult<void> checkChunkInFile(const ChunkRange& r, std::int64_t size) {
    // Subtracting keeps offset + length from overflowing.
    if (size < r.offset || size - r.offset < r.length) return unexpected(invalidArgument(msg::kRangePastEnd));
    return {};
}

bool isWholeFile(const ChunkRange& r, std::int64_t size) { return r.offset == 0 && r.length == size; }

} // namespace tarn::lan

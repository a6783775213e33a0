/*
 * Checks the chunk range rules with tables of cases: first the conversion from optional doubles,
 * then the fit inside a file. The cases sit on the edges, such as ±2^63, an empty range at the end
 * of the file and lengths whose sum with the offset would overflow.
 */
#include "lan/chunk_arguments.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace tarn::lan {
namespace {

constexpr double kTwoTo63 = 9223372036854775808.0;

TEST(ChunkArguments, WholeNumberRule) {
    const auto bad = invalidArgument(msg::kWholeNumbers);
    struct Case {
        std::optional<double> offset, length;
        bool ok;
    } cases[] = {
        {0.0, 10.0, true},
        {-kTwoTo63, 0.0, true}, // passes here; the engine refuses it
        {1.5, 10.0, false},
        {std::nullopt, 10.0, false}, // NaN and infinities arrive as null
        {0.0, std::nullopt, false},
        {kTwoTo63, 0.0, false},
        {9223372036854776000.0, 0.0, false},
        {-std::numeric_limits<double>::infinity(), 0.0, false},
        {0.0, std::nan(""), false},
        {1.5, std::nullopt, false}, // both bad: still one error
    };
    for (const auto& c : cases) {
        auto r = chunkRangeFromNumbers(c.offset, c.length);
        // A null number is printed as -1 in the failure message.
        EXPECT_EQ(r.has_value(), c.ok) << c.offset.value_or(-1) << " " << c.length.value_or(-1);
        // The error is read only when there is one, so a wrongly accepted case fails above without
        // touching a missing error.
        if (!c.ok && !r.has_value()) {
            EXPECT_EQ(r.error(), bad);
        }
    }
    // -2^63 is whole and fits, so the conversion must keep it exactly; the sign check is what
    // turns it away.
    auto r = chunkRangeFromNumbers(-kTwoTo63, 0.0);
    ASSERT_TRUE(r.has_value());
    EXPECT_EQ(r->offset, std::numeric_limits<std::int64_t>::min());
    auto signs = checkChunkSigns(*r);
    ASSERT_FALSE(signs.has_value());
    EXPECT_EQ(signs.error(), invalidArgument(msg::kBadRange));
}

TEST(ChunkArguments, RangeInsideTheFile) {
    // Adding 1 to this length would overflow; the check compares 100 - 1 = 99 with it instead.
    constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
    struct Case {
        ChunkRange range;
        std::int64_t size;
        bool ok;
        bool whole;
    } cases[] = {
        {{0, 100}, 100, true, true},    {{100, 0}, 100, true, false},      {{40, 60}, 100, true, false},
        {{0, 0}, 0, true, true},        {{40, 61}, 100, false, false},     {{101, 0}, 100, false, false},
        {{1, kMax}, 100, false, false}, {{kMax, kMax}, 100, false, false},
    };
    for (const auto& c : cases) {
        auto r = checkChunkInFile(c.range, c.size);
        EXPECT_EQ(r.has_value(), c.ok) << c.range.offset << "+" << c.range.length;
        if (!r.has_value()) {
            EXPECT_EQ(r.error(), invalidArgument(msg::kRangePastEnd));
        }
        // Asked for failing ranges too: the whole-file answer depends only on the numbers, and an
        // empty file's 0+0 counts as whole.
        EXPECT_EQ(isWholeFile(c.range, c.size), c.whole);
    }
    for (ChunkRange neg : {ChunkRange{-1, 0}, ChunkRange{0, -1}}) EXPECT_FALSE(checkChunkSigns(neg).has_value());
    EXPECT_TRUE(checkChunkSigns({0, 0}).has_value());
}

} // namespace
} // namespace tarn::lan

/*
 * Checks uploadHeaders by comparing whole lists, so order and spelling count as well as content,
 * and headerLines on a filled and an empty value. The refusal test runs a table of bad lists and
 * then the largest header count that is still accepted.
 */
#include "lan/request_headers.h"

#include <gtest/gtest.h>

namespace tarn::lan {
namespace {

TEST(UploadHeaders, KeepsCallersTypeAndSetsOurLength) {
    auto h = uploadHeaders({{"content-type", "video/mp4"},
                            {"Content-Length", "999"},
                            {"X-Chunk", "3"},
                            {"Host", "evil"},
                            {"Transfer-Encoding", "chunked"},
                            {"connection", "close"},
                            {"Expect", "100-continue"}},
                           42);
    ASSERT_TRUE(h.has_value());
    HeaderList want{{"content-type", "video/mp4"}, {"X-Chunk", "3"}, {"Content-Length", "42"}};
    EXPECT_EQ(*h, want);
}

// The merged header stays "X-A" although the later one was written "x-a", and a length of 0 is
// still sent.
TEST(UploadHeaders, DefaultsTypeAndLaterNameReplacesEarlier) {
    auto h = uploadHeaders({{"X-A", "1"}, {"x-a", "2"}}, 0);
    ASSERT_TRUE(h.has_value());
    HeaderList want{{"X-A", "2"}, {"Content-Type", "application/octet-stream"}, {"Content-Length", "0"}};
    EXPECT_EQ(*h, want);
    EXPECT_EQ(headerLines({{"X-A", "2"}, {"X-Empty", ""}}), (std::vector<std::string>{"X-A: 2", "X-Empty;"}));
}

TEST(UploadHeaders, RefusesWhatCouldSplitTheRequest) {
    // In the last entry the value alone just fits 16 KiB; the three bytes of "X-A" take the sum
    // over the limit.
    std::vector<HeaderList> bad = {
        {{"X-A", "1\r\nX-Injected: 1"}},
        {{"X-A", "1\n"}},
        {{"X-A", std::string("a\0b", 3)}},
        {{"X A", "1"}},
        {{"X:A", "1"}},
        {{"", "1"}},
        {{"X-\xc3\xa9", "1"}},
        {{"X-A", std::string(kMaxCallerHeaderBytes, 'v')}},
    };
    HeaderList tooMany;
    // The <= makes 65 headers, one more than allowed.
    for (std::size_t i = 0; i <= kMaxCallerHeaders; ++i) tooMany.emplace_back("X-" + std::to_string(i), "1");
    bad.push_back(tooMany);
    for (const auto& headers : bad) {
        auto h = uploadHeaders(headers, 1);
        ASSERT_FALSE(h.has_value()) << headers.front().first;
        EXPECT_EQ(h.error(), invalidArgument(msg::kBadHeader));
    }
    // Removing one leaves exactly 64, which shows that the limit itself is accepted.
    tooMany.pop_back();
    EXPECT_TRUE(uploadHeaders(tooMany, 1).has_value());
}

} // namespace
} // namespace tarn::lan

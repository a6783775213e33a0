/*
 * Pins down the exact JSON of the event payloads and the interface words in both directions.
 */
#include "core/json_fields.h"
#include "lan/lan_events.h"

#include <gtest/gtest.h>

namespace tarn::lan {
namespace {

TEST(LanEvents, ProgressPayloadCarriesDoubles) {
    auto json = ProgressEvent::of("a", 3, 10).toJson();
    ASSERT_TRUE(json.has_value());
    // The ".0" matters: it shows the counts are stored as floating-point numbers, even when whole.
    EXPECT_EQ(json->dump(), R"({"id":"a","bytes":3.0,"total":10.0})");
    // A total of -1 must reach the payload as -1.0, neither dropped nor turned into null.
    auto unknown = ProgressEvent::of("b", 5, -1).toJson();
    ASSERT_TRUE(unknown.has_value());
    EXPECT_TRUE((*unknown)["total"].is_number_float());
    EXPECT_EQ((*unknown)["total"].get<double>(), -1.0);
}

TEST(LanEvents, InterfaceWords) {
    for (auto [link, word] : {std::pair{LanLink::wired, "wired"}, std::pair{LanLink::wifi, "wifi"},
                              std::pair{LanLink::cellular, "cellular"}, std::pair{LanLink::other, "other"},
                              std::pair{LanLink::none, "none"}}) {
        EXPECT_EQ(rawValue(link), word);
        EXPECT_EQ(lanLinkFromRaw(word), link);
        auto json = InterfaceChangeEvent{std::string(word)}.toJson();
        ASSERT_TRUE(json.has_value());
        EXPECT_EQ((*json)["type"], word);
    }
    // Matching is case-sensitive, and an unknown word gives no value instead of falling back to
    // "other".
    EXPECT_FALSE(lanLinkFromRaw("Wired").has_value());
}

} // namespace
} // namespace tarn::lan

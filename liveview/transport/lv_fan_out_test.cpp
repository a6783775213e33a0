/*
 * Checks the subscription bookkeeping, the keyframe throttle and the tile state rule through the
 * values they return. The fan-out and throttle tables run in order against one object, so each
 * row's expectation depends on the rows before it; the tile state rows stand alone. Effects are
 * compared as whole vectors, which makes their order part of the contract: a demand change comes
 * before the keyframe request. Time is passed in as plain nanoseconds, so nothing here sleeps.
 */
#include "transport/lv_fan_out.h"
#include "transport/lv_layer_test_support.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tarn::liveview {
namespace {

using Effects = LvFanOutEffects;
using Names = std::vector<std::string>;
LvFanOutEffect kf(std::uint32_t c, LvLayer l) { return LvFanOutEffect::requestKeyframe(c, l); }
// raw is the layer set as a bit mask: in the tables below 1 is P alone, 2 is F alone, 3 is both
// and 0 is no layer.
LvFanOutEffect dc(std::uint32_t c, std::uint8_t raw) {
    return LvFanOutEffect::demandChanged(c, LvLayerSet::fromRaw(raw));
}

TEST(LvFanOut, SubscriptionsGiveDemandThenKeyframeRequest) {
    LvFanOut fan;
    struct Step {
        const char* subscriber;
        std::optional<LvLayer> layer;
        Effects expected;
    };
    // When b moves to P while a still wants F, the mask grows from 2 to 3; when b leaves it drops
    // back to 2, with no keyframe request because nobody needs a new picture.
    const Step steps[] = {
        {"a", F, {dc(3, 2), kf(3, F)}}, // new demand, then the keyframe
        {"b", F, {kf(3, F)}},           // demand unchanged
        {"b", F, {}},                   // repeating changes nothing
        {"b", P, {dc(3, 3), kf(3, P)}}, // retargeted: both layers needed
        {"b", std::nullopt, {dc(3, 2)}},
        {"b", std::nullopt, {}},         // no such subscription
        {"a", std::nullopt, {dc(3, 0)}}, // the last one ends: empty demand
    };
    for (const auto& s : steps) {
        EXPECT_EQ(fan.subscribe(s.subscriber, 3, s.layer), s.expected)
            << s.subscriber << " " << (s.layer ? static_cast<int>(*s.layer) : -1);
    }
    // empty() looks at the subscriptions and the demands, so a zero demand left behind as an entry
    // would fail here.
    EXPECT_TRUE(fan.empty());
}

TEST(LvFanOut, RoutingSwitchesLayersAtKeyframes) {
    LvFanOut fan;
    fan.subscribe("v", 3, F);
    struct Step {
        LvLayer layer;
        bool keyframe;
        Names receivers;
        Effects effects;
    };
    // Nothing before the first keyframe of the target, and that first keyframe changes no demand.
    const Step beforeKeyframe[] = {{F, false, {}, {}}, {F, true, {"v"}, {}}, {F, false, {"v"}, {}}};
    for (const auto& s : beforeKeyframe)
        EXPECT_EQ(fan.route(3, s.layer, s.keyframe), std::pair(s.receivers, s.effects));

    // During a switch the demand covers both layers, because v goes on receiving F until the first
    // P keyframe arrives.
    EXPECT_EQ(fan.subscribe("v", 3, P), (Effects{dc(3, 3), kf(3, P)}));
    const Step switching[] = {
        {F, false, {"v"}, {}},        // still on full
        {P, false, {}, {}},           // no preview delta before its keyframe
        {P, true, {"v"}, {dc(3, 1)}}, // the switch: full no longer needed
        {F, true, {}, {}},
        {P, false, {"v"}, {}},
    };
    for (const auto& s : switching) EXPECT_EQ(fan.route(3, s.layer, s.keyframe), std::pair(s.receivers, s.effects));

    // A lost picture holds the subscriber back until the next keyframe; demand is not recomputed.
    EXPECT_EQ(fan.needsKeyframe("v", 3), (Effects{kf(3, P)}));
    // An unknown subscriber asks for nothing, and further down an unknown camera routes to nobody.
    EXPECT_EQ(fan.needsKeyframe("nobody", 3), Effects{});
    EXPECT_EQ(fan.route(3, P, false), std::pair(Names{}, Effects{}));
    EXPECT_EQ(fan.route(3, P, true), std::pair(Names{"v"}, Effects{}));
    EXPECT_EQ(fan.route(99, P, true), std::pair(Names{}, Effects{}));
}

TEST(LvFanOut, ReceiversSortedAndRemovalsOrderedByCamera) {
    LvFanOut fan;
    for (const char* s : {"local", "b7", "a1"}) fan.subscribe(s, 5, P);
    fan.subscribe("a1", 2, F);
    EXPECT_EQ(fan.route(5, P, true).first, (Names{"a1", "b7", "local"}));
    EXPECT_EQ(fan.subscriberCount(5), 3U);
    // a1 watched cameras 2 and 5, but others still want P on 5, so only camera 2 changes.
    EXPECT_EQ(fan.removeSubscriber("a1"), (Effects{dc(2, 0)}));
    fan.subscribe("x", 5, F);
    fan.subscribe("x", 2, P);
    // x was alone on camera 2, which gives 0; on camera 5 its F goes and the others' P stays,
    // which gives 1. Camera 2 comes first although x subscribed to 5 first.
    EXPECT_EQ(fan.removeSubscriber("x"), (Effects{dc(2, 0), dc(5, 1)}));
    fan.removeCamera(5);
    EXPECT_TRUE(fan.empty());
}

TEST(LvKeyframeThrottle, OneRequestPerIntervalPerCameraAndLayer) {
    LvKeyframeThrottle throttle(400'000'000);
    constexpr std::uint64_t ms = 1'000'000;
    struct Case {
        std::uint32_t camera;
        LvLayer layer;
        std::uint64_t at;
        bool allowed;
    };
    // The rows form one timeline. The refusal at 399 ms does not restart the interval, since
    // exactly 400 ms passes; 500 ms is then refused, being only 100 ms after the last allowed
    // request.
    const Case cases[] = {
        {1, F, 0, true},        {1, F, 399 * ms, false}, {1, P, 399 * ms, true},
        {2, F, 399 * ms, true}, {1, F, 400 * ms, true},  {1, F, 500 * ms, false},
    };
    for (const auto& c : cases) EXPECT_EQ(throttle.allow(c.camera, c.layer, c.at), c.allowed) << c.at / ms;
    throttle.forget(1);
    // Only camera 1 was forgotten. Camera 2 was last allowed at 399 ms, so 102 ms later it is
    // still refused.
    EXPECT_TRUE(throttle.allow(1, F, 501 * ms));
    EXPECT_FALSE(throttle.allow(2, F, 501 * ms));
}

TEST(LvTileState, RuleOfThresholds) {
    constexpr std::uint64_t ms = 1'000'000;
    constexpr std::uint64_t since = 100'000 * ms;
    struct Case {
        LvTileTiming timing;
        std::uint64_t now;
        LvTileState state;
    };
    // A failed source outranks the rest, even for an unwanted tile. With no frame yet, silence
    // counts from demandSince: stalled at 4 s, unresponsive at 8 s. After a frame it counts from
    // that frame: one at +1 s makes +2.5 s stalled (1.5 s of silence) and +9 s unresponsive (8 s).
    const Case cases[] = {
        {{false, true, since, std::nullopt}, since + 60'000 * ms, LvTileState::live},
        {{false, false, since, std::nullopt}, since, LvTileState::unresponsive},
        {{true, false, since, since}, since, LvTileState::unresponsive},
        {{true, true, since, std::nullopt}, since + 3'900 * ms, LvTileState::connecting},
        {{true, true, since, std::nullopt}, since + 4'000 * ms, LvTileState::stalled},
        {{true, true, since, std::nullopt}, since + 8'000 * ms, LvTileState::unresponsive},
        // A frame from before the demand began does not count.
        {{true, true, since, since - 1}, since + 3'900 * ms, LvTileState::connecting},
        {{true, true, since, since + 1'000 * ms}, since + 2'400 * ms, LvTileState::live},
        {{true, true, since, since + 1'000 * ms}, since + 2'500 * ms, LvTileState::stalled},
        {{true, true, since, since + 1'000 * ms}, since + 9'000 * ms, LvTileState::unresponsive},
    };
    for (const auto& c : cases) EXPECT_EQ(lvTileState(c.timing, c.now), c.state) << (c.now - since) / ms;
}

} // namespace
} // namespace tarn::liveview

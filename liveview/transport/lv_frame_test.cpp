/*
 * Pins down the byte layout and the refusals of Live View frames and envelopes by encoding values,
 * comparing exact bytes or sizes, and decoding them back. Small builders assemble length-prefixed
 * NAL units and frame headers, so a table case spells out just the bytes that matter to it.
 * Refusals are compared as whole error values, Czech text included, which also fixes the order of
 * the checks when one input breaks several rules.
 */
#include "transport/lv_frame.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "transport/lv_envelope.h"

namespace tarn::liveview {
namespace {

// A unit is a 4-byte big-endian length followed by that many bytes: nal(100) gives 0, 0, 0, 100
// and then 100 fill bytes. The two upper length bytes are fixed at 0, so payload must stay at or
// below 65535.
LvBytes nal(std::size_t payload, std::uint8_t fill = 0x65) {
    LvBytes out{0, 0, static_cast<std::uint8_t>(payload >> 8), static_cast<std::uint8_t>(payload)};
    out.resize(4 + payload, fill);
    return out;
}

// Drops the 8-byte envelope header. The input must be at least that long, since the iterator is
// advanced without a check.
LvBytes bodyOf(const LvBytes& framed) { return {framed.begin() + 8, framed.end()}; }

// Header: camera 1, then layer and flags, pts 0.
LvBytes frameHeader(std::uint8_t layer, std::uint8_t flags) {
    return {0, 0, 0, 1, layer, flags, 0, 0, 0, 0, 0, 0, 0, 0};
}

LvBytes operator+(LvBytes a, const LvBytes& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

TEST(LvFrame, KeyframeWithTwoParameterSetsIs137Bytes) {
    LvFrame f;
    f.camera = 42;
    f.layer = LvLayer::full;
    f.isKeyframe = true;
    f.ptsMicros = 123456789;
    f.parameterSets = {LvBytes(10, 0x67), LvBytes(4, 0x68)};
    f.sample = nal(100);
    auto framed = LvEnvelope::frame(f);
    ASSERT_TRUE(framed);
    LvBytes body = bodyOf(*framed);
    // 14 header bytes, 1 count byte, (2 + 10) and (2 + 4) for the sets and (4 + 100) for the
    // sample make 137. Byte 5 holds the flags: 1 for a keyframe plus 2 for parameter sets present.
    EXPECT_EQ(body.size(), 137u);
    EXPECT_EQ(body[5], 3);
    auto back = LvFrame::decode(body);
    ASSERT_TRUE(back) << back.error().describe();
    EXPECT_EQ(*back, f);
}

TEST(LvFrame, DeltaWithoutParameterSetsIs22Bytes) {
    LvFrame f;
    f.sample = nal(4);
    auto framed = LvEnvelope::frame(f);
    ASSERT_TRUE(framed);
    LvBytes body = bodyOf(*framed);
    // 14 header bytes and 8 sample bytes: without sets the count byte is left out altogether, not
    // written as 0.
    EXPECT_EQ(body.size(), 22u);
    EXPECT_EQ(body[5], 0);
    auto back = LvFrame::decode(body);
    ASSERT_TRUE(back);
    EXPECT_EQ(*back, f);
}

TEST(LvFrame, EncoderRefusals) {
    struct Case {
        const char* name;
        LvFrame frame;
        LvWireError error;
    };
    LvFrame five;
    five.parameterSets.assign(5, LvBytes{1});
    five.sample = nal(1);
    LvFrame onDelta;
    onDelta.parameterSets = {LvBytes{1}};
    onDelta.sample = nal(1);
    LvFrame emptySet;
    emptySet.isKeyframe = true;
    emptySet.parameterSets = {LvBytes{}};
    LvFrame longSet;
    longSet.isKeyframe = true;
    // One more than the 2-byte length field can express.
    longSet.parameterSets = {LvBytes(65536, 1)};
    LvFrame huge;
    // Together with the 14-byte header this comes to the limit plus one.
    huge.sample = LvBytes(kLvFrameBodyLimit - 13, 0);
    const std::vector<Case> cases{
        {"five sets on a delta: the count is tested first", five,
         LvWireError::malformed("Příliš mnoho parametrických sad")},
        {"sets on a delta", onDelta, LvWireError::malformed("Parametrické sady jen u keyframu")},
        {"empty set", emptySet, LvWireError::malformed("Neplatná délka parametrické sady")},
        {"set of 65536", longSet, LvWireError::malformed("Neplatná délka parametrické sady")},
        {"body of 8388609", huge, LvWireError::bodyTooLarge(16, 8388609)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto r = LvEnvelope::frame(c.frame);
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error(), c.error) << r.error().describe();
    }
    // The sample is all zeros, which the decoder would refuse as an empty NAL unit. The encoder
    // takes it, so it checks the sets and the size but not the units inside the sample.
    huge.sample.pop_back();
    EXPECT_TRUE(LvEnvelope::frame(huge)); // exactly 8388608
}

TEST(LvFrame, DecoderTable) {
    struct Case {
        const char* name;
        LvBytes body;
        const char* text;
    };
    // The body of "flags 2 before the count" ends with the header: an error about keyframes
    // instead of truncation shows that the flag rule is tested before the count byte is read. In
    // "set runs past the end" the length says 9 and one byte follows.
    const std::vector<Case> cases{
        {"13 bytes", LvBytes(13, 0), "Zpráva je zkrácená"},
        {"layer 2", frameHeader(2, 0) + nal(1), "Neznámá vrstva rámce"},
        {"flags 4", frameHeader(0, 4) + nal(1), "Neznámé příznaky rámce"},
        {"flags 2 before the count", frameHeader(0, 2), "Parametrické sady jen u keyframu"},
        {"flags 3 count 0", frameHeader(0, 3) + LvBytes{0} + nal(1), "Neplatný počet parametrických sad"},
        {"flags 3 count 5", frameHeader(0, 3) + LvBytes{5} + nal(1), "Neplatný počet parametrických sad"},
        {"flags 3 no count", frameHeader(0, 3), "Zpráva je zkrácená"},
        {"set length 0", frameHeader(0, 3) + LvBytes{1, 0, 0} + nal(1), "Prázdná parametrická sada"},
        {"set runs past the end", frameHeader(0, 3) + LvBytes{1, 0, 9, 1}, "Zpráva je zkrácená"},
        {"no sample", frameHeader(0, 1), "Rámec bez dat"},
        {"zero-length NAL", frameHeader(0, 1) + LvBytes{0, 0, 0, 0}, "Prázdná NAL jednotka"},
        {"NAL runs past the end", frameHeader(0, 1) + LvBytes{0, 0, 0, 5, 1, 2, 3}, "Zpráva je zkrácená"},
        {"3-byte sample", frameHeader(0, 1) + LvBytes{0, 0, 1}, "Zpráva je zkrácená"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto r = LvFrame::decode(c.body);
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error(), LvWireError::malformed(c.text)) << r.error().describe();
    }
    // decode answers an empty sample with "Rámec bez dat", so the text validateSample has for the
    // same input is tested by a direct call.
    EXPECT_EQ(LvFrame::validateSample({}).error(), LvWireError::malformed("Vzorek bez NAL jednotek"));
}

TEST(LvFrame, HeaderOnlyReadsFourteenBytes) {
    LvBytes body = LvBytes{0, 0, 1, 2, 1, 3, 0, 0, 0, 0, 0, 0, 0, 9} + LvBytes{0xFF}; // the rest is not checked
    auto h = LvFrame::decodeHeader(body);
    ASSERT_TRUE(h);
    // Camera bytes 1 and 2 are 1 * 256 + 2 = 258. A full decode would read the trailing 0xFF as a
    // set count and refuse it.
    EXPECT_EQ(h->camera, 258u);
    EXPECT_EQ(h->layer, LvLayer::full);
    EXPECT_TRUE(h->isKeyframe);
    EXPECT_TRUE(h->hasParameterSets);
    EXPECT_EQ(h->ptsMicros, 9u);
}

LvEnvelope envelope(LvMessageType type, LvBytes body) { return {type, body, LvEnvelope::encode(type, body)}; }

TEST(LvEnvelope, CameraLayerBodies) {
    // 255 in the layer byte means no layer, which ends a subscription. A keyframe request has to
    // name a layer, so there the same byte is refused.
    EXPECT_EQ(bodyOf(LvEnvelope::subscribe(258, std::nullopt)), (LvBytes{0, 0, 1, 2, 255}));
    EXPECT_EQ(bodyOf(LvEnvelope::keyframeRequest(7, LvLayer::full)), (LvBytes{0, 0, 0, 7, 1}));

    auto none = envelope(LvMessageType::subscribe, {0, 0, 0, 7, 255}).decodeCameraLayer();
    ASSERT_TRUE(none);
    EXPECT_EQ(none->first, 7u);
    EXPECT_FALSE(none->second.has_value());

    struct Case {
        LvMessageType type;
        LvBytes body;
        const char* text;
    };
    const std::vector<Case> cases{
        {LvMessageType::keyframeRequest, {0, 0, 0, 7, 255}, "Chybí vrstva"},
        {LvMessageType::subscribe, {0, 0, 0, 7, 9}, "Neznámá vrstva 9"},
        {LvMessageType::subscribe, {0, 0, 0, 7}, "Zpráva je zkrácená"},
        {LvMessageType::keyframeRequest, {0, 0, 0, 7, 1, 0}, "Přebytečná data ve zprávě keyframeRequest"},
    };
    for (const auto& c : cases) {
        auto r = envelope(c.type, c.body).decodeCameraLayer();
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error(), LvWireError::malformed(c.text));
    }
}

TEST(LvEnvelope, LayerDemandAndTimestamp) {
    // The body is one byte of bits, preview 1 and full 2, so 3 is both. An unknown bit is an error
    // on this path, while LvLayerSet::fromRaw drops it.
    EXPECT_EQ(*envelope(LvMessageType::layerDemand, {0}).decodeLayerDemand(), LvLayerSet());
    EXPECT_EQ(*envelope(LvMessageType::layerDemand, {3}).decodeLayerDemand(), LvLayerSet::both());
    EXPECT_EQ(envelope(LvMessageType::layerDemand, {4}).decodeLayerDemand().error(),
              LvWireError::malformed("Neznámé bity poptávky vrstev"));
    EXPECT_EQ(envelope(LvMessageType::layerDemand, {}).decodeLayerDemand().error(),
              LvWireError::malformed("Poptávka vrstev má 1 B"));

    auto ping = LvEnvelope::ping(0x0102030405060708ULL);
    // A pong carries the ping's eight bytes back unchanged, so the body of one decodes under the
    // type of the other.
    EXPECT_EQ(*envelope(LvMessageType::pong, bodyOf(ping)).decodeTimestamp(), 0x0102030405060708ULL);
    EXPECT_EQ(envelope(LvMessageType::pong, bodyOf(ping) + LvBytes{0}).decodeTimestamp().error(),
              LvWireError::malformed("Ping má 8 B"));
    EXPECT_EQ(envelope(LvMessageType::ping, {1, 2}).decodeTimestamp().error(),
              LvWireError::malformed("Zpráva je zkrácená"));
}

TEST(LvLayerSet, RawBytesKeepTwoBits) {
    EXPECT_EQ(LvLayerSet::fromRaw(7), LvLayerSet::both());
    // 5 is binary 101: masking with 3 leaves 1, the preview bit.
    EXPECT_EQ(LvLayerSet::fromRaw(5), LvLayerSet::of(LvLayer::preview));
    LvLayerSet s;
    s.insert(LvLayer::full);
    EXPECT_TRUE(s.contains(LvLayer::full));
    EXPECT_FALSE(s.contains(LvLayer::preview));
    EXPECT_TRUE(s.isSubsetOf(LvLayerSet::both()));
    EXPECT_TRUE(s.isDisjoint(LvLayerSet::of(LvLayer::preview)));
    // Difference and symmetric difference agree here because s lies wholly inside both().
    EXPECT_EQ(LvLayerSet::both() - s, LvLayerSet::of(LvLayer::preview));
    EXPECT_EQ(LvLayerSet::both() ^ s, LvLayerSet::of(LvLayer::preview));
    s.remove(LvLayer::full);
    EXPECT_TRUE(s.empty());
}

} // namespace
} // namespace tarn::liveview

#include "transport/lv_stream_parser.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace tarn::liveview {
namespace {

LvBytes header(std::uint8_t type, std::uint32_t length) {
    return {'L',
            'V',
            2,
            type,
            static_cast<std::uint8_t>(length >> 24),
            static_cast<std::uint8_t>(length >> 16),
            static_cast<std::uint8_t>(length >> 8),
            static_cast<std::uint8_t>(length)};
}

struct ParserCase {
    const char* name;
    LvBytes bytes;
    bool authenticated;
    bool framesAllowed;
    // Either an error, or whether a message comes out.
    std::optional<LvWireError> error;
    bool yieldsMessage;
};

TEST(LvStreamParser, TableOfHeaders) {
    const std::vector<ParserCase> cases{
        {"empty", {}, false, true, std::nullopt, false},
        {"L only", {'L'}, false, true, std::nullopt, false},
        {"LV only", {'L', 'V'}, false, true, std::nullopt, false},
        {"LV 2", {'L', 'V', 2}, false, true, std::nullopt, false},
        {"first byte wrong", {'X'}, false, true, LvWireError::badMagic(), false},
        {"second byte wrong", {'L', 'W'}, false, true, LvWireError::badMagic(), false},
        {"version 1", {'L', 'V', 1}, false, true, LvWireError::unsupportedVersion(1), false},
        {"type 13", header(13, 0), true, true, LvWireError::unknownType(13), false},
        {"type 17", header(17, 0), true, true, LvWireError::unknownType(17), false},
        {"roster before auth, 4 bytes",
         {'L', 'V', 2, 4},
         false,
         true,
         LvWireError::malformed("Zpráva roster před ověřením průkazu"),
         false},
        {"bye 16385 before auth", header(12, 16385), false, true, LvWireError::bodyTooLarge(12, 16385), false},
        {"bye 16385 after auth waits", header(12, 16385), true, true, std::nullopt, false},
        {"open length 1", header(0, 1), false, true, LvWireError::bodyTooLarge(0, 1), false},
        {"open length 0", header(0, 0), false, true, std::nullopt, true},
        {"frame 8388608 waits", header(16, 8388608), true, true, std::nullopt, false},
        {"frame 8388609", header(16, 8388609), true, true, LvWireError::bodyTooLarge(16, 8388609), false},
        {"frame when not allowed",
         {'L', 'V', 2, 16},
         true,
         false,
         LvWireError::malformed("Video rámec od protistrany, která nevysílá"),
         false},
        {"ping before auth",
         {'L', 'V', 2, 9},
         false,
         true,
         LvWireError::malformed("Zpráva ping před ověřením průkazu"),
         false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        LvStreamParser p;
        p.authenticated = c.authenticated;
        p.framesAllowed = c.framesAllowed;
        p.append(c.bytes);
        auto r = p.next();
        if (c.error) {
            ASSERT_FALSE(r);
            EXPECT_EQ(r.error(), *c.error) << r.error().describe();
            EXPECT_EQ(p.buffered(), c.bytes.size()); // a failed call changes nothing
            auto again = p.next();
            ASSERT_FALSE(again);
            EXPECT_EQ(again.error(), *c.error);
        } else {
            ASSERT_TRUE(r) << r.error().describe();
            EXPECT_EQ(r->has_value(), c.yieldsMessage);
        }
    }
}

TEST(LvStreamParser, OpenGivesEmptyBodyAndEightByteRaw) {
    LvStreamParser p;
    p.append(header(0, 0));
    auto r = p.next();
    ASSERT_TRUE(r && r->has_value());
    EXPECT_EQ((*r)->type, LvMessageType::open);
    EXPECT_TRUE((*r)->body.empty());
    EXPECT_EQ((*r)->raw, header(0, 0));
}

TEST(LvStreamParser, FrameOfExactLimitIsReturnedWhole) {
    LvStreamParser p;
    p.authenticated = true;
    LvBytes msg = header(16, kLvFrameBodyLimit);
    msg.resize(msg.size() + kLvFrameBodyLimit, 0xAB);
    p.append(msg);
    auto r = p.next();
    ASSERT_TRUE(r && r->has_value());
    EXPECT_EQ((*r)->body.size(), kLvFrameBodyLimit);
    EXPECT_EQ((*r)->raw, msg);
}

TEST(LvStreamParser, TwoMessagesThenNothingAndEmptyBuffer) {
    LvStreamParser p;
    p.authenticated = true;
    LvBytes both = LvEnvelope::ping(7);
    LvBytes second = LvEnvelope::subscribe(3, LvLayer::full);
    both.insert(both.end(), second.begin(), second.end());
    p.append(both);
    auto a = p.next();
    auto b = p.next();
    auto c = p.next();
    ASSERT_TRUE(a && a->has_value() && b && b->has_value() && c);
    EXPECT_EQ((*a)->type, LvMessageType::ping);
    EXPECT_EQ((*b)->raw, second);
    EXPECT_FALSE(c->has_value());
    EXPECT_EQ(p.buffered(), 0u);
    // A small buffer is kept for the next message; a large message leaves in
    // its own buffer, as its raw bytes, and the small one stays as it was.
    EXPECT_LE(p.capacityInUse(), 1024u * 1024u);
    const auto kept = p.capacityInUse();
    const auto frame = LvEnvelope::encode(LvMessageType::frame, LvBytes(2 * 1024 * 1024));
    p.append(frame);
    auto big = p.next();
    ASSERT_TRUE(big && big->has_value());
    EXPECT_EQ((*big)->raw, frame);
    EXPECT_EQ(p.capacityInUse(), kept);
}

// The same stream cut at every byte, and whole, gives the same messages.
TEST(LvStreamParser, ByteAtATimeEqualsWhole) {
    LvBytes stream;
    std::vector<LvBytes> sent{LvEnvelope::encode(LvMessageType::open, {}), LvEnvelope::ping(0x0102030405060708ULL),
                              LvEnvelope::keyframeRequest(9, LvLayer::preview)};
    LvBytes big(70000, 0x5A);
    sent.push_back(LvEnvelope::encode(LvMessageType::roster, big));
    // Large messages back to back and behind a small one: each gathered in its own buffer.
    sent.push_back(LvEnvelope::encode(LvMessageType::frame, LvBytes(65536, 0x11)));
    sent.push_back(LvEnvelope::ping(42));
    sent.push_back(LvEnvelope::encode(LvMessageType::frame, LvBytes(100000, 0x22)));
    for (const auto& m : sent) stream.insert(stream.end(), m.begin(), m.end());

    auto run = [&](std::size_t chunk) {
        LvStreamParser p;
        p.authenticated = true;
        std::vector<LvEnvelope> got;
        for (std::size_t at = 0; at < stream.size(); at += chunk) {
            std::size_t n = std::min(chunk, stream.size() - at);
            p.append(std::span(stream).subspan(at, n));
            for (;;) {
                auto r = p.next();
                EXPECT_TRUE(r);
                if (!r || !r->has_value()) break;
                got.push_back(std::move(**r));
            }
        }
        EXPECT_EQ(p.buffered(), 0u);
        return got;
    };
    auto whole = run(stream.size());
    ASSERT_EQ(whole.size(), sent.size());
    for (std::size_t i = 0; i < sent.size(); ++i) {
        EXPECT_EQ(whole[i].raw, sent[i]);
        EXPECT_EQ(whole[i].body, LvBytes(sent[i].begin() + 8, sent[i].end()));
    }
    EXPECT_EQ(run(1), whole);
    EXPECT_EQ(run(7), whole);
    EXPECT_EQ(run(64 * 1024 + 5), whole);
}

// A large message's bytes count as buffered while they arrive, and its
// header's gates still hold when it completes.
TEST(LvStreamParser, LargeMessageInPieces) {
    const auto frame = LvEnvelope::encode(LvMessageType::frame, LvBytes(300000, 0x33));
    const auto ping = LvEnvelope::ping(7);
    LvStreamParser p;
    p.authenticated = true;
    p.append(std::span(frame).first(1000));
    ASSERT_TRUE(p.next());
    EXPECT_EQ(p.buffered(), 1000u);
    p.append(std::span(frame).subspan(1000, 200000));
    EXPECT_FALSE(*p.next());
    EXPECT_EQ(p.buffered(), 201000u);
    // The owner stops taking frames meanwhile: the message is refused, nothing changes.
    p.framesAllowed = false;
    auto refused = p.next();
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), LvWireError::malformed("Video rámec od protistrany, která nevysílá"));
    EXPECT_EQ(p.buffered(), 201000u);
    p.framesAllowed = true;
    // The rest and the next message in one piece.
    LvBytes rest(frame.begin() + 201000, frame.end());
    rest.insert(rest.end(), ping.begin(), ping.end());
    p.append(rest);
    auto whole = p.next();
    ASSERT_TRUE(whole && whole->has_value());
    EXPECT_EQ((*whole)->raw, frame);
    EXPECT_EQ((*whole)->body, LvBytes(300000, 0x33));
    EXPECT_EQ(p.buffered(), ping.size());
    auto after = p.next();
    ASSERT_TRUE(after && after->has_value());
    EXPECT_EQ((*after)->raw, ping);
    EXPECT_EQ(p.buffered(), 0u);
}

// Consumed bytes are dropped as the stream goes, so a long stream of small
// messages never holds much more than what is still unread.
TEST(LvStreamParser, ConsumedFrontIsReleased) {
    LvStreamParser p;
    p.authenticated = true;
    LvBytes ping = LvEnvelope::ping(1);
    for (int i = 0; i < 10000; ++i) {
        p.append(ping);
        p.append(std::span(ping).first(3)); // keep a partial message buffered
        auto r = p.next();
        ASSERT_TRUE(r && r->has_value());
        EXPECT_LE(p.buffered(), 2 * ping.size());
        p.append(std::span(ping).subspan(3));
        ASSERT_TRUE(p.next());
    }
    EXPECT_LE(p.capacityInUse(), 64u * ping.size());
}

// A received message's body is its raw bytes past the header, held once, and
// stays valid in a copy that outlives the envelope it came from.
TEST(LvStreamParser, BodyAndRawShareOneBuffer) {
    for (std::size_t size : {std::size_t{100}, std::size_t{200000}}) {
        const auto sent = LvEnvelope::encode(LvMessageType::frame, LvBytes(size, 0x44));
        LvStreamParser p;
        p.authenticated = true;
        p.append(sent);
        auto got = p.next();
        ASSERT_TRUE(got && got->has_value());
        EXPECT_EQ((*got)->body.data(), (*got)->raw.data() + kLvEnvelopeHeaderSize);
        LvEnvelope copy;
        {
            LvEnvelope taken = std::move(**got);
            got.value().reset();
            copy = taken;
        }
        EXPECT_EQ(copy.raw, sent);
        EXPECT_EQ(copy.body, LvBytes(size, 0x44));
        EXPECT_EQ(copy.body.data(), copy.raw.data() + kLvEnvelopeHeaderSize);
    }
}

// A large message's buffer is used again once nobody holds the message, never
// while someone does, and may outlive the parser.
TEST(LvStreamParser, LargeBufferComesBackOnlyWhenReleased) {
    const auto first = LvEnvelope::encode(LvMessageType::frame, LvBytes(200000, 0x51));
    const auto second = LvEnvelope::encode(LvMessageType::frame, LvBytes(150000, 0x52));
    const auto third = LvEnvelope::encode(LvMessageType::frame, LvBytes(180000, 0x53));
    auto parser = std::make_unique<LvStreamParser>();
    parser->authenticated = true;
    const auto take = [&](const LvBytes& sent) {
        parser->append(std::span(sent).first(5000));
        parser->append(std::span(sent).subspan(5000));
        auto got = parser->next();
        EXPECT_TRUE(got && got->has_value());
        return got && *got ? std::move(**got) : LvEnvelope{};
    };
    const std::uint8_t* firstData = nullptr;
    {
        const LvEnvelope held = take(first);
        firstData = held.raw.data();
        EXPECT_EQ(parser->spareCapacity(), 0u);
        // Still held: the next message has a buffer of its own and the first keeps its bytes.
        const LvEnvelope next = take(second);
        EXPECT_NE(next.raw.data(), firstData);
        EXPECT_EQ(held.raw, first);
        EXPECT_EQ(next.raw, second);
    }
    EXPECT_GE(parser->spareCapacity(), first.size());
    const LvEnvelope reused = take(third);
    EXPECT_EQ(reused.raw.data(), firstData);
    EXPECT_EQ(reused.raw, third);
    EXPECT_EQ(reused.body, LvBytes(180000, 0x53));
    parser.reset(); // the message outlives its parser and is freed on its own
    EXPECT_EQ(reused.raw, third);
}

TEST(LvEnvelope, EncodePing) {
    LvBytes body{1, 2, 3, 4, 5, 6, 7, 8};
    LvBytes out = LvEnvelope::encode(LvMessageType::ping, body);
    ASSERT_EQ(out.size(), 16u);
    EXPECT_EQ(LvBytes(out.begin(), out.begin() + 8), (LvBytes{'L', 'V', 2, 9, 0, 0, 0, 8}));
}

} // namespace
} // namespace tarn::liveview

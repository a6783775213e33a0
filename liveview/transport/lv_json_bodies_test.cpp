/*
 * Pins the exact text of the JSON bodies, their size limits and what the decoder accepts. Records
 * are encoded, stripped of their header by bodyText and either compared with literal text or
 * wrapped again by received and decoded. Hand-written texts enter through received as well, which
 * lets the tests feed the decoder bodies the encoder would not produce.
 */
#include "transport/lv_json_bodies.h"

#include <gtest/gtest.h>

#include <string>

namespace tarn::liveview {
namespace {

// Takes the text as it is, without lvEncodeJSON, so broken or oddly ordered JSON can reach the
// decoder.
LvEnvelope received(LvMessageType type, const std::string& text) {
    LvBytes body(text.begin(), text.end());
    return {type, body, LvEnvelope::encode(type, body)};
}

// Drops the 8-byte header; the input must be at least that long.
std::string bodyText(const LvBytes& framed) { return {framed.begin() + 8, framed.end()}; }

TEST(LvJsonBodies, ByeIs44BytesFramed) {
    auto framed = lvEncodeJSON(LvMessageType::bye, LvBye{"E_LV_NETWORK", "Odpojeno"});
    ASSERT_TRUE(framed);
    EXPECT_EQ(bodyText(*framed), R"({"code":"E_LV_NETWORK","message":"Odpojeno"})");
    // The header ends with the body length, high byte first: 0x2C is 44, the size of the text
    // above.
    EXPECT_EQ(LvBytes(framed->begin(), framed->begin() + 8), (LvBytes{0x4C, 0x56, 2, 12, 0, 0, 0, 0x2C}));
}

TEST(LvJsonBodies, KeysSortedAndOptionalsLeftOut) {
    // The members are given as proto, pass, deviceId, yet the text comes out in key order.
    LvClientHello viewer{2, "p", "d", std::nullopt};
    EXPECT_EQ(bodyText(*lvEncodeJSON(LvMessageType::clientHello, viewer)), R"({"deviceId":"d","pass":"p","proto":2})");
    // The nested offer is sorted as well: label precedes sourceKind although the struct declares
    // them the other way round.
    LvClientHello sender{2, "p", "d", LvSenderOffer{"builtin", "Kamera"}};
    EXPECT_EQ(bodyText(*lvEncodeJSON(LvMessageType::clientHello, sender)),
              R"({"deviceId":"d","pass":"p","proto":2,"sender":{"label":"Kamera","sourceKind":"builtin"}})");
    LvWelcome welcome{"0123456789", "Hub", std::nullopt, "jws"};
    EXPECT_EQ(bodyText(*lvEncodeJSON(LvMessageType::welcome, welcome)),
              R"({"hubName":"Hub","identity":"jws","peerId":"0123456789"})");
    // The camera list is empty but still written, while the unset title and avatar vanish.
    LvRosterPeer peer{"p", "u", "d", "Jana", std::nullopt, std::nullopt, "viewer", "viewer"};
    auto peerText = bodyText(*lvEncodeJSON(LvMessageType::roster, LvRoster{{}, {peer}}));
    EXPECT_EQ(peerText.find("title"), std::string::npos);
    EXPECT_EQ(
        peerText,
        R"({"cameras":[],"peers":[{"deviceId":"d","kind":"viewer","name":"Jana","peerId":"p","role":"viewer","userId":"u"}]})");
}

TEST(LvJsonBodies, RoundTripOfEveryRecord) {
    // Each member differs from its default, so one forgotten in the table would come back changed
    // and fail the comparison. The id is the largest 32-bit value and the title holds a non-ASCII
    // letter.
    LvRosterCamera cam{4294967295u, "self", "u",    "d", "Jana", "Režie", "https://a/b", "sony",
                       "key",       "A",    "live", 2,   1920,   1080,    29.97};
    LvRoster roster{{cam}, {{"p", "u", "d", "Jana", "T", std::nullopt, "editor", "sender"}}};
    auto framed = lvEncodeJSON(LvMessageType::roster, roster);
    ASSERT_TRUE(framed);
    auto back = lvDecodeJSON<LvRoster>(received(LvMessageType::roster, bodyText(*framed)));
    ASSERT_TRUE(back) << back.error().describe();
    EXPECT_EQ(*back, roster);

    LvSenderInfo info{1280, 720, 30, true};
    auto infoBack = lvDecodeJSON<LvSenderInfo>(
        received(LvMessageType::senderInfo, bodyText(*lvEncodeJSON(LvMessageType::senderInfo, info))));
    ASSERT_TRUE(infoBack);
    EXPECT_EQ(*infoBack, info);
}

TEST(LvJsonBodies, ClientHelloAtTheLimit) {
    LvClientHello hello{2, "", "d", std::nullopt};
    // Measured with an empty pass, this is 36 bytes, so the pass gets 16384 - 36 = 16348 letters.
    // An 'a' needs no escaping and adds exactly one byte.
    const std::size_t overhead = bodyText(*lvEncodeJSON(LvMessageType::clientHello, hello)).size();
    hello.pass.assign(16384 - overhead, 'a');
    auto atLimit = lvEncodeJSON(LvMessageType::clientHello, hello);
    ASSERT_TRUE(atLimit);
    EXPECT_EQ(atLimit->size(), 8u + 16384u);
    hello.pass.push_back('a');
    auto over = lvEncodeJSON(LvMessageType::clientHello, hello);
    ASSERT_FALSE(over);
    // The error carries the wire value of the type and the body size without the header.
    EXPECT_EQ(over.error(), LvWireError::bodyTooLarge(2, 16385));
    // The type decides the limit: a bye as kick has 262144 too.
    EXPECT_TRUE(lvEncodeJSON(LvMessageType::kick, LvBye{"E_LV_KICKED", std::string(200000, 'x')}));
}

TEST(LvJsonBodies, NonFiniteRateIsAnEncoderError) {
    // Infinity has no JSON form, so toJson fails and no bytes are framed.
    LvSenderInfo info{1, 1, std::numeric_limits<double>::infinity(), true};
    auto r = lvEncodeJSON(LvMessageType::senderInfo, info);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind, LvWireError::Kind::malformed);
}

TEST(LvJsonBodies, DecoderTable) {
    // The % stands for the bare id, so the tried values arrive as JSON numbers, not as text. The
    // keys are deliberately unsorted: sorting is a rule for writing, not for reading.
    const std::string camera =
        R"({"cameraId":%,"peerId":"p","userId":"u","deviceId":"d","name":"n","sourceKind":"builtin","label":"l","state":"live","viewers":0,"width":0,"height":0,"fps":0})";
    auto roster = [&](const std::string& id) {
        std::string c = camera;
        c.replace(c.find('%'), 1, id);
        return R"({"cameras":[)" + c + R"(],"peers":[]})";
    };
    struct Case {
        const char* name;
        LvMessageType type;
        std::string text;
        bool ok;
    };
    // Unknown keys are ignored, but their nesting counts: the outer object plus 32 arrays is 33
    // levels and refused, plus 31 arrays is 32 and still allowed by kLvMaxJsonDepth.
    const std::vector<Case> cases{
        {"camera id 4294967295", LvMessageType::roster, roster("4294967295"), true},
        {"camera id 4294967296", LvMessageType::roster, roster("4294967296"), false},
        {"camera id -1", LvMessageType::roster, roster("-1"), false},
        {"camera id 1.5", LvMessageType::roster, roster("1.5"), false},
        {"extra key", LvMessageType::hubHello, R"({"proto":2,"pass":"x","extra":[1]})", true},
        {"no proto", LvMessageType::hubHello, R"({"pass":"x"})", false},
        {"proto as text", LvMessageType::hubHello, R"({"proto":"2","pass":"x"})", false},
        {"not JSON", LvMessageType::hubHello, "nope", false},
        {"array", LvMessageType::hubHello, "[]", false},
        {"nested 33 deep", LvMessageType::hubHello,
         R"({"proto":2,"pass":"x","e":)" + std::string(32, '[') + std::string(32, ']') + "}", false},
        {"nested 32 deep", LvMessageType::hubHello,
         R"({"proto":2,"pass":"x","e":)" + std::string(31, '[') + std::string(31, ']') + "}", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The two decoders return different types, so each result is reduced to bool before the
        // choice.
        bool ok = c.type == LvMessageType::roster ? bool(lvDecodeJSON<LvRoster>(received(c.type, c.text)))
                                                  : bool(lvDecodeJSON<LvHubHello>(received(c.type, c.text)));
        EXPECT_EQ(ok, c.ok);
    }
    // An explicit null for an optional key reads as absent instead of failing.
    auto welcome = lvDecodeJSON<LvWelcome>(
        received(LvMessageType::welcome, R"({"peerId":"a","hubName":"h","identity":"i","cameraId":null})"));
    ASSERT_TRUE(welcome);
    EXPECT_FALSE(welcome->cameraId.has_value());
}

TEST(LvJsonBodies, UnreadableTextNamesTheType) {
    // The record is LvBye but the text says kick: the name comes from the envelope's type.
    EXPECT_EQ(lvDecodeJSON<LvBye>(received(LvMessageType::kick, "{")).error(),
              LvWireError::malformed("JSON zprávy kick nejde přečíst"));
    // Valid JSON lacking its required lists gives the same kind of error as broken JSON.
    EXPECT_EQ(lvDecodeJSON<LvRoster>(received(LvMessageType::roster, "{}")).error(),
              LvWireError::malformed("JSON zprávy roster nejde přečíst"));
}

} // namespace
} // namespace tarn::liveview

/*
 * Pins the PTP/IP packet codec and the framer to literal bytes. Expected packets are spelled out
 * as hex text, built by small byte helpers, and compared with what encode() writes and what
 * decode() or PTPIPFramer reads back. Malformed bodies are checked for the precise error,
 * including how many bytes were needed and how many were left. The framer tests feed one buffer
 * piece by piece, so the order of append() and nextPacket() calls is part of what they check.
 */
#include "camlink/ptpip_packet.h"

#include <gtest/gtest.h>

namespace tarn::liveview {
namespace {

using namespace ptpip;

// Turns pairs of lower-case hex digits into bytes. Other characters, capital letters included, are
// skipped, so spaces may group the fields of a packet; a last digit without a partner is dropped.
PTPBytes hex(std::string_view text) {
    PTPBytes out;
    int hi = -1;
    for (char c : text) {
        int v = c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1;
        if (v < 0) continue;
        // A negative value means that no high digit is waiting. "2" sets it to 2, and a following
        // "2" pushes 2 * 16 + 2 = 0x22 and clears it again.
        if (hi < 0) {
            hi = v;
        } else {
            out.push_back(static_cast<std::uint8_t>(hi * 16 + v));
            hi = -1;
        }
    }
    return out;
}

// The left side is taken by value, so the copy can be extended and returned while the caller's
// bytes stay as they were.
PTPBytes operator+(PTPBytes a, const PTPBytes& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// Consecutive byte values make a shifted or truncated field visible in a comparison. The cast
// wraps after 0xFF.
PTPBytes seq(std::uint8_t first, std::size_t n) {
    PTPBytes out(n);
    for (std::size_t i = 0; i < n; ++i) out[i] = static_cast<std::uint8_t>(first + i);
    return out;
}

TEST(PTPIPPacketType, RawValues) {
    for (std::uint32_t raw = 1; raw <= 14; ++raw) {
        ASSERT_TRUE(ptpipPacketType(raw));
        EXPECT_EQ(static_cast<std::uint32_t>(*ptpipPacketType(raw)), raw);
    }
    EXPECT_FALSE(ptpipPacketType(0));
    EXPECT_FALSE(ptpipPacketType(15));
    EXPECT_EQ(static_cast<std::uint32_t>(PTPIPPacketType::probeResponse), 14u);
    EXPECT_EQ(static_cast<std::uint32_t>(PTPIPDataPhase::dataOut), 2u);
}

// Every packet's bytes on the wire, and the same bytes decoded back.
TEST(PTPIPPacket, EncodesByteExactAndDecodesBack) {
    struct Case {
        const char* name;
        PTPIPPacket packet;
        PTPBytes bytes;
    };
    // The first field is the little-endian length of the whole packet, its own 8-byte header
    // included. The first case is 8 + 16 GUID bytes + 6 for "Ab" and its terminator in 16-bit
    // units + 4 version bytes = 34, or 0x22.
    const Case cases[] = {
        {"initCommandRequest", InitCommandRequest{seq(0, 16), "Ab", 0x00010000},
         hex("22000000 01000000 000102030405060708090a0b0c0d0e0f 4100 6200 0000 00000100")},
        {"initCommandAck", InitCommandAck{7, seq(0x10, 16), "", 0x00010000},
         hex("22000000 02000000 07000000 101112131415161718191a1b1c1d1e1f 0000 00000100")},
        {"initEventRequest", InitEventRequest{0x01020304}, hex("0c000000 03000000 04030201")},
        {"initEventAck", InitEventAck{}, hex("08000000 04000000")},
        {"initFail", InitFail{2}, hex("0c000000 05000000 02000000")},
        {"operationRequest", OperationRequest{PTPIPDataPhase::dataOut, 0x9202, 0x11223344, {1, 2}},
         hex("1a000000 06000000 02000000 0292 44332211 01000000 02000000")},
        {"operationResponse", OperationResponse{0x2001, 5, {}}, hex("0e000000 07000000 0120 05000000")},
        {"event", Event{0xC201, 9, {0xAABBCCDD}}, hex("12000000 08000000 01c2 09000000 ddccbbaa")},
        {"startData", StartData{3, 0x0000000100000002ULL}, hex("14000000 09000000 03000000 0200000001000000")},
        {"data", Data{3, {0xFF, 0xD8}}, hex("0e000000 0a000000 03000000 ffd8")},
        {"cancel", Cancel{0xFFFFFFFF}, hex("0c000000 0b000000 ffffffff")},
        {"endData", EndData{4, {}}, hex("0c000000 0c000000 04000000")},
        {"probeRequest", ProbeRequest{}, hex("08000000 0d000000")},
        {"probeResponse", ProbeResponse{}, hex("08000000 0e000000")},
        {"unknown", Unknown{0x1234, {1, 2, 3}}, hex("0b000000 34120000 010203")},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.packet.encode(), c.bytes) << c.name;
        PTPIPFramer f;
        f.append(c.bytes);
        auto next = f.nextPacket();
        ASSERT_TRUE(next && next->has_value()) << c.name;
        EXPECT_EQ(**next, c.packet) << c.name;
        // An empty buffer shows that the framer consumed precisely the length given in the header.
        EXPECT_TRUE(f.buffer.empty()) << c.name;
    }
}

TEST(PTPIPPacket, EncodeCapsParametersAndFixesTheGuid) {
    // Four parameters go in and three are written: 8 header + 2 code + 4 transaction id + 3 * 4 =
    // 26 bytes.
    EXPECT_EQ(PTPIPPacket(Event{1, 2, {1, 2, 3, 4}}).encode().size(), 26u);
    EXPECT_EQ(
        PTPIPPacket(OperationRequest{PTPIPDataPhase::noDataOrDataIn, 1, 2, {1, 2, 3, 4, 5, 6, 7}}).encode().size(),
        8u + 4 + 2 + 4 + 20);
    EXPECT_EQ(PTPIPPacket(OperationResponse{1, 2, {1, 2, 3, 4, 5, 6}}).encode().size(), 8u + 2 + 4 + 20);

    // The GUID field has a fixed width, so a longer value is cut to its first 16 bytes and a
    // shorter one is padded with zeros at the end. Otherwise the name behind it would shift.
    auto longGuid = PTPIPPacket(InitCommandRequest{seq(1, 36), "", 1}).encode();
    EXPECT_EQ(PTPBytes(longGuid.begin() + 8, longGuid.begin() + 24), seq(1, 16));
    EXPECT_EQ(longGuid.size(), 8u + 16 + 2 + 4);
    auto noGuid = PTPIPPacket(InitCommandRequest{{}, "", 1}).encode();
    EXPECT_EQ(PTPBytes(noGuid.begin() + 8, noGuid.begin() + 24), PTPBytes(16, 0));
    auto shortGuid = PTPIPPacket(InitCommandAck{1, {9, 9}, "", 1}).encode();
    // In the ack the GUID starts at 12 instead of 8, because the 4-byte connection number comes
    // first.
    EXPECT_EQ(PTPBytes(shortGuid.begin() + 12, shortGuid.begin() + 28),
              (PTPBytes{9, 9, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}));
}

TEST(PTPIPPacket, DecodesShortAndOddBodies) {
    struct Case {
        const char* name;
        std::uint32_t type;
        PTPBytes body;
        PTPIPPacket expected;
    };
    // These bodies decode without error although they are short, long or of an unknown type. A
    // missing reason or version becomes 0, and parameters stop at five or at the last whole 4
    // bytes: "02000000 0303" gives one parameter. Reading accepts five event parameters although
    // encoding writes three.
    const Case cases[] = {
        {"initFail without reason", 5, {}, InitFail{0}},
        {"initFail short reason", 5, {1, 2}, InitFail{0}},
        {"ack without version", 2, hex("05000000") + seq(0, 16) + hex("4100 0000"),
         InitCommandAck{5, seq(0, 16), "A", 0}},
        {"request without version", 1, seq(0, 16) + hex("0000 0100"), InitCommandRequest{seq(0, 16), "", 0}},
        {"response with 7 params", 7, hex("0120 01000000") + seq(0, 28),
         OperationResponse{0x2001, 1, {0x03020100, 0x07060504, 0x0b0a0908, 0x0f0e0d0c, 0x13121110}}},
        {"event read with 5", 8, hex("01c2 01000000") + PTPBytes(24, 1),
         Event{0xC201, 1, std::vector<std::uint32_t>(5, 0x01010101)}},
        {"params ignore a tail", 7, hex("0120 01000000 02000000 0303"), OperationResponse{0x2001, 1, {2}}},
        {"phase 3 is unknown", 6, hex("03000000 0110 01000000"), Unknown{6, hex("03000000 0110 01000000")}},
        {"type 0", 0, {1}, Unknown{0, {1}}},
        {"type 15", 15, {}, Unknown{15, {}}},
        {"initEventAck ignores its body", 4, {1, 2, 3}, InitEventAck{}},
        {"probe ignores its body", 13, {1}, ProbeRequest{}},
        {"data empty", 10, hex("09000000"), Data{9, {}}},
    };
    for (const auto& c : cases) {
        auto p = PTPIPPacket::decode(c.type, c.body);
        ASSERT_TRUE(p) << c.name << ": " << p.error().describe();
        EXPECT_EQ(*p, c.expected) << c.name;
    }
    // The unknown request encodes back to the same bytes.
    auto phase3 = hex("16000000 06000000 03000000 0110 01000000 00000000");
    // decode() takes the body alone, so the 8 header bytes are cut off; encode() has to rebuild
    // them.
    auto p = PTPIPPacket::decode(6, PTPBytes(phase3.begin() + 8, phase3.end()));
    ASSERT_TRUE(p);
    EXPECT_EQ(p->encode(), phase3);

    struct Short {
        const char* name;
        std::uint32_t type;
        PTPBytes body;
        PTPByteError error;
    };
    // The second number of outOfBounds is what remained at the failing read, not the body's size.
    // "startData short" has 6 bytes; the transaction id takes 4, leaving 2 of the 8 needed for the
    // length.
    const Short failures[] = {
        {"data of 2", 10, {1, 2}, PTPByteError::outOfBounds(4, 2)},
        {"guid of 15", 1, seq(0, 15), PTPByteError::outOfBounds(16, 15)},
        {"name without end", 1, seq(0, 16) + hex("4100"), PTPByteError::outOfBounds(2, 0)},
        {"startData short", 9, hex("01000000 0100"), PTPByteError::outOfBounds(8, 2)},
        {"request without code", 6, hex("01000000 01"), PTPByteError::outOfBounds(2, 1)},
        {"initEventRequest empty", 3, {}, PTPByteError::outOfBounds(4, 0)},
        {"cancel short", 11, {1}, PTPByteError::outOfBounds(4, 1)},
    };
    for (const auto& c : failures) {
        auto p = PTPIPPacket::decode(c.type, c.body);
        ASSERT_FALSE(p) << c.name;
        EXPECT_EQ(p.error(), c.error) << c.name;
    }
    PTPByteWriter endless;
    endless.writeData(seq(0, 16));
    // With 4097 units and no terminator the name is rejected as invalidString, whereas the short
    // unterminated name above runs out of bytes and gives outOfBounds.
    for (int i = 0; i < 4097; ++i) endless.writeUInt16('x');
    EXPECT_EQ(PTPIPPacket::decode(1, endless.data).error(), PTPByteError::invalidString());
}

TEST(PTPIPFramer, CutsAndWaits) {
    const PTPBytes ack = hex("08000000 04000000");
    PTPIPFramer f;
    // Waiting is a success that holds no packet, which is why the result is dereferenced before
    // has_value() is asked.
    EXPECT_FALSE(f.nextPacket()->has_value());
    // Five bytes hold the whole length field but just one byte of the type.
    f.append(PTPBytes(ack.begin(), ack.begin() + 5));
    EXPECT_FALSE(f.nextPacket()->has_value());
    f.append(PTPBytes(ack.begin() + 5, ack.end()));
    auto one = f.nextPacket();
    ASSERT_TRUE(one && one->has_value());
    EXPECT_EQ(**one, PTPIPPacket(InitEventAck{}));
    EXPECT_TRUE(f.buffer.empty());

    // Two in one chunk: one per call.
    f.append(ack + PTPIPPacket(Cancel{3}).encode());
    EXPECT_EQ(**f.nextPacket(), PTPIPPacket(InitEventAck{}));
    EXPECT_EQ(**f.nextPacket(), PTPIPPacket(Cancel{3}));
    EXPECT_FALSE(f.nextPacket()->has_value());

    // A packet of exactly the largest length waits for all of it.
    PTPIPFramer big;
    // "00000004" is 0x04000000 in little-endian order, equal to maxPacketLength. These 12 bytes
    // are the header and the transaction id, so the payload still to come is maxPacketLength - 12.
    big.append(hex("00000004 0a000000 01000000"));
    EXPECT_FALSE(big.nextPacket()->has_value());
    big.append(PTPBytes(PTPIPFramer::maxPacketLength - 12, 0x5A));
    auto whole = big.nextPacket();
    ASSERT_TRUE(whole && whole->has_value());
    EXPECT_EQ((*whole)->as<Data>()->payload.size(), PTPIPFramer::maxPacketLength - 12u);
}

TEST(PTPIPFramer, InvalidLengthIsStickyAndABadBodyLosesOnlyItself) {
    // A length must cover the 8-byte header, so 0 and 7 are too small; 0x4000001 is one past the
    // maximum.
    for (std::uint32_t length : {0u, 7u, 0x4000001u, 0xFFFFFFFFu}) {
        PTPIPFramer f;
        PTPByteWriter w;
        w.writeUInt32(length);
        w.writeUInt32(4);
        f.append(w.data);
        // The second call must fail like the first, since the bad length is not consumed.
        for (int call = 0; call < 2; ++call) {
            auto r = f.nextPacket();
            ASSERT_FALSE(r);
            EXPECT_EQ(r.error(), (PTPIPFramerError{PTPIPFramerError::Kind::invalidLength, length, {}}));
        }
        EXPECT_EQ(f.buffer.size(), 8u);
    }
    EXPECT_EQ((PTPIPFramerError{PTPIPFramerError::Kind::invalidLength, 70000, {}}).describe(), "invalidLength(70000)");

    PTPIPFramer f;
    // The first packet is a Data packet of 10 bytes, whose 2-byte body cannot hold the 4-byte
    // transaction id. A good packet follows it directly.
    f.append(hex("0a000000 0a000000 0102") + PTPIPPacket(ProbeResponse{}).encode());
    auto bad = f.nextPacket();
    ASSERT_FALSE(bad);
    EXPECT_EQ(bad.error(), (PTPIPFramerError{PTPIPFramerError::Kind::decode, 0, PTPByteError::outOfBounds(4, 2)}));
    EXPECT_EQ(bad.error().describe(), "decode(TarnLiveView.PTPByteError.outOfBounds(needed: 4, available: 2))");
    // The framer had already moved past the bad packet, so the next call returns its neighbour.
    EXPECT_EQ(**f.nextPacket(), PTPIPPacket(ProbeResponse{}));
}

} // namespace
} // namespace tarn::liveview

// Mutated PTP/IP streams and codec buffers, 10^5 of them: nothing may crash,
// read outside its buffer, or stop the framer from keeping its rules.
#include <gtest/gtest.h>

#include <random>

#include "camlink/ptpip_packet.h"
#include "camlink/sony_parsers.h"

namespace tarn::liveview {
namespace {

using namespace ptpip;

// Gives 15 seeds: 14 single packets and their concatenation. Type 99 exercises the path for
// unknown types.
std::vector<PTPBytes> ptpipSeeds() {
    const PTPIPPacket packets[] = {
        InitCommandRequest{PTPBytes(16, 7), "Tarn", 0x00010000},
        InitCommandAck{1, PTPBytes(16, 3), "ILCE-7M4", 0x00010000},
        InitEventRequest{1},
        InitEventAck{},
        InitFail{2},
        OperationRequest{PTPIPDataPhase::noDataOrDataIn, 0x9202, 4, {0xC8, 0, 0}},
        OperationResponse{0x2001, 4, {1, 2}},
        Event{0xC203, 0, {0xD221}},
        StartData{5, 12},
        Data{5, PTPBytes(12, 0xAB)},
        EndData{5, {0xFF, 0xD9}},
        Cancel{5},
        ProbeRequest{},
        Unknown{99, {1, 2, 3}},
    };
    // Seeds are made with encode(), so before mutation each is a well-formed packet.
    std::vector<PTPBytes> seeds;
    for (const auto& p : packets) seeds.push_back(p.encode());
    // A few whole conversations, so mutations cross packet boundaries.
    PTPBytes all;
    for (const auto& s : seeds) all.insert(all.end(), s.begin(), s.end());
    seeds.push_back(all);
    return seeds;
}

// Cuts the bytes in a framer, decodes every packet found, and checks what a
// decoded packet must satisfy; counts packets and errors.
void ptpipFeedAll(const PTPBytes& bytes, std::size_t& packets, std::size_t& failures) {
    // Codec reads over the same bytes from every few offsets.
    PTPByteReader r(bytes);
    // A step of 7 alternates odd and even offsets, so the 16-bit and 64-bit reads also start
    // unaligned. The reads follow one another from wherever the last one stopped, and their
    // failures are expected.
    for (std::size_t at = 0; at < bytes.size(); at += 7) {
        r.offset = static_cast<std::int64_t>(at);
        (void)r.readPTPString();
        (void)r.readUTF16Z();
        (void)r.readUInt64();
        // The offset may reach the end but never pass it, whether or not the reads succeeded.
        ASSERT_LE(r.offset, static_cast<std::int64_t>(r.data.size()));
    }
    PTPIPFramer f;
    f.append(bytes);
    // Each packet taken out is at least 8 bytes long, so these small buffers run dry far earlier;
    // the bound stops a framer that yields packets without consuming them.
    for (int guard = 0; guard < 1000; ++guard) {
        std::size_t before = f.buffer.size();
        auto next = f.nextPacket();
        if (!next) {
            ++failures;
            // A bad length leaves no way to find the next packet, so the framer must keep its
            // buffer and repeat the error.
            if (next.error().kind == PTPIPFramerError::Kind::invalidLength) {
                ASSERT_EQ(f.buffer.size(), before);
                ASSERT_FALSE(f.nextPacket()); // sticky
                return;
            }
            // A packet that is framed properly but has a bad body must be gone, so that the next
            // one can be read.
            ASSERT_LT(f.buffer.size(), before);
            continue;
        }
        // Only an incomplete packet or nothing is left, and no more bytes will come.
        if (!next->has_value()) return;
        ++packets;
        const PTPIPPacket& p = **next;
        // Re-encoding a decoded packet gives a packet that decodes to the same value.
        auto again = p.encode();
        PTPIPFramer g;
        g.append(again);
        auto back = g.nextPacket();
        ASSERT_TRUE(back && back->has_value());
        if (const auto* e = p.as<Event>()) {
            // Events are read with five parameters and written with three.
            const auto* b = (*back)->as<Event>();
            ASSERT_TRUE(b);
            // An event read with four parameters comes back with three, one read with two keeps
            // both.
            ASSERT_EQ(b->params.size(), std::min<std::size_t>(e->params.size(), 3));
        } else {
            // Values are compared, not bytes: an Init Fail with an empty body decodes to reason 0
            // and is written back with four zero bytes, yet is equal.
            ASSERT_EQ(**back, p);
        }
    }
}

// Takes its buffer by value, so the seeds stay intact, and applies one to four edits, each working
// on the result of the one before.
PTPBytes ptpipMutate(PTPBytes bytes, std::mt19937& rng) {
    std::uniform_int_distribution<int> op(0, 5);
    int edits = 1 + static_cast<int>(rng() % 4);
    for (int i = 0; i < edits; ++i) {
        // An empty buffer gets position 0 instead of a modulo by zero; insertion can still make it
        // grow again.
        std::size_t at = bytes.empty() ? 0 : rng() % bytes.size();
        switch (op(rng)) {
        case 0:
            if (!bytes.empty()) bytes[at] = static_cast<std::uint8_t>(rng());
            break;
        case 1:
            // Flips exactly one bit, so the byte is sure to change, unlike with the random
            // overwrite above.
            if (!bytes.empty()) bytes[at] ^= static_cast<std::uint8_t>(1u << (rng() % 8));
            break;
        case 2: bytes.insert(bytes.begin() + static_cast<std::ptrdiff_t>(at), static_cast<std::uint8_t>(rng())); break;
        case 3:
            if (!bytes.empty()) bytes.erase(bytes.begin() + static_cast<std::ptrdiff_t>(at));
            break;
        // The position is below the size, so a non-empty buffer loses at least one byte and may
        // lose all.
        case 4: bytes.resize(at); break;
        default: {
            // A length field pointed somewhere plausible.
            if (bytes.size() >= 4) {
                // Reaches from 0 to 15 past the size. For a 12-byte Cancel that is 0 to 27: below
                // 8 is invalid, 8 to 11 cuts off the transaction id, 12 is right, and more leaves
                // the framer waiting.
                auto len = static_cast<std::uint32_t>(rng() % (bytes.size() + 16));
                for (int b = 0; b < 4; ++b)
                    bytes[static_cast<std::size_t>(b)] = static_cast<std::uint8_t>(len >> (8 * b));
            }
        }
        }
    }
    return bytes;
}

TEST(PTPIPMutation, HundredThousandMutatedBuffers) {
    const auto seeds = ptpipSeeds();
    // A fixed seed repeats the same mutations on each run with the same standard library, so a
    // failure can be reproduced.
    std::mt19937 rng(20261217);
    std::size_t packets = 0;
    std::size_t failures = 0;
    for (int round = 0; round < 100000; ++round) {
        auto bytes = ptpipMutate(seeds[static_cast<std::size_t>(round) % seeds.size()], rng);
        ptpipFeedAll(bytes, packets, failures);
    }
    // Both outcomes happen: the mutations are neither all harmless nor all fatal.
    EXPECT_GT(packets, 10000u);
    EXPECT_GT(failures, 10000u);
}

} // namespace
} // namespace tarn::liveview

namespace tarn::liveview {
namespace {

// Builds one well-formed buffer for each of the three parsers, for the mutations to start from.
std::vector<PTPBytes> sonyParserSeeds() {
    PTPByteWriter info;
    info.writeUInt16(100);
    info.writeUInt32(0x11);
    info.writeUInt16(300);
    info.writePTPString("Sony");
    info.writeUInt16(0);
    for (int i = 0; i < 5; ++i) {
        info.writeUInt32(2);
        info.writeUInt16(0x9201);
        info.writeUInt16(0x9202);
    }
    for (const char* t : {"Sony Corporation", "ILCE-7M4", "1.10", "0123"}) info.writePTPString(t);

    PTPByteWriter live;
    // These four words fill 16 bytes, so the JPEG bytes start at offset 16 and end at 20. The
    // block after them takes 80 bytes, which gives the final size of 100.
    for (std::uint32_t v : {16u, 4u, 20u, 80u}) live.writeUInt32(v);
    live.writeData(PTPBytes{0xFF, 0xD8, 0xFF, 0xD9});
    live.writeUInt16(3);
    // The writer appends, so growing the data with zeros moves the next write to a fixed offset,
    // here 20 + 48 = 68.
    live.data.resize(20 + 48, 0);
    live.writeUInt16(0);
    live.data.resize(20 + 56, 0);
    live.writeUInt32(0); // a zero basis: the block is cut short below anyway
    live.data.resize(100, 0);

    PTPByteWriter props;
    // Must match the number of entries the loop below writes.
    props.writeUInt64(3);
    for (std::uint16_t type : {std::uint16_t{2}, std::uint16_t{0x4004}, std::uint16_t{0xFFFF}}) {
        props.writeUInt16(0xD221);
        props.writeUInt16(type);
        props.writeUInt8(1);
        props.writeUInt8(1);
        // Two values of the entry's own type follow each other: one byte, an array with its count
        // of 2 in front, or a string.
        for (int twice = 0; twice < 2; ++twice) {
            if (type == 2) props.writeUInt8(1);
            if (type == 0x4004) {
                props.writeUInt32(2);
                props.writeUInt16(1);
                props.writeUInt16(2);
            }
            if (type == 0xFFFF) props.writePTPString("x");
        }
        // This byte goes with the shape of the tail: 1 comes before three single bytes, 2 before
        // two 16-bit zeros.
        props.writeUInt8(type == 2 ? 1 : 2);
        if (type == 2)
            props.writeData(PTPBytes{0, 1, 1});
        else {
            props.writeUInt16(0);
            props.writeUInt16(0);
        }
    }
    return {info.data, live.data, props.data};
}

// Each buffer goes to all three parsers, so each also meets data built for the other two. One
// round can therefore add up to three to the count.
TEST(PTPIPMutation, HundredThousandMutatedSonyDatasets) {
    const auto seeds = sonyParserSeeds();
    std::mt19937 rng(1217);
    std::size_t parsed = 0;
    for (int round = 0; round < 100000; ++round) {
        auto bytes = ptpipMutate(seeds[static_cast<std::size_t>(round) % seeds.size()], rng);
        if (SonyDeviceInfo::parse(bytes)) ++parsed;
        if (auto frame = SonyLiveViewParser::parse(bytes)) {
            ++parsed;
            // The image is part of the input, so a larger one would mean that a length field was
            // believed unchecked.
            ASSERT_LE(frame->jpeg.size(), bytes.size());
            ASSERT_LE(frame->focusFrames.size(), 1000u);
        }
        // The table comes back along with the error, so its size is checked for failed parses too.
        auto [table, error] = SonyPropParser::parse(bytes);
        if (!error) ++parsed;
        // Allows one entry per 7 bytes of input, rounded down: 20 bytes may give at most two,
        // whatever count the data claims.
        ASSERT_LE(table.size(), bytes.size() / 7);
    }
    EXPECT_GT(parsed, 10000u);
}

} // namespace
} // namespace tarn::liveview

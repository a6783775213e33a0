/*
 * Checks the byte codec against exact bytes, in both directions and at its limits. The writer
 * tests compare whole buffers, so a wrong byte order or a missing terminator shows up. The reader
 * tests look at the value or error and often at the offset too, because code that reads on after a
 * failure depends on where the reader stopped.
 */
#include "camlink/ptp_bytes.h"

#include <gtest/gtest.h>

namespace tarn::liveview {
namespace {

// Adds neither a count nor a terminator, so the tests can build strings that are cut short or
// malformed.
PTPBytes units(std::initializer_list<std::uint16_t> us) {
    PTPByteWriter w;
    for (auto u : us) w.writeUInt16(u);
    return w.data;
}

TEST(PTPByteWriter, WritesLittleEndianIntegersAndRawBytes) {
    PTPByteWriter w;
    w.writeUInt8(0xAB);
    w.writeUInt16(0x1234);
    w.writeUInt32(0x89ABCDEF);
    w.writeUInt64(0x0102030405060708ULL);
    w.writeBytes(PTPBytes{9, 8});
    EXPECT_EQ(w.data, (PTPBytes{0xAB, 0x34, 0x12, 0xEF, 0xCD, 0xAB, 0x89, 8, 7, 6, 5, 4, 3, 2, 1, 9, 8}));
}

TEST(PTPByteWriter, StringsByteExact) {
    struct Case {
        const char* name;
        // A plain function pointer is enough, as the lambdas below capture nothing.
        PTPBytes (*write)();
        PTPBytes expected;
    };
    const Case cases[] = {
        {"ptp abc",
         [] {
             PTPByteWriter w;
             w.writePTPString("abc");
             return w.data;
         },
         {0x04, 0x61, 0x00, 0x62, 0x00, 0x63, 0x00, 0x00, 0x00}},
        {"ptp empty",
         [] {
             PTPByteWriter w;
             w.writePTPString("");
             return w.data;
         },
         {0x00}},
        {"utf16z empty",
         [] {
             PTPByteWriter w;
             w.writeUTF16Z(std::string_view(""));
             return w.data;
         },
         {0x00, 0x00}},
        {"utf16z é€",
         [] {
             PTPByteWriter w;
             w.writeUTF16Z(std::string_view("é€"));
             return w.data;
         },
         {0xE9, 0x00, 0xAC, 0x20, 0x00, 0x00}},
        {"utf16z pair",
         [] {
             // These four UTF-8 bytes are U+1F600, in UTF-16 the pair D83D DE00. Each half is
             // written low byte first: 3D D8, then 00 DE.
             PTPByteWriter w;
             w.writeUTF16Z(std::string_view("\xF0\x9F\x98\x80"));
             return w.data;
         },
         {0x3D, 0xD8, 0x00, 0xDE, 0x00, 0x00}},
    };
    for (const auto& c : cases) EXPECT_EQ(c.write(), c.expected) << c.name;
}

TEST(PTPByteWriter, PTPStringIsCutAt254UnitsEvenInsideAPair) {
    PTPByteWriter w;
    w.writePTPString(std::u16string(300, u'x'));
    // One count byte, 254 units of two bytes and a two-byte terminator make 511 bytes, so the
    // terminator sits at 509 and 510.
    ASSERT_EQ(w.data.size(), 1u + 508u + 2u);
    EXPECT_EQ(w.data[0], 255);
    EXPECT_EQ(w.data[509], 0);
    EXPECT_EQ(w.data[510], 0);

    // 253 letters and a pair are 255 units, one too many, so the cut falls between the halves.
    // Unit i starts at byte 1 + 2i, which puts the last one kept, unit 253, at byte 507.
    std::u16string split(253, u'a');
    split += u"\xD83D\xDE00";
    PTPByteWriter cut;
    cut.writePTPString(split);
    ASSERT_EQ(cut.data.size(), 1u + 508u + 2u);
    EXPECT_EQ(cut.data[507], 0x3D); // the high half is kept, the low half dropped
    EXPECT_EQ(cut.data[508], 0xD8);
}

TEST(PTPByteReader, IntegersAndBoundsKeepTheOffset) {
    PTPByteReader r(PTPBytes{1, 2, 3, 4, 5, 6, 7});
    EXPECT_EQ(*r.readUInt32(), 0x04030201u);
    // Three bytes are left of seven. The failed read must leave them all in place, which the two
    // smaller reads below then prove.
    auto failed = r.readUInt32();
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error(), PTPByteError::outOfBounds(4, 3));
    EXPECT_EQ(r.offset, 4);
    EXPECT_EQ(*r.readUInt16(), 0x0605);
    EXPECT_EQ(*r.readUInt8(), 7);
    EXPECT_TRUE(r.isAtEnd());
    EXPECT_EQ(r.readUInt64().error(), PTPByteError::outOfBounds(8, 0));
    // Reading nothing at the very end succeeds, since 0 bytes remain and 0 are asked for.
    EXPECT_EQ(r.readBytes(0)->size(), 0u);

    PTPByteReader past(PTPBytes{1, 2});
    past.offset = 5; // a reader moved past its end still reports 0 available
    EXPECT_EQ(past.readUInt32().error(), PTPByteError::outOfBounds(4, 0));
    EXPECT_TRUE(past.readRemaining().empty());
    // readRemaining sets the offset to the size, so here it moves back from 5 to 2.
    EXPECT_EQ(past.offset, 2);

    PTPByteReader neg(PTPBytes{1, 2});
    EXPECT_EQ(neg.readBytes(-1).error(), PTPByteError::outOfBounds(-1, 2));
    // A negative count must fail and not step back; the skip of 2 after it still finds both bytes.
    EXPECT_FALSE(neg.skip(-1));
    EXPECT_TRUE(neg.skip(2));
    EXPECT_EQ(neg.offset, 2);
    EXPECT_EQ(*PTPByteReader(PTPBytes{1, 2, 3, 4, 5, 6, 7, 8}).readUInt64(), 0x0807060504030201ULL);
}

TEST(PTPByteReader, PTPStrings) {
    struct Case {
        const char* name;
        PTPBytes bytes;
        std::string expected;
        // Where the reader must stand afterwards: one count byte plus two for each unit counted,
        // so 3 units give 7.
        std::int64_t offset;
    };
    auto withCount = [](std::uint8_t n, PTPBytes body) {
        body.insert(body.begin(), n);
        return body;
    };
    // A count of 0 leaves the bytes after it unread. A lone surrogate comes out as U+FFFD, which
    // is EF BF BD in UTF-8.
    const Case cases[] = {
        {"count 0", {0x00, 0x41, 0x00}, "", 1},
        {"count 1, terminator", withCount(1, units({0})), "", 3},
        {"zero inside stays", withCount(3, units({'a', 0, 'b'})), std::string("a\0b", 3), 7},
        {"abc with terminator", withCount(4, units({'a', 'b', 'c', 0})), "abc", 9},
        {"count without terminator", withCount(2, units({'h', 'i'})), "hi", 5},
        {"lone surrogate", withCount(2, units({0xD800, 0})), "\xEF\xBF\xBD", 5},
    };
    for (const auto& c : cases) {
        PTPByteReader r(c.bytes);
        auto s = r.readPTPString();
        ASSERT_TRUE(s) << c.name;
        EXPECT_EQ(*s, c.expected) << c.name;
        EXPECT_EQ(r.offset, c.offset) << c.name;
    }
    // The count promises three units but one is there. The count byte and that unit are consumed,
    // 1 + 2 = 3, and the next unit finds 0 bytes.
    PTPByteReader shortString(withCount(3, units({'a'})));
    EXPECT_EQ(shortString.readPTPString().error(), PTPByteError::outOfBounds(2, 0));
    EXPECT_EQ(shortString.offset, 3); // after the last whole unit
}

TEST(PTPByteReader, UTF16ZLimitAndRepair) {
    PTPByteWriter at;
    // Exactly at the limit: the terminator is not counted among the 4096 units.
    at.writeUTF16Z(std::u16string(4096, u'n'));
    PTPByteReader ok(at.data);
    auto s = ok.readUTF16Z();
    ASSERT_TRUE(s);
    EXPECT_EQ(s->size(), 4096u);
    EXPECT_TRUE(ok.isAtEnd());

    PTPByteWriter over;
    over.writeUTF16Z(std::u16string(4097, u'n'));
    EXPECT_EQ(PTPByteReader(over.data).readUTF16Z().error(), PTPByteError::invalidString());

    EXPECT_EQ(*PTPByteReader(units({0xD83D, 0})).readUTF16Z(), "\xEF\xBF\xBD");
    // Reading ends at the first zero unit, so the 'x' behind it is not part of the text.
    EXPECT_EQ(*PTPByteReader(units({'o', 'k', 0, 'x'})).readUTF16Z(), "ok");
    PTPByteReader open(units({'a', 'b'}));
    EXPECT_EQ(open.readUTF16Z().error(), PTPByteError::outOfBounds(2, 0));
    EXPECT_EQ(open.offset, 4);
    // One whole unit and a single byte: the second unit needs 2 bytes and finds 1.
    PTPByteReader odd(PTPBytes{'a', 0, 'b'});
    EXPECT_EQ(odd.readUTF16Z().error(), PTPByteError::outOfBounds(2, 1));
}

TEST(PTPByteError, EqualityAndText) {
    EXPECT_EQ(PTPByteError::outOfBounds(4, 3), PTPByteError::outOfBounds(4, 3));
    EXPECT_NE(PTPByteError::outOfBounds(4, 3), PTPByteError::outOfBounds(4, 2));
    // All the numbers are 0 on both sides, so only the kind tells the two errors apart.
    EXPECT_NE(PTPByteError::outOfBounds(0, 0), PTPByteError::invalidString());
    // A reader past its end has a negative remainder, which the error reports as 0.
    EXPECT_EQ(PTPByteError::outOfBounds(4, -3).available, 0);
    EXPECT_EQ(PTPByteError::outOfBounds(4, 2).describe(), "outOfBounds(needed: 4, available: 2)");
}

} // namespace
} // namespace tarn::liveview

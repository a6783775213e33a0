/*
 * Checks that equal dictionaries share one block and that differing ones do not compare equal,
 * using both == and the address of the entries. The first tests cover building, typed access,
 * changes and structured values. The later ones put the shared font and style copies, the growing
 * and shrinking intern table and concurrent release under load.
 */
#include "text/attr_dict.h"

#include <gtest/gtest.h>

#include <cmath>
#include <optional>
#include <thread>

namespace tarn::text {
namespace {

const AttrKey kA("test.a"), kB("test.b"), kC("test.c");

TEST(TextAttrDict, EqualDictionariesShareOneRepresentation) {
    const AttrDict x{{kA, "one"}, {kB, 2}};
    const AttrDict y{{kB, 2}, {kA, std::string("one")}}; // other order, same content
    EXPECT_EQ(x, y);
    // Looks at the address itself, so this fails if equal content ends up in two blocks.
    EXPECT_EQ(x.entries().data(), y.entries().data());
    EXPECT_FALSE(x == (AttrDict{{kA, "one"}, {kB, 3}}));
    EXPECT_EQ(AttrDict{}, AttrDict::fromEntries({}));
}

TEST(TextAttrDict, KindsNeverConvert) {
    const AttrDict d{{kA, true}, {kB, 1}, {kC, 1.0}};
    EXPECT_EQ(d.boolean(kA), true);
    EXPECT_EQ(d.integer(kA), std::nullopt);
    EXPECT_EQ(d.integer(kB), 1);
    EXPECT_EQ(d.boolean(kB), std::nullopt);
    EXPECT_EQ(d.integer(kC), std::nullopt);
    // The integer 1, true and 1.0 are three different values under one key, so none of these
    // dictionaries may be merged into one.
    EXPECT_FALSE((AttrDict{{kA, 1}}) == (AttrDict{{kA, true}}));
    EXPECT_FALSE((AttrDict{{kA, 1}}) == (AttrDict{{kA, 1.0}}));
}

TEST(TextAttrDict, SettingRemovingAndMerging) {
    const AttrDict d{{kA, "x"}};
    EXPECT_EQ(d.setting(kB, 5), (AttrDict{{kA, "x"}, {kB, 5}}));
    EXPECT_EQ(d.setting(kA, "y"), (AttrDict{{kA, "y"}}));
    // Removing the last entry must lead back to the one empty block, not to an interned block
    // without entries.
    EXPECT_EQ(d.removing(kA), AttrDict{});
    EXPECT_EQ(d.removing(kC), d);
    EXPECT_EQ((AttrDict{{kA, 1}, {kB, 2}}).merging(AttrDict{{kB, 3}, {kC, 4}}), (AttrDict{{kA, 1}, {kB, 3}, {kC, 4}}));
    EXPECT_EQ(AttrDict::fromEntries({{kA, 1}, {kA, 2}}), (AttrDict{{kA, 2}})); // later wins
}

TEST(TextAttrDict, StructuredValuesCompareByValue) {
    ParagraphStyle p;
    p.headIndent = 144;
    ParagraphStyle q = p;
    EXPECT_EQ((AttrDict{{kA, p}}), (AttrDict{{kA, q}}));
    q.headIndent = 72;
    EXPECT_FALSE((AttrDict{{kA, p}}) == (AttrDict{{kA, q}}));
    EXPECT_EQ((AttrDict{{kA, Font{"Courier Prime", "CourierPrime-Bold", 16, true, false}}}).font(kA)->faceName,
              "CourierPrime-Bold");
    EXPECT_EQ((AttrDict{{kA, Color::rgb8(245, 197, 24, 0.38)}}), (AttrDict{{kA, Color::rgb8(245, 197, 24, 0.38)}}));
    // NaN equals itself, so such a dictionary still interns to one value.
    EXPECT_EQ((AttrDict{{kA, std::nan("")}}), (AttrDict{{kA, std::nan("")}}));
}

// A text's paragraphs hold one copy of each font and paragraph style; values
// made before the shared copies start over still equal those made after.
TEST(TextAttrDict, FontsAndParagraphStylesAreSharedAndStillCompareByValue) {
    const Font font{"Courier Prime", "CourierPrime-Regular", 8, false, false};
    ParagraphStyle style;
    style.headIndent = 144;
    const AttrValue firstFont(font), firstStyle(style);
    // asFont() returns a pointer, so this compares addresses: a second value made from an equal
    // font uses the same copy.
    EXPECT_EQ(AttrValue(font).asFont(), firstFont.asFont());
    EXPECT_EQ(AttrValue(style).asParagraphStyle(), firstStyle.asParagraphStyle());
    // Many other values: the shared copies start over at least once.
    for (int i = 0; i < 2000; ++i) {
        (void)AttrValue(Font{"Courier Prime", "CourierPrime-Regular", 9.0 + i, false, false});
        ParagraphStyle other;
        other.headIndent = i;
        (void)AttrValue(other);
    }
    // Compares by value on purpose, since after the loop the new value may point to a different
    // copy.
    EXPECT_EQ(AttrValue(font), firstFont);
    EXPECT_EQ(AttrValue(font).hash(), firstFont.hash());
    EXPECT_EQ(AttrValue(style), firstStyle);
    EXPECT_EQ((AttrDict{{kA, font}, {kB, style}}), (AttrDict{{kA, firstFont}, {kB, firstStyle}}));
    EXPECT_FALSE(AttrValue(Font{"Courier Prime", "CourierPrime-Bold", 8, true, false}) == firstFont);
    EXPECT_EQ(AttrValue(Font{font}).asFont()->faceName, "CourierPrime-Regular");
}

// Many dictionaries, half released in a scattered order: every survivor must
// still be found, so equal dictionaries keep sharing one representation.
TEST(TextAttrDict, InterningSurvivesGrowthAndRemoval) {
    std::vector<std::optional<AttrDict>> live;
    live.reserve(6000);
    // 6000 entries exceed three quarters of 4096 slots, so the table has to grow to at least 8192
    // on the way.
    for (int i = 0; i < 6000; ++i) live.emplace_back(AttrDict{{kA, i}, {kB, "bulk"}});
    // The step is 1 from a multiple of 3 and 2 from the number after it, so 0, 1, 3, 4, 6 and 7
    // are released while 2, 5 and 8 survive.
    for (int i = 0; i < 6000; i += 1 + (i % 3)) live[static_cast<std::size_t>(i)].reset();
    for (int i = 0; i < 6000; ++i) {
        // For a survivor this must find the existing block despite the entries shifted by the
        // removals; for a released index it builds a new one, which goes away again at the end of
        // the pass.
        const AttrDict again{{kB, "bulk"}, {kA, i}};
        if (live[static_cast<std::size_t>(i)]) {
            ASSERT_EQ(again.entries().data(), live[static_cast<std::size_t>(i)]->entries().data()) << i;
        }
        ASSERT_EQ(again.integer(kA), i);
    }
}

TEST(TextAttrDict, ReleasedDictionariesAreRebuiltSafelyAcrossThreads) {
    auto work = [] {
        for (int i = 0; i < 2000; ++i) {
            // Only seven different contents exist, so the threads keep meeting on the same blocks.
            // Both dictionaries end with each pass, so counts can reach zero in one thread while
            // another looks the same content up.
            AttrDict d{{kA, i % 7}, {kB, "shared"}};
            AttrDict e{{kB, "shared"}, {kA, i % 7}};
            ASSERT_EQ(d, e);
        }
    };
    std::thread t1(work), t2(work), t3(work);
    t1.join();
    t2.join();
    t3.join();
}

} // namespace
} // namespace tarn::text

/*
 * Checks reading back from two sides: paragraph and selection ranges over short literal strings,
 * and elements read from storages. The storages are either built with the styler through Doc, for
 * a full round trip, or put together by hand from tag attributes to reach states such as a late id
 * or a split note. Ranges are written as location and length, and several elements are compared as
 * JSON text.
 */
#include "document/sp_read_back.h"

#include <gtest/gtest.h>

#include "document/sp_build.h"
#include "document/sp_test_util.h"

namespace tarn {
namespace {

using sptest::el;
using sptest::js;
using text::AttrDict;
using text::AttributedString;
using text::TextRange;

using Ranges = std::vector<TextRange>;

TEST(SPReadBack, ParagraphRanges) {
    // Empty text still has one empty paragraph, and a closing line feed leaves one after it.
    EXPECT_EQ(spParagraphRanges(u""), (Ranges{{0, 0}}));
    EXPECT_EQ(spParagraphRanges(u"a\n"), (Ranges{{0, 2}, {2, 0}}));
    EXPECT_EQ(spParagraphRanges(u"a\na"), (Ranges{{0, 2}, {2, 1}}));
    EXPECT_EQ(spParagraphRanges(u"\n\n"), (Ranges{{0, 1}, {1, 1}, {2, 0}}));
}

TEST(SPReadBack, ParagraphRangesOfAStorageAreThoseOfItsText) {
    // Each text also edited in its middle, so that the storage's gap lies inside a paragraph.
    for (const std::u16string text : {u"", u"a", u"a\n", u"a\na", u"\n\n", u"\nab\n\ncd", u"ab\ncd\nef\n"}) {
        AttributedString storage(text);
        EXPECT_EQ(spParagraphRanges(storage), spParagraphRanges(text));
        // For "a\n" the insertion gives "ax\ny\n", whose ranges are {0, 3}, {3, 2} and {5, 0}. The
        // text now has at least three units, so the deletion below has one to remove even when it
        // began empty.
        storage.replaceCharacters({static_cast<std::int64_t>(text.size() / 2), 0}, u"x\ny");
        EXPECT_EQ(spParagraphRanges(storage), spParagraphRanges(storage.string()));
        storage.deleteCharacters({0, 1});
        EXPECT_EQ(spParagraphRanges(storage), spParagraphRanges(storage.string()));
    }
}

TEST(SPReadBack, ParagraphsCoveringARange) {
    EXPECT_EQ(spParagraphRangesCovering({0, 2}, u"a\na"), (Ranges{{0, 2}}));
    EXPECT_EQ(spParagraphRangesCovering({0, 3}, u"a\na"), (Ranges{{0, 2}, {2, 1}}));
    EXPECT_EQ(spParagraphRangesCovering({2, 0}, u"a\na"), (Ranges{{2, 1}}));
    EXPECT_EQ(spParagraphRangesCovering({1, 0}, u"a\n"), (Ranges{{0, 2}})); // on the line feed
    EXPECT_EQ(spParagraphRangesCovering({0, 9}, u"a\n"), (Ranges{{0, 2}, {2, 0}}));
    // The location 50 is clamped to 2, and the next lookup at 2 finds {0, 2} again, which ends the
    // walk.
    EXPECT_EQ(spParagraphRangesCovering({50, 3}, u"ab"), (Ranges{{0, 2}})); // limited to the text
}

// A document of elements built with the styler, as the editor builds it.
struct Doc {
    // The order of these members matters: built is initialised from notes and styler, and members
    // are constructed in the order they are declared. Building also fills notes, which the test
    // below reads with.
    SPNotesDictionary notes;
    SPStyler styler;
    SPBuiltDocument built;

    explicit Doc(const std::vector<SPElement>& elements) : built(spAttributedDocument(elements, notes, styler)) {}
};

TEST(SPReadBack, ElementsWithTailAndNotes) {
    Doc doc(
        {el(R"({"id":"s1","type":"scene","text":"INT. BYT\nNOC","link":{"kind":"location","id":"l","name":"Byt"}})"),
         el(R"({"id":"a1","text":"Jana vejde.","spans":[{"s":0,"e":4,"b":true}],
                   "notes":[{"id":"n1","s":5,"e":10,"color":"blue","text":"pozor","by":"Eva"}]})"),
         el(R"({"id":"c1","type":"character","text":""})")});
    // The last element is empty, so no character can carry its metadata and it travels as the
    // tail.
    ASSERT_TRUE(doc.built.tail.has_value());
    EXPECT_EQ(doc.built.tail->id, "c1");
    EXPECT_EQ(doc.built.text.string(), u"INT. BYT\u2028NOC\nJana vejde.\n");

    const auto read = spReadElements(doc.built.text, doc.built.tail, doc.notes);
    ASSERT_EQ(read.size(), 3u);
    EXPECT_EQ(js(read[0]),
              R"({"id":"s1","type":"scene","text":"INT. BYT\nNOC","link":{"kind":"location","id":"l","name":"Byt"}})");
    EXPECT_EQ(
        js(read[1]),
        R"({"id":"a1","type":"action","text":"Jana vejde.","spans":[{"s":0,"e":4,"b":true}],"notes":[{"id":"n1","s":5,"e":10,"color":"blue","text":"pozor","by":"Eva"}]})");
    EXPECT_EQ(js(read[2]), R"({"id":"c1","type":"character","text":""})");

    // Without the tail, the empty last paragraph is not an element.
    EXPECT_EQ(spReadElements(doc.built.text, std::nullopt, doc.notes).size(), 2u);
    // A note missing from the dictionary reads back yellow and empty.
    const auto bare = spReadElements(doc.built.text, doc.built.tail, SPNotesDictionary{});
    EXPECT_EQ(
        js(bare[1]),
        R"({"id":"a1","type":"action","text":"Jana vejde.","spans":[{"s":0,"e":4,"b":true}],"notes":[{"id":"n1","s":5,"e":10,"color":"yellow","text":""}]})");
}

TEST(SPReadBack, EmptyStorage) {
    const AttributedString empty;
    const SPParaMeta tail{"t", SPElementType::scene, {}, false, false, {}};
    // Empty storage has the one range {0, 0}, so the tail alone decides between one element and
    // none.
    const auto withTail = spReadElements(empty, tail, {});
    ASSERT_EQ(withTail.size(), 1u);
    EXPECT_EQ(js(withTail[0]), R"({"id":"t","type":"scene","text":""})");
    EXPECT_TRUE(spReadElements(empty, std::nullopt, {}).empty());
}

TEST(SPReadBack, ParagraphWithoutIdAtItsStartIsSkipped) {
    const SPAttributeKeys& k = spKeys();
    AttributedString s(u"ab\n");
    // Covers "b" and the line feed but not "a", and metadata is read at the first unit alone.
    s.addAttributes(AttrDict{{k.id, "late"}, {k.type, "action"}}, {1, 2});
    s.append(u"cd", AttrDict{{k.id, "c"}, {k.type, "action"}});
    const auto read = spReadElements(s, std::nullopt, {});
    ASSERT_EQ(read.size(), 1u);
    EXPECT_EQ(read[0].id, "c");
}

TEST(SPReadBack, ElementsCarryTheRangesTheyWereReadFrom) {
    const SPAttributeKeys& k = spKeys();
    AttributedString s(u"ab\n", AttrDict{{k.id, "a"}, {k.type, "action"}});
    s.append(u"xy\n", AttrDict{}); // no metadata: not an element
    s.append(u"cd\n", AttrDict{{k.id, "c"}, {k.type, "action"}});
    const SPParaMeta tail{"t", SPElementType::scene, {}, false, false, {}};
    const SPReadBack read = spReadElementsWithRanges(s, tail, {});
    ASSERT_EQ(read.elements.size(), 3u);
    EXPECT_EQ(read.elements, spReadElements(s, tail, {}));
    // The middle paragraph {3, 3} is left out, so element 1 belongs to {6, 3}. The tail element
    // gets the empty range at 9.
    EXPECT_EQ(read.ranges, (Ranges{{0, 3}, {6, 3}, {9, 0}}));
}

TEST(SPReadBack, StoredFlagsThatDoNotFitAreDropped) {
    const SPAttributeKeys& k = spKeys();
    // Dual is kept for character paragraphs alone, and this one is dialogue.
    AttributedString s(u"x\n", AttrDict{{k.id, "d"}, {k.type, "dialogue"}, {k.dual, true}});
    // A cast link does not count as valid on a scene, so the element gets none.
    s.append(u"y", AttrDict{{k.id, "s"},
                            {k.type, "scene"},
                            {k.link, "cast\x1F"
                                     "c\x1F"
                                     "N"}});
    const auto read = spReadElements(s, std::nullopt, {});
    ASSERT_EQ(read.size(), 2u);
    EXPECT_EQ(read[0].dual, std::nullopt);
    EXPECT_EQ(read[1].link, std::nullopt);
}

TEST(SPReadBack, NoteSplitByOtherTextCoversTheGap) {
    const SPAttributeKeys& k = spKeys();
    const AttrDict p{{k.id, "a"}, {k.type, "action"}};
    AttributedString s;
    s.append(u"ab", p.setting(k.note, "n"));
    s.append(u"cd", p);
    s.append(u"ef", p.setting(k.note, "n"));
    const auto read = spReadElements(s, std::nullopt, {});
    ASSERT_TRUE(read[0].notes.has_value());
    EXPECT_EQ(read[0].notes->front().s, 0);
    // The note runs are 0 to 2 and 4 to 6; the lowest start and highest end give 0 to 6, with "cd"
    // included.
    EXPECT_EQ(read[0].notes->front().e, 6);
}

TEST(SPReadBack, TextSize) {
    const SPAttributeKeys& k = spKeys();
    const AttrDict p{{k.id, "t"}, {k.type, "text"}};
    AttributedString s;
    s.append(u"aa", p.setting(k.size, 20));
    s.append(u"bb", p.setting(k.size, 14));
    s.append(u"\n", p);
    const SPParaMeta textMeta{"t", SPElementType::text, {}, false, false, {}};
    // The line feed at 4 is dropped, and 20 is the larger of the two sizes left.
    EXPECT_EQ(spTextSize({0, 5}, s, textMeta), 20);
    SPParaMeta actionMeta = textMeta;
    actionMeta.type = SPElementType::action;
    EXPECT_EQ(spTextSize({0, 5}, s, actionMeta), 12);
    EXPECT_EQ(spTextSize({4, 1}, s, textMeta), 12); // only a line feed
    EXPECT_EQ(spTextSize({0, 0}, s, textMeta), 12);

    AttributedString small;
    small.append(u"aa", p.setting(k.size, 8));
    EXPECT_EQ(spTextSize({0, 2}, small, textMeta), 8);
    small.append(u"bb", p);
    EXPECT_EQ(spTextSize({0, 4}, small, textMeta), 12); // an unmarked run counts as 12
    std::int64_t largest = 0;
    EXPECT_EQ(spTextSizeRun(nullptr, largest), 12);
    const text::AttrValue huge(999);
    // Cut to the upper limit, which also replaces the 12 that the call before left in largest.
    EXPECT_EQ(spTextSizeRun(&huge, largest), 36);
    EXPECT_EQ(largest, 36);
}

TEST(SPReadBack, SelectionEnds) {
    const std::u16string t = u"abc\ndef\n";
    // Both offsets clamp to 3, before the line feed, so nothing is left.
    EXPECT_EQ(spSelectionEnds({3, 1}, t), std::nullopt); // only a line feed
    EXPECT_EQ(spSelectionEnds({8, 1}, t), std::nullopt); // at the end
    EXPECT_EQ(spSelectionEnds({1, 0}, t), std::nullopt);
    // The end is 5 and the last selected unit is 4, so the end paragraph is {4, 4} with offset 5 -
    // 4 = 1.
    EXPECT_EQ(spSelectionEnds({1, 4}, t), (SPSelectionEnds{{0, 4}, 1, {4, 4}, 1}));
    EXPECT_EQ(spSelectionEnds({1, 1}, t), (SPSelectionEnds{{0, 4}, 1, {0, 4}, 2}));
    EXPECT_EQ(spSelectionEnds({2, 100}, t), (SPSelectionEnds{{0, 4}, 2, {4, 4}, 3}));
    // 2 + INT64_MAX does not fit in 64 bits; a sum that wrapped to a negative number would put the
    // end before the start.
    EXPECT_EQ(spSelectionEnds({2, INT64_MAX}, t), (SPSelectionEnds{{0, 4}, 2, {4, 4}, 3})); // no overflow
    // The location clamps to 8, after the last line feed, and the walk stops because the next
    // lookup does not advance.
    EXPECT_EQ(spParagraphRangesCovering({INT64_MAX - 1, INT64_MAX}, t), (Ranges{{8, 0}}));
}

} // namespace
} // namespace tarn

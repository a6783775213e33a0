/*
 * Checks the edit functions against documents built from JSON elements and read back as JSON after
 * each change. Most tests load a document, compute an edit or change the storage as the text
 * system would, and compare the elements that result. The fixture holds the storage, tail, notes
 * and id generator that these steps share, so an edit has to be applied before read shows its
 * effect. Offsets are UTF-16 units over the whole storage, with one line feed between paragraphs.
 */
#include "document/sp_edit.h"

#include <gtest/gtest.h>

#include "document/sp_build.h"
#include "document/sp_read_back.h"
#include "document/sp_test_util.h"
#include "text/standard_attributes.h"

namespace tarn {
namespace {

using sptest::el;
using sptest::js;
using text::AttrDict;
using text::AttributedString;
using text::TextRange;

class SPEditTest : public ::testing::Test {
protected:
    SPNotesDictionary notes;
    SPStyler styler;
    // The clock is fixed and the counter starts at 100, so new ids are predictable: el_10_101,
    // then el_10_102 and so on.
    SPIdGenerator ids{100, [] { return std::chrono::system_clock::time_point(std::chrono::milliseconds(36)); }};
    AttributedString storage;
    std::optional<SPParaMeta> tail;

    // Replaces text and tail but does not reset the id counter, so a second load in one test
    // continues the numbering.
    void load(const std::vector<SPElement>& elements) {
        auto built = spAttributedDocument(elements, notes, styler);
        storage = built.text;
        tail = built.tail;
    }
    // Applies an edit as the editor does.
    void apply(const SPEdit& edit) {
        storage.replaceCharacters(edit.range, edit.replacement);
        // The refreshed range starts where the edit did but has the length of the replacement,
        // because the old length no longer fits the text.
        styler.refreshTextParagraphStyles(storage, {edit.range.location, edit.replacement.length()});
        // An absent tail means no change, so it must not clear the current one.
        if (edit.tail) tail = edit.tail;
    }
    // The tail is passed along with the text because an empty last element exists only there.
    std::vector<std::string> read() {
        std::vector<std::string> out;
        for (const auto& e : spReadElements(storage, tail, notes)) out.push_back(js(e));
        return out;
    }
    std::optional<SPEdit> edit(TextRange r, std::u16string_view typed, const SPMark& marks = {}) {
        return spMakeEdit(storage, r, typed, marks, tail, ids, styler);
    }
};

using Lines = std::vector<std::string>;

// The replacement covers the whole paragraph with its line feed, although one unit was typed. The
// bold span moves from 2–3 to 3–4, and the typed letter takes only the italic mark passed in.
TEST_F(SPEditTest, TypingInsideAParagraph) {
    load({el(R"({"id":"a","text":"abc","spans":[{"s":2,"e":3,"b":true}]})"), el(R"({"id":"b","text":"x"})")});
    SPMark italic;
    italic.i = true;
    const auto e = edit({1, 0}, u"Z", italic);
    ASSERT_TRUE(e.has_value());
    EXPECT_EQ(e->range, (TextRange{0, 4}));
    EXPECT_EQ(e->replacement.string(), u"aZbc\n");
    EXPECT_EQ(e->selection, (TextRange{2, 0}));
    EXPECT_FALSE(e->tail.has_value());
    apply(*e);
    EXPECT_EQ(
        read(),
        (Lines{R"({"id":"a","type":"action","text":"aZbc","spans":[{"s":1,"e":2,"i":true},{"s":3,"e":4,"b":true}]})",
               R"({"id":"b","type":"action","text":"x"})"}));
}

// Offset 7 lies just before the line feed that ends "def". The old line feed then ends the new
// empty paragraph, so the tail is not needed.
TEST_F(SPEditTest, ReturnInTheMiddleOfTheDocument) {
    load({el(R"({"id":"a","text":"abc"})"), el(R"({"id":"b","type":"dialogue","text":"def","align":"center"})"),
          el(R"({"id":"c","text":"ghi"})")});
    const auto e = edit({7, 0}, u"\n");
    ASSERT_TRUE(e.has_value());
    EXPECT_EQ(e->range, (TextRange{4, 4}));
    EXPECT_EQ(e->replacement.string(), u"def\n\n");
    EXPECT_EQ(e->selection, (TextRange{8, 0}));
    EXPECT_FALSE(e->tail.has_value());
    apply(*e);
    EXPECT_EQ(read(), (Lines{R"({"id":"a","type":"action","text":"abc"})",
                             R"({"id":"b","type":"dialogue","text":"def","align":"center"})",
                             R"({"id":"el_10_101","type":"dialogue","text":""})", // fresh id, same type, no align
                             R"({"id":"c","type":"action","text":"ghi"})"}));
}

// The text has no final line feed, so the new paragraph has no character of its own and its
// metadata comes back as the edit's tail.
TEST_F(SPEditTest, ReturnAtTheVeryEnd) {
    load({el(R"({"id":"a","type":"character","text":"JANA"})")});
    const auto e = edit({4, 0}, u"\n");
    ASSERT_TRUE(e.has_value());
    EXPECT_EQ(e->replacement.string(), u"JANA\n");
    ASSERT_TRUE(e->tail.has_value());
    EXPECT_EQ(e->tail->id, "el_10_101");
    EXPECT_EQ(e->tail->type, SPElementType::character);
    apply(*e);
    EXPECT_EQ(read().size(), 2u);
}

// The merged text moves right by the three units of "abc": the underline from 0–1 to 3–4 and the
// note from 1–3 to 4–6. The scene's id and type win.
TEST_F(SPEditTest, DeletingALineFeedMergesIntoTheFirstParagraph) {
    load(
        {el(R"({"id":"a","type":"scene","text":"abc"})"),
         el(R"({"id":"b","text":"def","spans":[{"s":0,"e":1,"u":true}],"notes":[{"id":"n","s":1,"e":3,"color":"red","text":"t"}]})"),
         el(R"({"id":"c","text":"x"})")});
    const auto e = edit({3, 1}, u"");
    ASSERT_TRUE(e.has_value());
    EXPECT_EQ(e->range, (TextRange{0, 8}));
    apply(*e);
    EXPECT_EQ(
        read(),
        (Lines{
            R"({"id":"a","type":"scene","text":"abcdef","spans":[{"s":3,"e":4,"u":true}],"notes":[{"id":"n","s":4,"e":6,"color":"red","text":"t"}]})",
            R"({"id":"c","type":"action","text":"x"})"}));
}

// The range ends at 8, the "j" of "Ahoj", so the first two paragraphs are replaced and the scene
// stays as it was. Dual and link survive with the first metadata.
TEST_F(SPEditTest, RangeOverSeveralParagraphsKeepsTheFirstMetadata) {
    load(
        {el(R"({"id":"a","type":"character","text":"ANNA","dual":true,"link":{"kind":"cast","id":"c1","name":"Anna"}})"),
         el(R"({"id":"b","type":"dialogue","text":"Ahoj"})"), el(R"({"id":"c","type":"scene","text":"INT."})")});
    const auto e = edit({2, 6}, u"-"); // "AN" + "-" + "j"
    ASSERT_TRUE(e.has_value());
    apply(*e);
    EXPECT_EQ(
        read(),
        (Lines{
            R"({"id":"a","type":"character","text":"AN-j","dual":true,"link":{"kind":"cast","id":"c1","name":"Anna"}})",
            R"({"id":"c","type":"scene","text":"INT."})"}));
}

// The four typed lines give three new paragraphs. Page break and link stay with the first, and the
// rest of the old text, "cd", goes to the last.
TEST_F(SPEditTest, TypedLineBreaksSplitIntoFreshParagraphs) {
    load({el(
        R"({"id":"a","type":"scene","text":"abcd","pageBreak":true,"link":{"kind":"location","id":"l","name":"L"}})")});
    const auto e = edit({2, 0}, u"1\r\n2\r3\u20294");
    ASSERT_TRUE(e.has_value());
    EXPECT_EQ(e->selection, (TextRange{9, 0})); // "1\n2\n3\n4" is 7 units
    apply(*e);
    EXPECT_EQ(
        read(),
        (Lines{
            R"({"id":"a","type":"scene","text":"ab1","pageBreak":true,"link":{"kind":"location","id":"l","name":"L"}})",
            R"({"id":"el_10_101","type":"scene","text":"2"})", R"({"id":"el_10_102","type":"scene","text":"3"})",
            R"({"id":"el_10_103","type":"scene","text":"4cd"})"}));
}

// The first word takes the metadata of the tail and the second gets a new id.
TEST_F(SPEditTest, PastedCrLfGivesTwoParagraphs) {
    load({el(R"({"id":"a","text":""})")});
    ASSERT_TRUE(tail.has_value());
    const auto e = edit({0, 0}, u"word\r\nword");
    ASSERT_TRUE(e.has_value());
    apply(*e);
    EXPECT_EQ(read().size(), 2u);
}

// Nothing is left of the last paragraph to carry its tags, so id and type must survive in the tail
// for the element to read back as an empty shot.
TEST_F(SPEditTest, DeletingTheLastParagraphLeavesItsMetadataAsTail) {
    load({el(R"({"id":"a","text":"abc"})"), el(R"({"id":"b","type":"shot","text":"def"})")});
    const auto e = edit({4, 3}, u"");
    ASSERT_TRUE(e.has_value());
    EXPECT_EQ(e->replacement.length(), 0);
    ASSERT_TRUE(e->tail.has_value());
    EXPECT_EQ(e->tail->id, "b");
    apply(*e);
    EXPECT_EQ(read(), (Lines{R"({"id":"a","type":"action","text":"abc"})", R"({"id":"b","type":"shot","text":""})"}));
}

// In an empty text the tail is the only source of metadata: typing moves its id onto the
// characters, and without a tail there is no edit.
TEST_F(SPEditTest, EmptyDocument) {
    load({el(R"({"id":"t","type":"scene","text":""})")});
    const auto e = edit({0, 0}, u"int.");
    ASSERT_TRUE(e.has_value());
    EXPECT_FALSE(e->tail.has_value());
    EXPECT_EQ(*e->replacement.attributes(0).string(spKeys().id), "t");
    tail.reset();
    EXPECT_FALSE(edit({0, 0}, u"x").has_value());
}

TEST_F(SPEditTest, UntaggedStartParagraphCannotBeEdited) {
    storage = AttributedString(u"abc");
    EXPECT_FALSE(edit({1, 0}, u"x").has_value());
    load({el(R"({"id":"a","text":"abc"})")});
    EXPECT_TRUE(edit({-5, 1000}, u"x").has_value()); // limited, never failing
    // The sum of these two limits is -1, so the range shrinks to an insertion at 0.
    EXPECT_TRUE(edit({INT64_MIN, INT64_MAX}, u"x").has_value());
    // Here the sum overflows and is capped; start and end both become the text length, and the
    // last paragraph is examined.
    EXPECT_TRUE(spNormalizeEdit(storage, {INT64_MAX, INT64_MAX}, tail, ids, styler).has_value());
    styler.refreshTextParagraphStyles(storage, {INT64_MAX, INT64_MAX});
}

// Both inserted units take over the tags of the paragraph they split, so three paragraphs carry
// the id "a" before the repair.
TEST_F(SPEditTest, NormalizeAfterTheTextSystemSplitAParagraph) {
    load({el(R"({"id":"a","type":"dialogue","text":"abcdef","align":"right"})"), el(R"({"id":"z","text":"end"})")});
    storage.replaceCharacters({3, 0}, u"\r\n"); // a CR LF typed by the text system: two line feeds
    const auto r = spNormalizeEdit(storage, {3, 2}, tail, ids, styler);
    ASSERT_TRUE(r.has_value());
    EXPECT_EQ(storage.string(), u"abc\n\ndef\nend");
    // Only a paragraph repeating its predecessor's id is renewed here; "def" still
    // shares "abc"'s id until the editor renews repeated ids before a patch.
    EXPECT_EQ(read(), (Lines{R"({"id":"a","type":"dialogue","text":"abc","align":"right"})",
                             R"({"id":"el_10_101","type":"dialogue","text":"","align":"right"})",
                             R"({"id":"a","type":"dialogue","text":"def","align":"right"})",
                             R"({"id":"z","type":"action","text":"end"})"}));
    // The change touches paragraphs up to offset 9; "end", at 9 to 12, is the one extra paragraph.
    EXPECT_EQ(*r, (TextRange{0, 12})); // through one paragraph after the change
    spEnsureUniqueIds(storage, tail, ids, styler);
    EXPECT_EQ(read()[2], R"({"id":"el_10_102","type":"dialogue","text":"def","align":"right"})");

    // A plain split: the second half gets a fresh id and keeps the rest.
    load({el(R"({"id":"a","type":"dialogue","text":"abcdef","align":"right"})")});
    storage.replaceCharacters({3, 0}, std::u16string_view(u"\n"));
    spNormalizeEdit(storage, {3, 1}, tail, ids, styler);
    EXPECT_EQ(read(), (Lines{R"({"id":"a","type":"dialogue","text":"abc","align":"right"})",
                             R"({"id":"el_10_103","type":"dialogue","text":"def","align":"right"})"}));
}

// Offset 8 is the start of the second paragraph. The new line has no metadata, so it takes the
// type of the paragraph before it together with a new id.
TEST_F(SPEditTest, NormalizeTagsUntaggedTextWithThePreviousType) {
    load({el(R"({"id":"a","type":"transition","text":"CUT TO:"})"), el(R"({"id":"b","text":"x"})")});
    storage.replaceCharacters({8, 0}, AttributedString(u"new\n")); // no attributes at all
    spNormalizeEdit(storage, {8, 4}, tail, ids, styler);
    const auto els = spReadElements(storage, tail, notes);
    ASSERT_EQ(els.size(), 3u);
    EXPECT_EQ(els[1].type, "transition");
    EXPECT_EQ(els[1].text, "new");
    EXPECT_TRUE(storage.attributes(9).has(text::kFontKey())); // restyled
}

// A line feed at the end creates an empty last paragraph while the tail still has the id of the
// paragraph above. The whole tail is replaced, so its type follows that paragraph and not the
// action set here.
TEST_F(SPEditTest, NormalizeRenewsATailThatRepeatsThePreviousId) {
    struct Case {
        const char* type;
        SPElementType tailType;
    };
    const Case cases[] = {{"character", SPElementType::dialogue},
                          {"parenthetical", SPElementType::dialogue},
                          {"transition", SPElementType::scene},
                          {"shot", SPElementType::shot}};
    for (const auto& c : cases) {
        load({el(std::string(R"({"id":"a","text":"X","type":")") + c.type + "\"}")});
        storage.replaceCharacters({1, 0}, std::u16string_view(u"\n")); // inherits the paragraph's tags
        tail = SPParaMeta{"a", SPElementType::action, {}, false, false, {}};
        spNormalizeEdit(storage, {1, 1}, tail, ids, styler);
        ASSERT_TRUE(tail.has_value());
        EXPECT_NE(tail->id, "a");
        EXPECT_EQ(tail->type, c.tailType) << c.type;
    }
    load({el(R"({"id":"a","text":"X"})"), el(R"({"id":"t","text":""})")});
    spNormalizeEdit(storage, {0, 2}, tail, ids, styler);
    EXPECT_EQ(tail->id, "t"); // a distinct tail stays
}

// An equal storage shows that no attribute was rewritten, and the unchanged counter shows that no
// id was drawn. The range still takes in the second paragraph as the extra one.
TEST_F(SPEditTest, NormalizeLeavesTaggedStyledTextAlone) {
    load({el(R"({"id":"a","text":"abc"})"), el(R"({"id":"b","text":"def"})")});
    const AttributedString before = storage;
    const auto r = spNormalizeEdit(storage, {1, 0}, tail, ids, styler);
    EXPECT_EQ(storage, before);
    EXPECT_EQ(*r, (TextRange{0, 7}));
    EXPECT_EQ(ids.n, 100);
}

TEST_F(SPEditTest, ParagraphTagged) {
    load({el(R"({"id":"a","type":"character","text":"abc","dual":true})"), el(R"({"id":"b","text":"d"})")});
    const SPParaMeta meta = *SPParaMeta::fromAttributes(storage.attributes(0));
    EXPECT_TRUE(spParagraphTagged(storage, {0, 4}, meta));
    SPParaMeta other = meta;
    other.dual = false;
    EXPECT_FALSE(spParagraphTagged(storage, {0, 4}, other));
    // The first character still has the flag, so comparing the first character alone would not
    // notice the gap at 2.
    storage.removeAttribute(spKeys().dual, {2, 1}); // not uniform any more
    EXPECT_FALSE(spParagraphTagged(storage, {0, 4}, meta));
}

// Three paragraphs and the tail share one id. Only the first keeps it, and the others are numbered
// in document order with their types unchanged.
TEST_F(SPEditTest, EnsureUniqueIds) {
    load({el(R"({"id":"a","text":"1"})"), el(R"({"id":"a","text":"2"})"), el(R"({"id":"a","type":"text","text":"3"})"),
          el(R"({"id":"a","text":""})")});
    spEnsureUniqueIds(storage, tail, ids, styler);
    const auto els = spReadElements(storage, tail, notes);
    ASSERT_EQ(els.size(), 4u);
    EXPECT_EQ(els[0].id, "a");
    EXPECT_EQ(els[1].id, "el_10_101");
    EXPECT_EQ(els[2].id, "el_10_102");
    EXPECT_EQ(els[3].id, "el_10_103"); // the tail too
    EXPECT_EQ(els[2].type, "text");
}

} // namespace
} // namespace tarn

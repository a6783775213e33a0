#include "document/sp_build.h"

#include <gtest/gtest.h>

#include "document/sp_read_back.h"
#include "document/sp_test_util.h"
#include "text/standard_attributes.h"

namespace tarn {
namespace {

using sptest::el;
using text::AttrDict;
using text::AttributedString;
using text::TextRange;

std::vector<TextRange> runs(const AttributedString& s) {
    std::vector<TextRange> out;
    s.enumerateAttributes({0, s.length()}, [&](const AttrDict&, TextRange r) { out.push_back(r); });
    return out;
}

std::optional<std::string> noteAt(const AttributedString& s, std::int64_t i) {
    if (const std::string* n = s.attributes(i).string(spKeys().note)) return *n;
    return std::nullopt;
}

class SPBuild : public ::testing::Test {
protected:
    SPNotesDictionary notes;
    SPStyler styler;
};

TEST_F(SPBuild, LineBreaksBecomeLineSeparators) {
    struct Case {
        const char* text;
        std::u16string stored;
    };
    // CR and U+2029 count as line breaks too, so every element reads back as it was built.
    const Case cases[] = {
        {"a\\nb", u"a\u2028b"},
        {"a\\rb", u"a\u2028b"},
        {"a\\r\\nb", u"a\u2028b"},
        {"a\\u2029b", u"a\u2028b"},
    };
    for (const auto& c : cases) {
        const auto p =
            spAttributedElement(el(std::string(R"({"id":"x","text":")") + c.text + "\"}"), false, notes, styler);
        EXPECT_EQ(p.string(), c.stored) << c.text;
        EXPECT_EQ(p.runCount(), 1u);
    }
    const auto withLf = spAttributedElement(el(R"({"id":"x","text":"a\nb"})"), true, notes, styler);
    EXPECT_EQ(withLf.string(), u"a\u2028b\n");
}

TEST_F(SPBuild, RunsFollowMarksAndNotes) {
    const auto p = spAttributedElement(el(R"({"id":"x","text":"0123456789","spans":[{"s":2,"e":5,"b":true}]})"), true,
                                       notes, styler);
    EXPECT_EQ(runs(p), (std::vector<TextRange>{{0, 2}, {2, 3}, {5, 6}})); // the line feed joins the plain run
    EXPECT_EQ(p.attributes(2).boolean(spKeys().b), true);
    EXPECT_EQ(p.attributes(10).boolean(spKeys().b), std::nullopt);
    EXPECT_EQ(*p.attributes(10).string(spKeys().id), "x");
    EXPECT_TRUE(p.attributes(10).has(text::kFontKey()));

    const auto n = spAttributedElement(el(R"({"id":"y","text":"abcdefgh","notes":[
        {"id":"n1","s":0,"e":4,"color":"red","text":"one"},{"id":"n2","s":2,"e":6,"color":"blue","text":"two"}]})"),
                                       true, notes, styler);
    EXPECT_EQ(noteAt(n, 1), "n1");
    EXPECT_EQ(noteAt(n, 2), "n2");
    EXPECT_EQ(noteAt(n, 5), "n2");
    EXPECT_EQ(noteAt(n, 6), std::nullopt);
    EXPECT_EQ(noteAt(n, 8), std::nullopt); // the line feed carries no note
    EXPECT_EQ(notes.at("n1").text, "one");
    EXPECT_EQ(notes.at("n2").color, "blue");
}

// Paragraphs written one after another into one string give the runs of
// paragraphs built on their own and joined: equal neighbours still merge.
TEST_F(SPBuild, AppendedParagraphsEqualJoinedOnes) {
    const std::vector<SPElement> elements{
        el(R"({"id":"a","type":"action","text":"Jana vejde.","spans":[{"s":0,"e":4,"b":true}]})"),
        el(R"({"id":"b","type":"action","text":""})"),
        el(R"({"id":"c","type":"character","text":"JANA","notes":[{"id":"n1","s":0,"e":2,"color":"red","text":"x"}]})"),
        el(R"({"id":"d","type":"dialogue","text":"Ahoj.\nJak se máš?","spans":[{"s":3,"e":16,"hl":"yellow"}]})"),
        el(R"({"id":"e","type":"text","text":"Malé","spans":[{"s":0,"e":4,"size":20}]})")};
    for (const bool lineFeedAfterLast : {false, true}) {
        AttributedString joined, appended;
        SPNotesDictionary appendedNotes;
        for (std::size_t i = 0; i < elements.size(); ++i) {
            const bool lf = lineFeedAfterLast || i + 1 < elements.size();
            joined.append(spAttributedElement(elements[i], lf, notes, styler));
            spAppendAttributedElement(appended, elements[i], lf, appendedNotes, styler);
        }
        EXPECT_EQ(appended, joined);
        EXPECT_EQ(runs(appended), runs(joined));
        EXPECT_EQ(appendedNotes, notes);
    }
}

TEST_F(SPBuild, NotesDictionary) {
    // Sanitizing comes first, so a note wholly beyond the text is gone before it could be stored.
    spAttributedElement(el(R"({"id":"x","text":"ab","notes":[{"id":"far","s":5,"e":9,"color":"red","text":""}]})"),
                        false, notes, styler);
    EXPECT_EQ(notes.count("far"), 0u);
    spAttributedElement(el(R"({"id":"a","text":"ab","notes":[{"id":"n","s":0,"e":1,"color":"red","text":"first"}]})"),
                        true, notes, styler);
    spAttributedElement(el(R"({"id":"b","text":"cd","notes":[{"id":"n","s":0,"e":1,"color":"red","text":"second"}]})"),
                        true, notes, styler);
    EXPECT_EQ(notes.at("n").text, "second");
}

TEST_F(SPBuild, EmptyTextAndLegacyType) {
    EXPECT_EQ(spAttributedElement(el(R"({"id":"x"})"), false, notes, styler).length(), 0);
    const auto cut = spAttributedElement(el(R"({"id":"x","type":"cut","text":"STŘIH:"})"), false, notes, styler);
    EXPECT_EQ(*cut.attributes(0).string(spKeys().type), "transition");

    const auto doc =
        spAttributedDocument({el(R"({"id":"a","text":"x"})"), el(R"({"id":"b","type":"scene"})")}, notes, styler);
    EXPECT_EQ(doc.text.string(), u"x\n");
    ASSERT_TRUE(doc.tail.has_value());
    EXPECT_EQ(doc.tail->type, SPElementType::scene);
    EXPECT_FALSE(spAttributedDocument({el(R"({"id":"a","text":"x"})")}, notes, styler).tail.has_value());
}

TEST_F(SPBuild, RestyleRecomputesTaggedRunsOnly) {
    auto built =
        spAttributedDocument({el(R"({"id":"a","text":"abc","spans":[{"s":0,"e":1,"u":true}]})")}, notes, styler);
    AttributedString s = built.text;
    const text::AttrKey stray("test.stray");
    s.append(u"zz", AttrDict{{stray, 1}}); // untagged
    s.addAttribute(stray, 2, {0, 3});      // on tagged runs: not the styler's, dropped
    SPStyler big = styler;
    big.scale = 1;
    spRestyle(s, {0, 0}, big);
    EXPECT_EQ(s.attributes(0).integer(stray), 2); // a zero-length range does nothing
    spRestyle(s, {0, s.length()}, big);
    EXPECT_EQ(s.attributes(0).integer(stray), std::nullopt);
    EXPECT_EQ(s.attributes(3).integer(stray), 1);
    EXPECT_DOUBLE_EQ(s.attributes(1).font(text::kFontKey())->size, 16);
    EXPECT_EQ(s.attributes(0).integer(text::kUnderlineStyleKey()), 1);
    const AttributedString once = s;
    spRestyle(s, {0, s.length()}, big);
    EXPECT_EQ(s, once);
}

// A restyle writes back the tags it reads, so the editor's read-back may keep
// restyled paragraphs: whatever the tags hold, even values no build writes,
// the elements read after a restyle are the ones read before it.
TEST_F(SPBuild, RestyleLeavesTheReadBackAsItWas) {
    const std::vector<SPElement> elements = {
        el(R"({"id":"s","type":"scene","text":"INT. BYT","align":"center","pageBreak":true,)"
           R"("link":{"kind":"location","id":"l1","name":"Byt"}})"),
        el(R"({"id":"c","type":"character","text":"JANA","dual":true,"link":{"kind":"cast","id":"k","name":"Jana"}})"),
        el(R"J({"id":"p","type":"parenthetical","text":"(tiše)"})J"),
        el(R"({"id":"d","type":"dialogue","text":"Ahoj\nty.","spans":[{"s":0,"e":2,"b":true,"i":true}]})"),
        el(R"({"id":"t","type":"text","text":"Velký text","spans":[{"s":0,"e":5,"size":18,"color":"#0040DD",)"
           R"("hl":"yellow","u":true,"strike":true}]})"),
        el(R"({"id":"a","type":"action","text":"Jana vejde.","notes":[{"id":"n1","s":0,"e":4,"color":"blue",)"
           R"("text":"pozor"}]})"),
    };
    SPNotesDictionary bodies;
    AttributedString s = spAttributedDocument(elements, bodies, styler).text;
    const SPAttributeKeys& k = spKeys();
    // Tag values only odd input or older edits leave: a size and a colour
    // outside a text paragraph, a link with one separator, dual on dialogue,
    // an unknown alignment, a page break that is no boolean, a colour not in
    // the palette's form, and a run tagged as another paragraph's.
    const std::int64_t action = static_cast<std::int64_t>(s.string().find(u"Jana vejde"));
    const std::int64_t dialogue = static_cast<std::int64_t>(s.string().find(u"Ahoj"));
    const std::int64_t text = static_cast<std::int64_t>(s.string().find(u"Velký"));
    s.addAttribute(k.size, 20, {action, 3});
    s.addAttribute(k.color, std::string("red"), {dialogue, 2});
    s.addAttribute(k.link,
                   std::string("cast\x1F"
                               "bez"),
                   {dialogue, 4});
    s.addAttribute(k.dual, true, {dialogue, 4});
    s.addAttribute(k.align, std::string("nikam"), {action, 11});
    s.addAttribute(k.pb, std::string("ano"), {0, 3});
    s.addAttribute(k.color, std::string("#0040dd"), {text + 6, 4});
    s.addAttribute(k.type, std::string("text"), {action + 5, 3});
    s.addAttribute(k.note, std::string("n2"), {dialogue + 1, 2});
    const std::optional<SPParaMeta> tail;
    const std::vector<SPElement> before = spReadElements(s, tail, bodies);

    SPStyler other = styler;
    other.scale = 1.3;
    other.darkInk = true;
    for (const char* id : {"c", "d", "p"}) other.dualSides[id] = SPDualSide::right;
    other.pageTopIds = {"d", "a"};
    other.noteColors["n1"] = "red";
    for (const TextRange& para : spParagraphRanges(s.string())) {
        AttributedString one = s;
        spRestyle(one, para, other);
        EXPECT_EQ(spReadElements(one, tail, bodies), before) << para.location;
    }
    spRestyle(s, {0, s.length()}, other);
    EXPECT_EQ(spReadElements(s, tail, bodies), before);
}

} // namespace
} // namespace tarn

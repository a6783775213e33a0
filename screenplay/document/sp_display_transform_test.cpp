/*
 * Checks the capitals display against documents built by the real builder, so type tags, run
 * splits and line feeds are those the storage really holds. The cases cover which types change,
 * runs that would grow, agreement between the styled and plain results, and input that must give
 * none. Paragraph ranges come from the read-back code, which also confirms that the stored text is
 * untouched.
 */
#include "document/sp_display_transform.h"

#include <gtest/gtest.h>

#include "document/sp_build.h"
#include "document/sp_read_back.h"
#include "document/sp_test_util.h"

namespace tarn {
namespace {

using sptest::el;

// Members are initialized in the order declared, so `notes` and `styler` must stay above `doc`,
// whose construction uses both.
struct Built {
    SPNotesDictionary notes;
    SPStyler styler;
    SPBuiltDocument doc;
    explicit Built(std::vector<SPElement> elements) : doc(spAttributedDocument(elements, notes, styler)) {}
};

TEST(SPDisplayTransform, UpperCasesTheFourTypesForDisplayOnly) {
    // The type "cut" is stored as a transition, which is why the third paragraph is expected in
    // capitals.
    Built b({el(R"({"id":"s","type":"scene","text":"int. kavárna – večer"})"),
             el(R"({"id":"a","type":"action","text":"jana pije čaj"})"),
             el(R"({"id":"t","type":"cut","text":"střih:"})"), el(R"({"id":"c","type":"character","text":"JANA"})")});
    const SPDisplayTransform transform;
    const auto& storage = b.doc.text;
    const auto paras = spParagraphRanges(storage.string());

    const auto scene = transform.textParagraph(&storage, paras[0]);
    ASSERT_TRUE(scene.has_value());
    // The paragraph range includes its line feed, which upper-casing leaves alone.
    EXPECT_EQ(scene->string(), u"INT. KAVÁRNA – VEČER\n");
    EXPECT_EQ(scene->attributes(0), storage.attributes(0));               // attributes kept
    EXPECT_EQ(transform.textParagraph(&storage, paras[1]), std::nullopt); // action
    EXPECT_EQ(transform.textParagraph(&storage, paras[2])->string(), u"STŘIH:\n");
    EXPECT_EQ(transform.textParagraph(&storage, paras[3]), std::nullopt);                      // nothing changes
    EXPECT_EQ(spReadElements(storage, std::nullopt, b.notes)[0].text, "int. kavárna – večer"); // stored as typed
}

TEST(SPDisplayTransform, RunsWhoseLengthWouldChangeStayAsTyped) {
    // The bold span splits the text into "ab" and " straße". The second run would grow from 7
    // units to 8, so only the first changes.
    Built b({el(R"({"id":"s","type":"scene","text":"ab straße","spans":[{"s":0,"e":2,"b":true}]})")});
    const SPDisplayTransform transform;
    const auto shown = transform.textParagraph(&b.doc.text, {0, b.doc.text.length()});
    ASSERT_TRUE(shown.has_value());
    EXPECT_EQ(shown->string(), u"AB straße");
    // Without the span there is a single run, so the ß keeps the whole paragraph as typed and
    // nothing is returned.
    Built only({el(R"({"id":"s","type":"scene","text":"straße"})")});
    EXPECT_EQ(transform.textParagraph(&only.doc.text, {0, only.doc.text.length()}), std::nullopt);
}

// The text alone is the displayed paragraph's text, whichever paragraph.
TEST(SPDisplayTransform, TextOfParagraphIsTheDisplayedText) {
    // The four paragraphs cover a change across two runs, a type not shown in capitals, text
    // already in capitals, and a paragraph where only one run can change.
    Built b({el(R"({"id":"s","type":"scene","text":"int. kavárna – večer","spans":[{"s":0,"e":4,"b":true}]})"),
             el(R"({"id":"a","type":"action","text":"jana pije čaj"})"),
             el(R"({"id":"c","type":"character","text":"JANA"})"),
             el(R"({"id":"x","type":"shot","text":"ab straße","spans":[{"s":0,"e":2,"b":true}]})")});
    const SPDisplayTransform transform;
    const auto& storage = b.doc.text;
    for (const text::TextRange& para : spParagraphRanges(storage.string())) {
        const auto shown = transform.textParagraph(&storage, para);
        const auto text = transform.textOfParagraph(&storage, para);
        ASSERT_EQ(shown.has_value(), text.has_value()) << para.location;
        if (shown) {
            EXPECT_EQ(shown->string(), *text);
        }
    }
    EXPECT_EQ(transform.textOfParagraph(nullptr, {0, 1}), std::nullopt);
    // A location equal to the storage's length is already past the last unit.
    EXPECT_EQ(transform.textOfParagraph(&storage, {storage.length(), 3}), std::nullopt);
}

TEST(SPDisplayTransform, NoStorageEmptyOrOutOfRangeGivesNone) {
    Built b({el(R"({"id":"s","type":"scene","text":"abc"})")});
    const SPDisplayTransform transform;
    EXPECT_EQ(transform.textParagraph(nullptr, {0, 1}), std::nullopt);
    EXPECT_EQ(transform.textParagraph(&b.doc.text, {0, 0}), std::nullopt);
    // The range ends at 6 while the storage has 3 units, so it is refused whole and not clipped.
    EXPECT_EQ(transform.textParagraph(&b.doc.text, {1, 5}), std::nullopt);
    // Text without a type tag is never treated as a paragraph in capitals.
    const text::AttributedString untagged(u"abc");
    EXPECT_EQ(transform.textParagraph(&untagged, {0, 3}), std::nullopt);
    EXPECT_EQ(spUpperCzech(u"čeština"), u"ČEŠTINA");
}

} // namespace
} // namespace tarn

// Note requests, attaching notes, the note bubble and the quote of a selection.
#include "document/sp_palette.h"
#include "editor/sp_editor_test_util.h"

namespace tarn {
namespace {

using sptest::kThree;

// Fixture with the three-paragraph document loaded. The expectations below place s1 at offset 0,
// a1 at 15 and c1 at 27, with the text ending at 31.
class SPNotes : public sptest::EditorFixture {
protected:
    void SetUp() override {
        EditorFixture::SetUp();
        load(kThree, "1");
        // Drops whatever the load reported, so the counts in the tests start from zero.
        events.clear();
    }
    std::optional<std::string> noteAt(std::int64_t i) const { return view->smart().spNoteIdAt(i); }
};

TEST_F(SPNotes, RequestIsCutBackToTheFirstParagraph) {
    // The selection covers 20 to 30, but the request ends with its first paragraph. That paragraph
    // starts at 15 and its text ends at 26, hence 5 to 11 within a1.
    select(20, 10); // "vejde.\nJAN"
    command(R"({"kind":"requestNote"})");
    ASSERT_EQ(count("onNoteRequest"), 1u);
    EXPECT_EQ(last("onNoteRequest"), (Json{{"elementId", "a1"}, {"start", 5}, {"end", 11}, {"text", "vejde."}}));
    events.clear();
    caret(31);
    enter();
    command(R"({"kind":"requestNote"})");
    EXPECT_EQ(count("onNoteRequest"), 0u) << "a caret in an empty paragraph targets nothing";
}

TEST_F(SPNotes, AddNoteUsesTheRequestedRangeOnce) {
    select(15, 4); // "Jana"
    command(R"({"kind":"requestNote"})");
    // Moves the caret away from the requested word, so the marks checked below can only come from
    // the remembered request.
    caret(2);
    command(R"({"kind":"addNote","note":{"id":"n1","color":"blue","text":"kdo?","by":"Eva"}})");
    EXPECT_EQ(noteAt(15), "n1");
    EXPECT_EQ(noteAt(18), "n1");
    // The end is exclusive: four characters from 15 mark 15 to 18.
    EXPECT_EQ(noteAt(19), std::nullopt);
    EXPECT_EQ(view->document().notes().at("n1").by, "Eva");
    EXPECT_EQ(view->styler().noteColors.at("n1"), "blue");
    EXPECT_EQ(history().undoActionName(), "Poznámka");

    // Without a new request: the caret paragraph, with a fresh id and defaults.
    command(R"({"kind":"addNote"})");
    // The first addNote used up the request, so this one covers the whole paragraph of the caret
    // at 2, through its last character at 13.
    const auto id = noteAt(0);
    ASSERT_TRUE(id.has_value());
    EXPECT_EQ(id->rfind("nt_", 0), 0u);
    EXPECT_EQ(noteAt(13), id);
    EXPECT_EQ(view->document().notes().at(*id).color, "yellow");

    // The same id again replaces the body and marks the new range.
    select(27, 4);
    command(R"({"kind":"addNote","note":{"id":"n1","text":"nový"}})");
    EXPECT_EQ(noteAt(28), "n1");
    EXPECT_EQ(view->document().notes().at("n1").text, "nový");
}

// The request has to follow its element rather than keep raw offsets. The new first line takes 20
// characters and a line break, so "vejde" moves from 20 to 41, while its place within a1 stays 5
// to 10.
TEST_F(SPNotes, TheRequestedRangeIsFoundAgainAfterALoadMovedIt) {
    select(20, 5); // "vejde" in a1
    command(R"({"kind":"requestNote"})");
    // JavaScript puts a new element in front before the note arrives.
    load(
        R"([{"id":"x","type":"action","text":"Nahoře přibyl řádek."},{"id":"s1","type":"scene","text":"INT. BYT - NOC"},
            {"id":"a1","type":"action","text":"Jana vejde."},{"id":"c1","type":"character","text":"JANA"}])",
        "2");
    command(R"({"kind":"addNote","note":{"id":"n9","text":"tady"}})");
    const auto a1 = elements()[2];
    ASSERT_TRUE(a1.notes.has_value());
    EXPECT_EQ(a1.notes->at(0).s, 5);
    EXPECT_EQ(a1.notes->at(0).e, 10);
    EXPECT_FALSE(elements()[0].notes.has_value()) << "the stale range would have marked the new line";
}

// A read-only editor adds no mark, yet the pending range must be cleared, or a later addNote could
// land on a range requested long before.
TEST_F(SPNotes, ReadOnlyStillConsumesTheRequest) {
    select(15, 4);
    command(R"({"kind":"requestNote"})");
    view->setReadOnly(true);
    view->commitProps();
    command(R"({"kind":"addNote"})");
    EXPECT_FALSE(view->commands().pendingNoteRange().has_value());
    EXPECT_EQ(noteAt(15), std::nullopt);
}

// The two notes cover 0 to 4 and 5 to 10. The bubble looks at the character after the caret first
// and then at the one before it, so a caret right behind a note still shows it.
TEST_F(SPNotes, BubbleShowsTheNoteAtTheCaret) {
    load(R"([{"id":"a1","type":"action","text":"Jana vejde.",
              "notes":[{"id":"n1","s":5,"e":10,"color":"purple","text":"pozor"},{"id":"n2","s":0,"e":4,"color":"nic","text":""}]}])",
         "2");
    caret(10); // just after the note's last character: the second candidate
    EXPECT_FALSE(view->smart().noteBubbleHidden());
    EXPECT_FALSE(host->noteBubbleHidden);
    EXPECT_EQ(view->smart().noteModel().text, "pozor");
    EXPECT_EQ(view->smart().noteModel().color, *spHighlightColor(std::string_view("purple")));
    const auto caretRect = *host->caretRect(10);
    const SPRect frame = view->smart().noteBubbleFrame();
    EXPECT_EQ(frame.width, 280);
    EXPECT_EQ(frame.height, 16 + 16);
    EXPECT_DOUBLE_EQ(frame.x, caretRect.x - 12);
    // The bubble sits 6 points above the caret, but never higher than 4 points from the top.
    EXPECT_DOUBLE_EQ(frame.y, std::max(caretRect.y - frame.height - 6, 4.0));

    type(u"x");
    EXPECT_TRUE(view->smart().noteBubbleHidden()) << "hidden while typing";
    caret(2);
    EXPECT_EQ(view->smart().noteModel().color, SPNoteModel{}.color) << "an unknown colour shows yellow";
    EXPECT_EQ(view->smart().noteModel().text, "");
    // A selection hides the bubble even though it lies inside a note.
    select(0, 3);
    EXPECT_TRUE(view->smart().noteBubbleHidden());
}

TEST_F(SPNotes, BubbleInANarrowViewKeepsTheRightMargin) {
    make({200, 600});
    load(R"([{"id":"a1","type":"action","text":"Jana","notes":[{"id":"n1","s":0,"e":4,"color":"red","text":"x"}]}])",
         "1");
    caret(4);
    // The bubble keeps its width of 280 and the margin of 8 on the right, so in a view 200 wide it
    // starts at -88, beyond the left edge.
    EXPECT_DOUBLE_EQ(view->smart().noteBubbleFrame().x, 200 - 280 - 8);
}

// Unlike a note request, a quote may span paragraphs: it starts at 5 in a1 and ends at 3 in c1,
// each offset counted within its own element. A bare caret quotes nothing.
TEST_F(SPNotes, QuoteOfTheSelection) {
    select(20, 10);
    view->smart().spQuoteSelection();
    EXPECT_EQ(count("onQuoteRequest"), 0u) << "quotes are off";
    view->setQuoteEnabled(true);
    view->smart().spQuoteSelection();
    EXPECT_EQ(
        last("onQuoteRequest"),
        (Json{{"elementId", "a1"}, {"start", 5}, {"endElementId", "c1"}, {"endOffset", 3}, {"text", "vejde.\nJAN"}}));
    events.clear();
    caret(3);
    view->smart().spQuoteSelection();
    EXPECT_EQ(count("onQuoteRequest"), 0u);
}

} // namespace
} // namespace tarn

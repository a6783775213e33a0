// Every command kind through the view function's dispatcher.
#include <functional>

#include "editor/sp_editor_test_util.h"

namespace tarn {
namespace {

// s1 0..8 "INT. BYT", t1 9..19 "volný text", c1 20..24 "JANA", d1 25..30 "Ahoj.", c2 31..35 "PETR", d2 36..40 "Čau."
const char* kDoc = R"([{"id":"s1","type":"scene","text":"INT. BYT"},{"id":"t1","type":"text","text":"volný text"},)"
                   R"({"id":"c1","type":"character","text":"JANA"},{"id":"d1","type":"dialogue","text":"Ahoj."},)"
                   R"({"id":"c2","type":"character","text":"PETR"},{"id":"d2","type":"dialogue","text":"Čau."}])";

// Each test starts with kDoc loaded and the events of loading cleared, so the counts cover only
// what the test does.
class SPCommands : public sptest::EditorFixture {
protected:
    void SetUp() override {
        EditorFixture::SetUp();
        load(kDoc, "1");
        events.clear();
    }
    // Reads the mark back from the stored attributes, so it shows what the text holds and not what
    // the typing mark says.
    SPMark markAt(std::int64_t i) const { return spMarkFromAttributes(view->textView().storage().attributes(i)); }
    // Reads the elements anew at each call. An unknown id gives a default element with its
    // optional fields absent.
    SPElement el(const std::string& id) const {
        for (const SPElement& e : elements())
            if (e.id == id) return e;
        return {};
    }
};

TEST_F(SPCommands, BadCommandsAreLoggedAndDoNothing) {
    ScopedLogCapture logs;
    caret(2);
    const std::string before = text();
    // One case for each way to fail decoding: no kind, a colour that is not a string, text that is
    // not JSON, a fractional offset and a size that is not a number. Each logs once.
    for (const char* bad :
         {R"({"type":"action"})", R"({"kind":"setType","type":"action","color":5})", "nejde",
          R"({"kind":"scrollTo","elementId":"s1","offset":1.5})", R"({"kind":"setTextSize","size":"x"})"})
        command(bad);
    EXPECT_EQ(logs.count("Neplatný příkaz editoru"), 5u);
    // A kind nobody handles still decodes, so it gets its own message with the name in it.
    command(R"({"kind":"zrušit"})");
    EXPECT_TRUE(logs.contains("Neznámý příkaz editoru: zrušit"));
    // Missing or unknown values are ignored without a word.
    for (const char* quiet : {R"({"kind":"setType","type":"Action"})", R"({"kind":"setType"})",
                              R"({"kind":"quick","action":"fade"})", R"({"kind":"setDual"})", R"({"kind":"scrollTo"})"})
        command(quiet);
    // Five failures and one unknown kind make 6, which shows that the quiet commands logged
    // nothing.
    EXPECT_EQ(logs.count("příkaz"), 6u);
    EXPECT_EQ(text(), before);
    EXPECT_FALSE(history().canUndo());
    EXPECT_TRUE(events.empty() || count("onEditorPatch") == 0);
}

TEST_F(SPCommands, SetTypeKeepsDualOnlyForCharacters) {
    // c2 covers 31..35, so the caret at 33 is inside it. Setting the type it already has must not
    // lose the flag, whereas a type that cannot be dual clears it.
    command(R"({"kind":"setDual","elementId":"c2","on":true})");
    caret(33);
    command(R"({"kind":"setType","type":"character"})");
    EXPECT_EQ(el("c2").dual, true);
    command(R"({"kind":"setType","type":"action"})");
    EXPECT_EQ(el("c2").type, "action");
    EXPECT_EQ(el("c2").dual, std::nullopt);
    EXPECT_EQ(history().undoActionName(), "Typ prvku");
}

TEST_F(SPCommands, SetTypeInTheEmptyLastParagraphChangesTheTail) {
    // Enter after the last dialogue leaves an empty last paragraph. The document holds its type in
    // the tail, so setType has to change the tail and not a paragraph of the text.
    caret(41);
    enter();
    ASSERT_TRUE(view->document().tail().has_value());
    EXPECT_EQ(view->document().tail()->type, SPElementType::dialogue);
    command(R"({"kind":"setType","type":"shot"})");
    EXPECT_EQ(view->document().tail()->type, SPElementType::shot);
    view->typing().performUndo();
    EXPECT_EQ(view->document().tail()->type, SPElementType::dialogue);
    EXPECT_FALSE(history().canRedo()) << "the tail's type is undoable, not redoable";
}

TEST_F(SPCommands, ToggleMark) {
    // A mark name that is not known, here "w" and the empty string, acts as underline. make starts
    // each round with a new editor and a new history.
    for (const char* mark : {"u", "w", ""}) {
        make();
        load(kDoc, "1");
        select(0, 3);
        command(std::string(R"({"kind":"toggleMark","mark":")") + mark + "\"}");
        EXPECT_TRUE(markAt(1).u) << mark;
        EXPECT_EQ(history().undoActionName(), "Formát");
    }
    // Bold over two paragraphs whose line feed is not bold: all bold, so bold goes.
    select(0, 19);
    command(R"({"kind":"toggleMark","mark":"b"})");
    EXPECT_TRUE(markAt(0).b);
    EXPECT_TRUE(markAt(18).b);
    command(R"({"kind":"toggleMark","mark":"b"})");
    EXPECT_FALSE(markAt(0).b);
    // A caret flips only the typing mark.
    caret(3);
    const auto steps = history().undoCount();
    // With no selection there is no text to change, so no undo step appears. The selection event
    // carries the new typing mark to JavaScript.
    command(R"({"kind":"toggleMark","mark":"i"})");
    EXPECT_TRUE(view->typing().typingMark().i);
    EXPECT_EQ(history().undoCount(), steps);
    EXPECT_EQ(last("onEditorSelection")["marks"]["i"], true);
}

TEST_F(SPCommands, Highlight) {
    // A caret stands for its whole paragraph: the span ends at 10, the length of "volný text",
    // wherever the caret is inside it.
    caret(12);
    command(R"({"kind":"highlight","color":"green"})");
    EXPECT_EQ(el("t1").spans->at(0).hl, "green");
    EXPECT_EQ(el("t1").spans->at(0).e, 10) << "the whole paragraph text";
    // A missing colour removes the highlight, and an element without marks has no spans at all
    // rather than an empty list.
    command(R"({"kind":"highlight"})");
    EXPECT_FALSE(el("t1").spans.has_value());
    caret(41);
    enter();
    const auto steps = history().undoCount();
    command(R"({"kind":"highlight","color":"red"})");
    EXPECT_EQ(history().undoCount(), steps) << "an empty paragraph has nothing to highlight";
}

TEST_F(SPCommands, SelectionAndHistoryAreReportedWhenTheyChangeAndAfterUndo) {
    // A highlight changes neither the selection's report nor the history's,
    // yet its undo and redo report both: JavaScript is told after every one.
    // (An undo may tell the history twice, mid-way and done: the last counts.)
    struct Step {
        const char* what;
        std::function<void()> run;
        std::size_t selections;
        Json history; // null: not told
    };
    const Json undoOnly{{"canUndo", true}, {"canRedo", false}}, both{{"canUndo", true}, {"canRedo", true}};
    // The steps build on one another. The first key makes undo available, and the second changes
    // nothing in that report. Undo takes back only the highlight, so the typed letters can still
    // be undone and both flags are true; redo uses up the redo side again.
    const std::vector<Step> steps{
        {"caret", [&] { caret(12); }, 1, nullptr},
        {"first key", [&] { type(u"a"); }, 1, undoOnly},
        {"next key", [&] { type(u"b"); }, 1, nullptr},
        {"highlight", [&] { command(R"({"kind":"highlight","color":"green"})"); }, 0, nullptr},
        {"undo", [&] { view->typing().performUndo(); }, 1, both},
        {"redo", [&] { view->typing().performRedo(); }, 1, undoOnly},
    };
    for (const Step& s : steps) {
        events.clear();
        s.run();
        EXPECT_EQ(count("onEditorSelection"), s.selections) << s.what;
        if (s.history.is_null())
            EXPECT_EQ(count("onHistoryChange"), 0u) << s.what;
        else
            EXPECT_EQ(last("onHistoryChange"), s.history) << s.what;
    }
    // The redo above must have brought the highlight itself back, not just the flags.
    EXPECT_EQ(el("t1").spans->at(0).hl, "green");
}

TEST_F(SPCommands, TextColourAndSizeOnlyOnTextParagraphs) {
    select(0, 19); // the scene heading and the text paragraph
    // The colour is trimmed and put in upper case before it is looked up, so the stored form is
    // the same however it was sent. The scene heading is in the selection too and must stay
    // without spans.
    command(R"({"kind":"setTextColor","color":"  #d70015\t"})");
    EXPECT_EQ(el("t1").spans->at(0).color, "#D70015");
    EXPECT_FALSE(el("s1").spans.has_value());
    command(R"({"kind":"setTextColor","color":"#123456"})");
    EXPECT_FALSE(el("t1").spans.has_value()) << "a colour outside the palette removes it";

    struct Case {
        const char* size;
        std::optional<std::int64_t> stored;
    };
    // Sizes are rounded and kept within 8..36: 12.5 becomes 13, 3 becomes 8 and 72 becomes 36. 12
    // is the default and is stored as no size. 1e300 fits no integer, so it has to be limited
    // before it is converted.
    for (const Case c : {Case{"12", std::nullopt}, Case{"12.5", 13}, Case{"3", 8}, Case{"72", 36}, Case{"1e300", 36}}) {
        command(std::string(R"({"kind":"setTextSize","size":)") + c.size + "}");
        const auto spans = el("t1").spans;
        if (c.stored) {
            ASSERT_TRUE(spans.has_value()) << c.size;
            EXPECT_EQ(spans->at(0).size, c.stored) << c.size;
        } else {
            EXPECT_FALSE(spans.has_value()) << c.size;
        }
        EXPECT_FALSE(el("s1").spans.has_value());
    }
}

TEST_F(SPCommands, TextSizeAtACaretInAnEmptyParagraph) {
    load(R"([{"id":"t1","type":"text","text":""},{"id":"a1","type":"action","text":"x"}])", "2");
    // An empty paragraph has no characters to carry the size, so it goes to the typing mark for
    // the next key and leaves no undo step.
    caret(0);
    command(R"({"kind":"setTextSize","size":20})");
    EXPECT_EQ(view->typing().typingMark().size, 20);
    EXPECT_FALSE(history().canUndo());
    load(R"([{"id":"a0","type":"action","text":""},{"id":"a1","type":"action","text":"x"}])", "3");
    caret(0);
    // The mark still holds 20 from the first document, so an unchanged 20 shows that 30 was
    // ignored in an action paragraph.
    command(R"({"kind":"setTextSize","size":30})");
    EXPECT_EQ(view->typing().typingMark().size, 20) << "only text paragraphs take a size";
}

TEST_F(SPCommands, Alignment) {
    // 0..12 covers s1 and three letters of t1. Alignment belongs to paragraphs, so touching one is
    // enough to align all of it.
    select(0, 12);
    command(R"({"kind":"align","align":"center"})");
    EXPECT_EQ(el("s1").align, "center");
    EXPECT_EQ(el("t1").align, "center");
    EXPECT_EQ(history().undoActionName(), "Zarovnání");
    // An unknown value and a missing one both remove the stored alignment, and the paragraph
    // returns to the default of its type.
    command(R"({"kind":"align","align":"justify"})");
    EXPECT_FALSE(el("s1").align.has_value());
    command(R"({"kind":"align","align":"right"})");
    command(R"({"kind":"align"})");
    EXPECT_FALSE(el("t1").align.has_value());
}

TEST_F(SPCommands, DualDialogue) {
    command(R"({"kind":"setDual","elementId":"d1","on":true})");
    EXPECT_FALSE(history().canUndo()) << "not a character";
    // A command without "on" means off. c2 is off already, so nothing changes and no undo step is
    // made.
    command(R"({"kind":"setDual","elementId":"c2"})");
    EXPECT_FALSE(history().canUndo()) << "already off";
    caret(33); // in PETR
    EXPECT_TRUE(view->smart().accessoryModel().dualAvailable);
    EXPECT_FALSE(view->smart().accessoryModel().dualOn);
    // toggleDual takes the paragraph at the caret, where setDual names its element. The element,
    // the styler's column map and the accessory bar must agree afterwards.
    command(R"({"kind":"toggleDual"})");
    EXPECT_EQ(el("c2").dual, true);
    EXPECT_EQ(history().undoActionName(), "Dvojitý dialog");
    EXPECT_EQ(view->styler().dualSides.at("c2"), SPDualSide::right);
    EXPECT_TRUE(view->smart().accessoryModel().dualOn);
    command(R"({"kind":"setDual","elementId":"c2"})");
    // Off is stored as an absent value, not as false, and the styler's map drops its entry.
    EXPECT_EQ(el("c2").dual, std::nullopt);
    EXPECT_TRUE(view->styler().dualSides.empty());
}

TEST_F(SPCommands, QuickInserts) {
    caret(3); // inside the scene heading
    // The heading is not split: the new paragraph goes after it, wherever the caret was. It starts
    // at 8 + 1 = 9, and the six characters of "STŘIH:" put the caret at 15.
    command(R"({"kind":"quick","action":"cut"})");
    EXPECT_EQ(text().rfind("INT. BYT\nSTŘIH:\nvolný text", 0), 0u);
    EXPECT_EQ(types()[1], "transition");
    EXPECT_EQ(caretAt(), 15) << "after the colon";
    EXPECT_EQ(history().undoActionName(), "Střih");

    // In an empty middle paragraph: the type first, then the text, two steps.
    make();
    load(
        R"([{"id":"a","type":"action","text":"x"},{"id":"e","type":"action","text":""},{"id":"b","type":"action","text":"y"}])",
        "1");
    caret(2);
    command(R"({"kind":"quick","action":"silence"})");
    EXPECT_EQ(text(), "x\n(ticho)\ny");
    EXPECT_EQ(types()[1], "parenthetical");
    EXPECT_EQ(caretAt(), 2 + 6) << "before the closing parenthesis";
    EXPECT_EQ(history().undoCount(), 2u);
    EXPECT_EQ(history().undoActionName(), "Ticho");
    // The first undo removes the text and leaves the type change as the next step to undo.
    view->typing().performUndo();
    EXPECT_EQ(history().undoActionName(), "Typ prvku");

    // In the last paragraph without a final line feed.
    make();
    load(R"([{"id":"a","type":"action","text":"x"}])", "1");
    caret(1);
    // With no final line feed to insert after, one has to be added in front of the new paragraph,
    // and the existing paragraph must keep its id.
    command(R"({"kind":"quick","action":"cut"})");
    EXPECT_EQ(text(), "x\nSTŘIH:");
    EXPECT_EQ(ids()[0], "a");
}

TEST_F(SPCommands, InsertElements) {
    command(R"({"kind":"insertElements","elements":[{"id":"n1","type":"action","text":"nový"}]})");
    EXPECT_EQ(ids().back(), "n1") << "without afterId: after the last paragraph";
    command(R"({"kind":"insertElements","afterId":"nikde","elements":[{"id":"n2","type":"scene","text":"EXT."}]})");
    EXPECT_EQ(ids().front(), "n2") << "an unknown afterId inserts at the start";
    // Five entries, four inserted, since 7 is no element. "s1" is taken, the second "q" repeats
    // one from the same list and the empty id cannot identify anything, so those three get new ids
    // while the first "q" keeps its own. 6 + 1 + 1 + 4 makes 12.
    command(
        R"({"kind":"insertElements","afterId":"s1","elements":[{"id":"s1","text":"a"},{"id":"q","text":"b"},{"id":"q","text":"c"},{"id":"","text":"d"},7]})");
    const auto got = ids();
    ASSERT_EQ(got.size(), 12u);
    EXPECT_EQ(got[1], "s1");
    EXPECT_EQ(got[2].rfind("el_", 0), 0u) << "an id already in the document is renewed";
    EXPECT_EQ(got[3], "q");
    EXPECT_EQ(got[4].rfind("el_", 0), 0u);
    EXPECT_EQ(got[5].rfind("el_", 0), 0u);
    // The lengths with their line feeds: "EXT." 5, "INT. BYT" 9, then a, b and c at 2 each, and 1
    // for "d", whose line feed is not counted.
    EXPECT_EQ(caretAt(), 5 + 9 + 2 + 2 + 2 + 1) << "at the end of the last inserted text";
    EXPECT_EQ(history().undoActionName(), "Vložit");
}

TEST_F(SPCommands, InsertElementsWhileReadOnlyAndAfterAnEmptyLastParagraph) {
    load(R"([{"id":"a","type":"action","text":"x"},{"id":"e","type":"action","text":""}])", "2");
    // Insertion by command works in a read-only editor, unlike the editing commands further down.
    view->setReadOnly(true);
    view->commitProps();
    command(
        R"({"kind":"insertElements","elements":[{"id":"n1","type":"action","text":"y"},{"id":"n2","type":"character","text":""}]})");
    // The empty paragraph e was last and had no line feed of its own; once something follows it,
    // it needs one. The text then ends in a line feed again, after which n2 is the empty tail.
    EXPECT_EQ(text(), "x\n\ny\n");
    EXPECT_EQ(ids(), (std::vector<std::string>{"a", "e", "n1", "n2"}));
    ASSERT_TRUE(view->document().tail().has_value());
    EXPECT_EQ(view->document().tail()->id, "n2") << "an empty last element is the new tail";
    // Other editing commands stay refused.
    command(R"({"kind":"quick","action":"cut"})");
    command(R"({"kind":"togglePageBreak"})");
    EXPECT_EQ(text(), "x\n\ny\n");
}

TEST_F(SPCommands, ScrollToAnElement) {
    std::string doc = "[";
    // Six letters and a line feed make 7 units a paragraph, so paragraph i starts at i × 7.
    for (int i = 0; i < 100; ++i)
        doc += std::string(i ? "," : "") + R"({"id":"p)" + std::to_string(i) + R"(","text":"abcdef"})";
    load(doc + "]", "2");
    caret(3);
    command(R"({"kind":"scrollTo","elementId":"p50","offset":99})");
    EXPECT_EQ(caretAt(), 3) << "without select the selection stays";
    const double line = 16;
    // Offset 99 is cut to the paragraph's 6 units. The scroll leaves three lines and 16 more above
    // the caret's rectangle, 3 × 16 + 16 = 64.
    const auto caretRect = host->caretRect(50 * 7 + 6);
    ASSERT_TRUE(caretRect.has_value());
    EXPECT_DOUBLE_EQ(host->contentOffset().y, caretRect->y - 3 * line - 16);
    EXPECT_GT(host->animatedScrolls, 0);

    // Zero, a negative offset and null all mean the start of the paragraph, 60 × 7 = 420.
    for (const char* offset : {"0", "-4", "null"}) {
        command(std::string(R"({"kind":"scrollTo","elementId":"p60","select":true,"offset":)") + offset + "}");
        EXPECT_EQ(caretAt(), 60 * 7) << offset;
    }
    command(R"({"kind":"scrollTo","elementId":"p61","offset":99,"select":true})");
    EXPECT_EQ(caretAt(), 61 * 7 + 6) << "past the text: its end";
}

TEST_F(SPCommands, FocusBlurEndEditingAndFind) {
    command(R"({"kind":"focus"})");
    EXPECT_TRUE(host->isFirstResponder());
    caret(5);
    type(u"x");
    // Clearing after the key leaves its patch still to come. Ending the editing must send it at
    // once, and exactly once, so that JavaScript has the last text when the focus goes.
    events.clear();
    command(R"({"kind":"endEditing"})");
    EXPECT_FALSE(host->isFirstResponder());
    EXPECT_EQ(count("onEditorPatch"), 1u);
    command(R"({"kind":"focus"})");
    command(R"({"kind":"blur"})");
    EXPECT_FALSE(host->isFirstResponder());
    command(R"({"kind":"find"})");
    EXPECT_TRUE(host->findPresented);
}

TEST_F(SPCommands, PageBreak) {
    // 12 lies in t1, and the break is set on the paragraph that holds the caret. Undo makes the
    // value absent again, not false.
    caret(12);
    command(R"({"kind":"togglePageBreak"})");
    EXPECT_EQ(el("t1").pageBreak, true);
    EXPECT_EQ(history().undoActionName(), "Zlom stránky");
    view->typing().performUndo();
    EXPECT_EQ(el("t1").pageBreak, std::nullopt);
    caret(41);
    enter();
    const auto steps = history().undoCount();
    // The empty last paragraph keeps its page break in the tail, as with its type, but here the
    // undo count must not move.
    command(R"({"kind":"togglePageBreak"})");
    EXPECT_TRUE(view->document().tail()->pageBreak);
    EXPECT_EQ(history().undoCount(), steps) << "the tail's page break has no undo step";
}

} // namespace
} // namespace tarn

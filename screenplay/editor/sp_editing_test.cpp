// Keystrokes through the typing rules, typing runs and undo.
#include "editor/sp_editor_test_util.h"

namespace tarn {
namespace {

using sptest::kThree;

// Drives a whole editor through keystrokes, commands and selection changes, then checks the text,
// the element ids and types, the caret, the undo history and the events sent to JavaScript. SetUp
// loads three elements, a scene, an action and a character (s1, a1, c1), whose contents start at
// 0, 15 and 27 and end at 14, 26 and 31; the caret numbers in the tests count from there. The
// events of that load are cleared, so a test sees only what its own steps send. Patches wait on a
// test clock, so a test must advance it or call settle() before counting them.
class SPEditing : public sptest::EditorFixture {
protected:
    void SetUp() override {
        EditorFixture::SetUp();
        load(kThree, "1");
        events.clear();
    }
};

// Position 19 is four characters into the action that starts at 15. The first half keeps the id a1
// and the second gets a generated one, so JavaScript sees one changed and one new element. The
// inserted line feed moves the caret to 20.
TEST_F(SPEditing, EnterSplitsAParagraphAsOneUndoStep) {
    caret(19); // "Jana| vejde."
    const auto tailBefore = view->document().tail();
    enter();
    EXPECT_EQ(text(), "INT. BYT - NOC\nJana\n vejde.\nJANA");
    ASSERT_EQ(ids().size(), 4u);
    EXPECT_EQ(ids()[1], "a1");
    EXPECT_EQ(ids()[2].rfind("el_", 0), 0u);
    EXPECT_EQ(types()[2], "action");
    EXPECT_EQ(caretAt(), 20);
    EXPECT_EQ(history().undoActionName(), "Nový prvek");
    EXPECT_EQ(history().undoCount(), 1u);

    view->typing().performUndo();
    EXPECT_EQ(text(), "INT. BYT - NOC\nJana vejde.\nJANA");
    EXPECT_EQ(caretAt(), 19);
    // The tail metadata lies outside the text, so undo has to restore it separately from the
    // characters.
    EXPECT_EQ(view->document().tail(), tailBefore);
    view->typing().performRedo();
    EXPECT_EQ(text(), "INT. BYT - NOC\nJana\n vejde.\nJANA");
}

// After the final line feed there is no character to carry the new paragraph's metadata, so the
// document's tail holds it. The first typed character takes it into the text and the tail must
// then be empty; otherwise the paragraph would be described twice.
TEST_F(SPEditing, EnterAtTheEndStartsTheTailParagraph) {
    caret(31);
    enter();
    EXPECT_EQ(text(), "INT. BYT - NOC\nJana vejde.\nJANA\n");
    ASSERT_TRUE(view->document().tail().has_value());
    EXPECT_EQ(types().back(), "character");
    type(u"Ahoj");
    EXPECT_EQ(text(), "INT. BYT - NOC\nJana vejde.\nJANA\nAhoj");
    EXPECT_FALSE(view->document().tail().has_value());
    EXPECT_EQ(elements().back().text, "Ahoj");
    EXPECT_EQ(ids().size(), 4u);
}

TEST_F(SPEditing, TabCyclesTheElementType) {
    // Seven types form a closed ring, from action round to shot and back to action. The type text
    // is outside it: it enters at action and no step returns to it.
    const std::pair<const char*, const char*> cycle[] = {
        {"action", "character"},    {"character", "dialogue"}, {"dialogue", "parenthetical"},
        {"parenthetical", "scene"}, {"scene", "transition"},   {"transition", "shot"},
        {"shot", "action"},         {"text", "action"},
    };
    for (const auto& [from, to] : cycle) {
        // Every case loads under revision "1", and commitProps loads only when the revision
        // differs from the applied one, so each case needs a fresh editor.
        make();
        load(std::string(R"([{"id":"p","type":")") + from + R"(","text":"abc"}])", "1");
        caret(1);
        tab();
        EXPECT_EQ(types().at(0), to) << from;
        EXPECT_EQ(text(), "abc") << "no tab character is typed";
        EXPECT_EQ(history().undoActionName(), "Typ prvku");
    }
}

// Deleting every character of the last paragraph leaves its element, empty:
// the same id and settings, and no patch that removes it.
TEST_F(SPEditing, EmptyingTheLastParagraphKeepsItsElement) {
    const std::string dialogue = R"({"id":"d1","type":"dialogue","text":"Ahoj."})";
    const std::string transition =
        R"({"id":"t1","type":"transition","text":"STŘIH NA:","align":"center","pageBreak":true})";
    struct Case {
        const char* what;
        std::string doc;
        bool selectAll;
        const char* kept;
    };
    const Case cases[] = {
        {"Backspace through the last", "[" + dialogue + "," + transition + "]", false, "t1"},
        {"Backspace through the only one", "[" + transition + "]", false, "t1"},
        {"select-all, Delete, the only one", "[" + transition + "]", true, "t1"},
        // A deletion across paragraphs merges them into the first, which stays.
        {"select-all, Delete", "[" + dialogue + "," + transition + "]", true, "d1"},
    };
    for (const Case& c : cases) {
        make();
        load(c.doc, "1");
        const std::vector<SPElement> before = elements();
        const std::int64_t length = view->textView().storage().length();
        if (c.selectAll) {
            select(0, length);
            view->textView().replace({0, length}, u""); // as the Delete key does with a selection
        } else {
            // The transition's text has nine characters, so nine backspaces empty it and stop
            // short of the line feed before it. A tenth would merge it into the dialogue.
            caret(length);
            for (int i = 0; i < 9; ++i) backspace();
        }
        // The expected element is the original with only its text cleared, so comparing whole
        // elements also proves that the alignment and the page break survive.
        SPElement want =
            *std::find_if(before.begin(), before.end(), [&](const SPElement& e) { return e.id == c.kept; });
        want.text.clear();
        const std::vector<SPElement> after = elements();
        // Only backspacing through the second of two paragraphs leaves two elements; the other
        // cases end with one.
        ASSERT_EQ(after.size(), 1u + (!c.selectAll && before.size() == 2 ? 1u : 0u)) << c.what;
        EXPECT_EQ(after.back(), want) << c.what;
        settle();
        ASSERT_GE(count("onEditorPatch"), 1u) << c.what;
        // Every patch is searched, not just the last, since an earlier one that removed the kept
        // id would already have dropped the element in JavaScript.
        for (const Json& p : payloads("onEditorPatch")) {
            const Json patch = Json::parse(p["patch"].get<std::string>());
            for (const Json& id : patch["removedIds"]) EXPECT_NE(id, c.kept) << c.what;
        }
        while (history().canUndo()) view->typing().performUndo();
        EXPECT_EQ(elements(), before) << c.what << ": undone";
    }
}

// Backspace at 15 deletes the line feed at 14. The merged paragraph takes the id and type of the
// first one, so a1 disappears and the result is a scene; undo has to bring a1 back under its old
// id.
TEST_F(SPEditing, BackspaceAcrossParagraphsMerges) {
    caret(15); // the start of "Jana vejde."
    backspace();
    EXPECT_EQ(text(), "INT. BYT - NOCJana vejde.\nJANA");
    EXPECT_EQ(ids(), (std::vector<std::string>{"s1", "c1"}));
    EXPECT_EQ(types()[0], "scene");
    EXPECT_EQ(caretAt(), 14);
    EXPECT_EQ(history().undoActionName(), "Úprava");
    view->typing().performUndo();
    EXPECT_EQ(text(), "INT. BYT - NOC\nJana vejde.\nJANA");
    EXPECT_EQ(ids(), (std::vector<std::string>{"s1", "a1", "c1"}));
}

// Insertions and a backspace at the same place belong to one run: abc, less c, plus d gives abd.
// Undo closes the run, so later typing cannot extend a step already undone, and redo restores the
// final abd, not a stage on the way.
TEST_F(SPEditing, ATypingBurstUndoesInOneStep) {
    caret(26);
    type(u"abc");
    backspace();
    type(u"d");
    EXPECT_EQ(elements()[1].text, "Jana vejde.abd");
    EXPECT_EQ(history().undoCount(), 1u);
    EXPECT_EQ(history().undoActionName(), "Psaní");
    view->typing().performUndo();
    EXPECT_EQ(elements()[1].text, "Jana vejde.");
    EXPECT_EQ(caretAt(), 26);
    EXPECT_FALSE(view->typing().typingRunOpen());
    view->typing().performRedo();
    EXPECT_EQ(elements()[1].text, "Jana vejde.abd");
}

// Moving from 28 to 4 ends the first run, so undo removes only cd and leaves ab in the action.
TEST_F(SPEditing, MovingTheCaretBetweenBurstsMakesTwoSteps) {
    caret(26);
    type(u"ab");
    caret(4);
    type(u"cd");
    EXPECT_EQ(text(), "INT.cd BYT - NOC\nJana vejde.ab\nJANA");
    EXPECT_EQ(history().undoCount(), 2u);
    view->typing().performUndo();
    EXPECT_EQ(text(), "INT. BYT - NOC\nJana vejde.ab\nJANA");
}

// Each keystroke restarts the wait. The last one falls at 0.45 s and the loop ends at 0.50 s; the
// next advances reach 99 ms and then 101 ms after that keystroke, and the patch comes between
// them.
TEST_F(SPEditing, TenKeystrokes50msApartSendOnePatch) {
    caret(26);
    for (int i = 0; i < 10; ++i) {
        type(u"x");
        clock.advance(0.05);
    }
    EXPECT_EQ(count("onEditorPatch"), 0u);
    clock.advance(0.049);
    EXPECT_EQ(count("onEditorPatch"), 0u);
    clock.advance(0.002);
    ASSERT_EQ(count("onEditorPatch"), 1u);
    const Json patch = Json::parse(last("onEditorPatch")["patch"].get<std::string>());
    EXPECT_EQ(patch["upserts"].size(), 1u);
    EXPECT_EQ(patch["upserts"][0]["text"], "Jana vejde.xxxxxxxxxx");
    EXPECT_EQ(patch["typingTag"], "a1");
    // Typing inside one element leaves the list of elements as it was, so the patch carries no
    // order.
    EXPECT_FALSE(patch.contains("order"));
    settle();
    EXPECT_EQ(count("onEditorPatch"), 1u);
}

// By the time the wait ends the document equals the one JavaScript is known to have, so there is
// no difference to send.
TEST_F(SPEditing, AnEditUndoneWithinTheWaitSendsNoPatch) {
    caret(26);
    type(u"x");
    view->typing().performUndo();
    settle();
    EXPECT_EQ(count("onEditorPatch"), 0u);
}

TEST_F(SPEditing, ReadOnlyRefusesEveryChange) {
    view->setReadOnly(true);
    // The prop is only staged until the commit, which is what hands it to the host.
    view->commitProps();
    EXPECT_FALSE(host->isEditable());
    caret(20);
    enter();
    tab();
    type(u"abc");
    backspace();
    view->typing().lineBreakAction();
    EXPECT_EQ(text(), "INT. BYT - NOC\nJana vejde.\nJANA");
    EXPECT_EQ(types(), (std::vector<std::string>{"scene", "action", "character"}));
    EXPECT_FALSE(history().canUndo());
}

// With nothing to undo or redo here, the request goes to JavaScript, one event for each command.
TEST_F(SPEditing, UndoWithAnEmptyHistoryAsksJavaScript) {
    command(R"({"kind":"undo"})");
    command(R"({"kind":"redo"})");
    const auto asked = payloads("onEditorHistory");
    ASSERT_EQ(asked.size(), 2u);
    EXPECT_EQ(asked[0], (Json{{"kind", "undo"}}));
    EXPECT_EQ(asked[1], (Json{{"kind", "redo"}}));
    // The load's events were cleared in SetUp, so this report comes from the commands, although
    // both flags are still false.
    EXPECT_EQ(last("onHistoryChange"), (Json{{"canUndo", false}, {"canRedo", false}}));
}

// All 601 keystrokes extend one undo step, while the retained list is cut back to 300 entries.
// Trimming shortens that list, not the undo history.
TEST_F(SPEditing, EveryKeystrokeRetainsItsRunAndTheListIsTrimmed) {
    caret(26);
    for (int i = 0; i < 601; ++i) type(u"x");
    EXPECT_EQ(history().retained().size(), 300u);
    EXPECT_EQ(history().undoCount(), 1u);
}

// Ending editing flushes the waiting patch before it reports isEditing false, so JavaScript
// already has the last text when it hears that editing ended. The flush also cancels the wait, or
// the same edit could be sent twice.
TEST_F(SPEditing, EndingEditingSendsThePatchFirst) {
    host->becomeFirstResponder();
    EXPECT_EQ(last("onEditingChange"), (Json{{"isEditing", true}}));
    caret(26);
    type(u"!");
    events.clear();
    host->resignFirstResponder();
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[0].name, "onEditorPatch");
    EXPECT_EQ(events[1].name, "onEditingChange");
    EXPECT_EQ(events[1].payload, (Json{{"isEditing", false}}));
    settle();
    EXPECT_EQ(count("onEditorPatch"), 1u) << "the cancelled wait sends nothing";
}

// The paragraph separator and the CR LF pair each become a single line feed, so two breaks turn
// three elements into five. One undo takes back the whole insertion.
TEST_F(SPEditing, TypedParagraphBreaksAreStructuredEdits) {
    caret(31);
    view->textView().insertText(u"!\u2029DALŠÍ\r\nkonec");
    EXPECT_EQ(text(), "INT. BYT - NOC\nJana vejde.\nJANA!\nDALŠÍ\nkonec");
    EXPECT_EQ(ids().size(), 5u);
    EXPECT_EQ(history().undoActionName(), "Úprava");
    view->typing().performUndo();
    EXPECT_EQ(text(), "INT. BYT - NOC\nJana vejde.\nJANA");
}

// A line break stays within its paragraph, so no id is added. The text helper shows it as a bar,
// while the element's own text carries a line feed.
TEST_F(SPEditing, ShiftReturnBreaksTheLineInsideTheElement) {
    caret(19);
    view->typing().lineBreakAction();
    EXPECT_EQ(text(), "INT. BYT - NOC\nJana| vejde.\nJANA");
    EXPECT_EQ(ids(), (std::vector<std::string>{"s1", "a1", "c1"}));
    EXPECT_EQ(elements()[1].text, "Jana\n vejde.");
}

} // namespace
} // namespace tarn

namespace tarn {
namespace {

// More runs than the retained list keeps (it is trimmed past twice the undo
// levels): every undo step still undoes its own run.
TEST_F(SPEditing, EveryTypingRunUndoesAfterTheRetainedListIsTrimmed) {
    const std::string original = text();
    for (int run = 0; run < 100; ++run) {
        // A run leaves the caret at 10 or 15, so going to 5 or 0 is always a real move. The loop
        // types 1000 characters in 100 runs.
        caret(run % 2 == 0 ? 0 : 5); // moving the caret ends the run
        type(u"abcdefghij");
    }
    ASSERT_EQ(history().undoCount(), 100u);
    EXPECT_LE(history().retained().size(), 2 * history().levelsOfUndo());
    for (int i = 0; i < 100; ++i) {
        const std::string before = text();
        ASSERT_TRUE(history().canUndo()) << "undo " << i;
        view->typing().performUndo();
        // Comparing after each step catches an undo that is counted but no longer has a run to
        // take back; the final text alone would not show which step failed.
        EXPECT_TRUE(text() != before) << "undo " << i << " changed nothing";
    }
    EXPECT_EQ(text(), original);
    EXPECT_FALSE(history().canUndo());
}

} // namespace
} // namespace tarn

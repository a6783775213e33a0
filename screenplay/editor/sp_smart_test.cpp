// Smart typing as the editor drives it: when suggestions are asked for, how
// they are accepted and linked, and the hooks the cards get.
#include "editor/sp_editor_test_util.h"

namespace tarn {
namespace {

// A ranker that offers "Host (O.S.)" to any paragraph ending in "Ho", and
// reports the finished cue as an exact match.
std::vector<SPSuggestion> rank(SPElementType, const std::u16string& text, std::int64_t caret, const SPSmartSource&,
                               int limit) {
    // Suggestions are asked for only with the caret at the paragraph's end, so the caret handed
    // over equals the text's length in UTF-16 units.
    EXPECT_EQ(caret, static_cast<std::int64_t>(text.size()));
    EXPECT_EQ(limit, 6);
    auto make = [](std::string id, bool exact) {
        SPSuggestion s;
        s.id = std::move(id);
        s.kind = SPSuggestionKind::character;
        s.title = "Host";
        s.entityId = "cast-7";
        // With `from` 0, accepting replaces the paragraph from its first unit up to the caret, so
        // the typed "Ho" does not stay in front of the insert.
        s.from = 0;
        s.insert = "Host (O.S.)";
        s.exact = exact;
        return s;
    };
    // Accepting ranks the finished text once more; this exact answer is what makes the editor
    // dismiss the pill afterwards.
    if (text == u"Host (O.S.)") return {make("c:host", true)};
    if (text.size() >= 3 && text.substr(text.size() - 3) == u"Pet") {
        SPSuggestion s = make("c:petr", false);
        s.title = s.insert = "Petr Novák-Dvořák"; // longer than a string kept in place
        s.entityId = "cast-9";
        return {s};
    }
    // Three items, so that wrapping differs from merely toggling. They insert the same text, so
    // tests tell them apart by index.
    if (text.size() >= 2 && text.substr(text.size() - 2) == u"Ho")
        return {make("c:host", false), make("c:hora", false), make("c:hob", false)};
    return {};
}

// The text starts as "\nx": the empty cue c1 at offset 0, then the action a1 from 1 to 2. Typing
// "Ho" into the cue gives "Ho\nx" and moves a1 to offset 3.
class SPSmart : public sptest::EditorFixture {
protected:
    void SetUp() override {
        SPAssistServices assist = SPAssistServices::empty();
        assist.suggestions = rank;
        make({1000, 800}, std::move(assist));
        load(R"([{"id":"c1","type":"character","text":""},{"id":"a1","type":"action","text":"x"}])", "1");
        // Without first responder status there is no smart context, and the pill would stay hidden
        // in each test.
        host->becomeFirstResponder();
        caret(0);
        events.clear();
    }
    SPSuggestPillHost& pill() { return view->smart().smartPill(); }
};

TEST_F(SPSmart, SuggestionsOnlyAtTheEndOfTheParagraph) {
    type(u"Ho");
    EXPECT_TRUE(pill().showsSuggestions());
    EXPECT_EQ(pill().items.size(), 3u);
    caret(1);
    EXPECT_FALSE(pill().showsSuggestions()) << "a caret in the middle";
    caret(2);
    EXPECT_TRUE(pill().showsSuggestions());
    // The caret leaves the end and returns, so the suggestions are considered afresh; the marked
    // text is then the one condition that fails.
    host->setHasMarkedText(true);
    caret(1);
    caret(2);
    EXPECT_FALSE(pill().showsSuggestions()) << "not during an input-method composition";
}

TEST_F(SPSmart, HighlightWrapsAround) {
    type(u"Ho");
    // From index 0 of three, -1 wraps to 2, and the step forward from 2 wraps to 0.
    view->smart().spMoveSuggestion(-1);
    EXPECT_EQ(pill().selected, 2);
    view->smart().spMoveSuggestion(+1);
    EXPECT_EQ(pill().selected, 0);
}

TEST_F(SPSmart, TabAcceptsAndLinksTheCastMember) {
    type(u"Ho");
    tab();
    EXPECT_EQ(elements()[0].text, "Host (O.S.)");
    ASSERT_TRUE(elements()[0].link.has_value());
    // The link's name comes from the inserted cue, not the title: "Host (O.S.)" loses its
    // parenthesis and is put in capitals.
    EXPECT_EQ(*elements()[0].link, (SPLink{"cast", "cast-7", "HOST"}));
    EXPECT_EQ(types()[0], "character") << "the tab typed nothing and changed no type";
    EXPECT_EQ(history().undoActionName(), "Doplnit");
    EXPECT_FALSE(pill().showsSuggestions()) << "the exact match that follows is dismissed";
    settle();
    // The inserted text and the link applied after it leave in a single patch.
    EXPECT_EQ(count("onEditorPatch"), 1u);
}

// The accepted suggestion is read before the pill lets its list go.
TEST_F(SPSmart, TabInsertsALongSuggestionExactly) {
    type(u"Pet");
    ASSERT_TRUE(pill().showsSuggestions());
    tab();
    EXPECT_EQ(elements()[0].text, "Petr Novák-Dvořák");
    ASSERT_TRUE(elements()[0].link.has_value());
    EXPECT_EQ(*elements()[0].link, (SPLink{"cast", "cast-9", "PETR NOVÁK-DVOŘÁK"}));
}

// A pick that comes after the caret left the paragraph (a click on a chip
// while the pill fades out) writes nothing.
TEST_F(SPSmart, APickAfterTheCaretLeftInsertsNothing) {
    type(u"Ho");
    // A copy, because moving the caret hides the pill and its list may go with it.
    const SPSuggestion picked = pill().items.front();
    caret(4); // the end of "x": nothing to suggest there
    ASSERT_FALSE(pill().showsSuggestions());
    // Called directly, as a late click would. The caret is now in a1 while the list was ranked for
    // c1, so the pick is refused.
    pill().onPick(picked);
    EXPECT_EQ(text(), "Ho\nx");
    // Typing "Ho" may itself be undoable, so what matters is that the latest undo step is not an
    // accepted suggestion.
    EXPECT_FALSE(history().canUndo() && history().undoActionName() == "Doplnit");
}

TEST_F(SPSmart, OnAnActionParagraphNothingIsLinked) {
    caret(3);
    type(u"Ho");
    // The highlighted item is not exact, so it is inserted. Its kind is character but the
    // paragraph is an action, and a cast link goes only on a character paragraph.
    view->smart().spAcceptHighlighted();
    EXPECT_EQ(elements()[1].text, "Host (O.S.)") << "from `from` 0 to the caret: the whole \"xHo\"";
    EXPECT_FALSE(elements()[1].link.has_value());
}

TEST_F(SPSmart, ReturnOnAnExactSuggestionStartsANewParagraph) {
    type(u"Ho");
    view->smart().spAcceptHighlighted();
    events.clear();
    // Exact now: type one more space and take it back to bring the pill back.
    type(u" ");
    // Accepting left the finished text marked as dismissed. The added space makes another key,
    // which clears that mark, so deleting it ranks "Host (O.S.)" again as a fresh text.
    backspace();
    ASSERT_TRUE(pill().showsSuggestions());
    ASSERT_TRUE(pill().items[0].exact);
    // An exact item has nothing left to insert: the cue keeps its text and a third element
    // appears, under the undo name of a new paragraph rather than of a completion.
    enter();
    EXPECT_EQ(elements()[0].text, "Host (O.S.)");
    EXPECT_EQ(elements().size(), 3u);
    EXPECT_EQ(history().undoActionName(), "Nový prvek");
}

TEST_F(SPSmart, DismissedUntilTheParagraphChanges) {
    type(u"Ho");
    view->smart().spDismissSuggestions();
    EXPECT_FALSE(pill().showsSuggestions());
    // Leaving the end hides the pill but keeps the dismissed key, so returning to "Ho" finds the
    // same key and stays hidden.
    caret(0);
    caret(2);
    EXPECT_FALSE(pill().showsSuggestions()) << "back to the same unchanged text";
    type(u"x");
    backspace();
    EXPECT_TRUE(pill().showsSuggestions()) << "the text changed in between";
}

TEST_F(SPSmart, EnterWithThePillShowingNeverInsertsALineFeed) {
    type(u"Ho");
    view->smart().spMoveSuggestion(+1);
    enter();
    EXPECT_EQ(elements()[0].text, "Host (O.S.)");
    // Still two elements: the key press went into accepting the suggestion and did not split the
    // paragraph.
    EXPECT_EQ(elements().size(), 2u);
}

TEST_F(SPSmart, CardHooksAnswerForTheViewAndFallBackWhenItIsGone) {
    ASSERT_NE(view->smart().entityCards(), nullptr);
    // A copy of the hooks, since the controller that owns them goes with the view and they are
    // called after that below.
    const SPEntityCardHooks hooks = view->smart().entityCards()->hooks;
    view->setContentInsetTop(10);
    view->setContentInsetLeft(20);
    view->setSmartTypeJson(R"({"canOpenCast":true})");
    view->commitProps();
    EXPECT_TRUE(hooks.source().canOpenCast);
    EXPECT_EQ(hooks.elements(), (std::vector<SPPlain>{{SPElementType::character, ""}, {SPElementType::action, "x"}}));
    // The argument is a text offset, not a paragraph number: 2 is the end of "\nx", inside a1,
    // whose content starts at 1 and is one unit long.
    const auto para = hooks.paragraph(2);
    ASSERT_TRUE(para.has_value());
    EXPECT_EQ(para->id, "a1");
    EXPECT_EQ(para->contentRange, (text::TextRange{1, 1}));
    EXPECT_EQ(hooks.insets(), (SPInsets{10, 20, 0, 0}));
    EXPECT_DOUBLE_EQ(hooks.keyboardTop(), 800) << "no keyboard: the view's bottom edge, as a y coordinate";
    EXPECT_FALSE(hooks.readOnly());
    hooks.open(SPEntityKind::location, "loc-1");
    EXPECT_EQ(last("onEntityOpen"), (Json{{"kind", "location"}, {"id", "loc-1"}}));

    // From here each hook must answer with its fallback and not touch the destroyed view; opening
    // an entity simply does nothing.
    view.reset();
    EXPECT_EQ(hooks.source(), SPSmartSource::empty());
    EXPECT_TRUE(hooks.elements().empty());
    EXPECT_FALSE(hooks.paragraph(0).has_value());
    EXPECT_EQ(hooks.insets(), SPInsets{});
    EXPECT_EQ(hooks.keyboardTop(), 0);
    EXPECT_TRUE(hooks.readOnly());
    hooks.open(SPEntityKind::character, "x");
}

TEST_F(SPSmart, AccessoryBarCallbacksDriveTheView) {
    caret(3);
    view->smart().accessoryModel().onSetType(SPElementType::shot);
    EXPECT_EQ(types()[1], "shot");
    EXPECT_EQ(view->smart().accessoryModel().type, SPElementType::shot);
    view->smart().accessoryModel().onQuick(SPQuick::cut);
    // The quick cut adds a paragraph after a1, so the new transition is at index 2.
    EXPECT_EQ(types()[2], "transition");
    // Copied out first, because the accessory model that holds the callback is destroyed with the
    // view.
    auto onDual = view->smart().accessoryModel().onDual;
    view.reset();
    onDual(); // the view is gone: nothing happens
}

} // namespace
} // namespace tarn

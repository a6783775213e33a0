// The text view's key commands and actions, and the edit and Format menus.
#include "editor/sp_editor_test_util.h"
#include "editor/sp_qt_text_actions.h"

namespace tarn {
namespace {

using sptest::kThree;
using ui::KeyModifier::Command;
using ui::KeyModifier::Control;

// Depth-first search that enters only groups with an empty title, so an entry inside a titled
// submenu is not found from above it. The result points into the menu and is valid only while that
// menu lives; null means no match.
const ui::Menu* submenu(const ui::Menu& m, const std::string& title) {
    for (const auto& e : m.children)
        if (auto* s = dynamic_cast<const ui::Menu*>(e.get())) {
            if (s->title == title) return s;
            if (s->title.empty())
                if (auto* found = submenu(*s, title)) return found;
        }
    return nullptr;
}

// Enters nameless groups like submenu does, so "Scéna" has to be looked up in "Typ prvku" and not
// in the whole edit menu. The shared pointer keeps the command usable after its menu is replaced.
std::shared_ptr<ui::Command> menuItem(const ui::Menu& m, const std::string& title) {
    for (const auto& e : m.children) {
        if (auto c = std::dynamic_pointer_cast<ui::Command>(e); c && c->title == title) return c;
        if (auto* s = dynamic_cast<const ui::Menu*>(e.get()); s && s->title.empty())
            if (auto c = menuItem(*s, title)) return c;
    }
    return nullptr;
}

class SPTextActions : public sptest::EditorFixture {
protected:
    void SetUp() override {
        EditorFixture::SetUp();
        load(kThree, "1");
        // Loading may have sent events of its own; clearing them lets the tests count only what
        // they cause.
        events.clear();
    }
    // Runs the first key command the key matches, as the window system does.
    bool press(const std::string& input, ui::KeyModifierFlags flags) {
        ui::Key key;
        key.modifierFlags = flags;
        key.characters = key.charactersIgnoringModifiers = input;
        // The key code is set beside the characters so a binding can match on either: "3" becomes
        // Digit1 + 2. Digit0 has its own branch because the arithmetic covers only 1 to 9.
        if (input == "\r")
            key.keyCode = ui::HID::Return;
        else if (input == "\t")
            key.keyCode = ui::HID::Tab;
        else if (input == std::string(ui::KeyInput::Escape))
            key.keyCode = ui::HID::Escape;
        else if (input.size() == 1 && input[0] >= '1' && input[0] <= '9')
            key.keyCode = ui::HID::Digit1 + (input[0] - '1');
        else if (input == "0")
            key.keyCode = ui::HID::Digit0;
        // The list is fetched again on each press, so it reflects the current props and pill. A
        // binding that matches but cannot be performed is passed over, and the search goes on.
        for (const auto& kc : view->keyCommands())
            if (kc->matches(key) && view->canPerformAction(kc->action, kc.get())) {
                view->perform(kc->action, kc.get());
                return true;
            }
        return false;
    }
};

TEST_F(SPTextActions, TypeShortcutsFollowThePropAndTabCycles) {
    caret(20);
    EXPECT_TRUE(press("3", Command | Control));
    EXPECT_EQ(types()[1], "character");
    view->setTypeShortcutsInMenu(true);
    EXPECT_FALSE(press("5", Command | Control)) << "the menu carries them now";
    EXPECT_EQ(types()[1], "character");

    struct Case {
        const char* from;
        const char* to;
    };
    // Each case sets its starting type first, so no case depends on the one before. Text and shot
    // both lead to action: shot closes the cycle, while text only enters it.
    for (const Case& c : {Case{"text", "action"}, Case{"shot", "action"}, Case{"scene", "transition"},
                          Case{"action", "character"}, Case{"dialogue", "parenthetical"}}) {
        command(std::string(R"({"kind":"setType","type":")") + c.from + "\"}");
        ASSERT_TRUE(press("\t", 0));
        EXPECT_EQ(types()[1], c.to) << c.from;
    }
}

TEST_F(SPTextActions, QuickInsertsUndoRedoAndTheLineBreak) {
    // The second paragraph's "Jana vejde." starts at 15 and has 11 characters, so 26 is right
    // behind it and the quick insert lands at index 2.
    caret(26);
    EXPECT_TRUE(press("8", Command | Control));
    EXPECT_EQ(types()[2], "transition");
    EXPECT_TRUE(press("z", Command));
    // The element count tells the steps apart: four after the insert, three after undo, four again
    // after redo.
    EXPECT_EQ(types().size(), 3u);
    EXPECT_TRUE(press("z", Command | ui::KeyModifier::Shift));
    EXPECT_EQ(types().size(), 4u);

    // 15 + 4 is the position just after "Jana". In the expected string "|" stands where
    // lineBreakAction puts U+2028, and the paragraph is not split.
    caret(19);
    EXPECT_TRUE(press("\r", ui::KeyModifier::Shift));
    EXPECT_EQ(text().substr(15, 12), "Jana| vejde.");
    view->setReadOnly(true);
    view->commitProps();
    caret(19);
    // The result of press is ignored, since only the unchanged text matters here, not whether a
    // binding took the key.
    press("\r", ui::KeyModifier::Shift);
    EXPECT_EQ(text().substr(15, 12), "Jana| vejde.") << "read-only inserts nothing";
}

TEST_F(SPTextActions, PasteIsOfferedForTextOrElementsOnAnEditableViewOnly) {
    EXPECT_TRUE(view->canPerformAction("undo:", nullptr));
    EXPECT_TRUE(view->canPerformAction("redo:", nullptr));
    EXPECT_FALSE(view->canPerformAction("paste:", nullptr));
    // An empty element list is enough: availability follows the type on the pasteboard, not its
    // content.
    pasteboard->setItem({{kSPElementsType, "[]"}});
    EXPECT_TRUE(view->canPerformAction("paste:", nullptr));
    pasteboard->setItem({{kSPPlainTextType, "x"}});
    EXPECT_TRUE(view->canPerformAction("paste:", nullptr));
    view->setReadOnly(true);
    view->commitProps();
    EXPECT_FALSE(view->canPerformAction("paste:", nullptr));
    EXPECT_FALSE(view->canPerformAction("selectAll:", nullptr)) << "not the text view's";
}

TEST_F(SPTextActions, PillKeysComeFirstThenTheCard) {
    // The pill is shown directly with one blank suggestion, so the test does not depend on what
    // the suggestion logic would offer at the caret.
    view->smart().smartPill().show({SPSuggestion{}}, {});
    // Asks for the key commands anew on every call; a list kept from before hide() would still
    // hold the pill's keys.
    auto has = [&](const char* action) {
        for (const auto& k : view->keyCommands())
            if (k->action == action) return true;
        return false;
    };
    EXPECT_TRUE(has(SPAction::smartUp));
    EXPECT_TRUE(has(SPAction::smartAccept));
    EXPECT_FALSE(has(SPAction::cardDismiss));
    view->smart().smartPill().hide();
    EXPECT_FALSE(has(SPAction::smartDismiss));
    EXPECT_EQ(spTextViewKeyCommands(nullptr).size(), 14u) << "no editor: no pill or card keys";
}

TEST_F(SPTextActions, EditMenuOffersTheScreenplayGroup) {
    view->setQuoteEnabled(true);
    view->commitProps();
    auto suggested = std::vector<ui::MenuElementPtr>{ui::makeCommand("Kopírovat", "", "copy:")};
    caret(3);
    auto menu = spEditMenu(*view, {3, 0}, suggested);
    EXPECT_EQ(menu->children.front()->title, "Kopírovat");
    EXPECT_FALSE(menuItem(*menu, "Poslat do chatu")) << "a caret quotes nothing";
    const ui::Menu* types = submenu(*menu, "Typ prvku");
    ASSERT_TRUE(types);
    // Offset 3 lies in the first paragraph, a scene, so that type carries the check mark.
    EXPECT_EQ(menuItem(*types, "Scéna")->state, ui::MenuElementState::On);
    EXPECT_TRUE(menuItem(*types, "Střih"));
    EXPECT_EQ(submenu(*menu, "Formát")->children.size(), 2u);

    select(15, 4);
    menu = spEditMenu(*view, {15, 4}, suggested);
    menuItem(*menu, "Poslat do chatu")->handler();
    ASSERT_EQ(count("onQuoteRequest"), 1u);
    EXPECT_EQ(last("onQuoteRequest")["text"], "Jana");

    view->setReadOnly(true);
    view->commitProps();
    menu = spEditMenu(*view, {15, 4}, suggested);
    // Two children remain: the suggested copy command, and the quote in place of the whole
    // screenplay group.
    ASSERT_EQ(menu->children.size(), 2u);
    EXPECT_TRUE(menuItem(*menu, "Poslat do chatu"));
    EXPECT_FALSE(submenu(*menu, "Formát"));
}

TEST_F(SPTextActions, AlignmentKeepsTheTypesDefaultImplicit) {
    caret(20);
    command(R"({"kind":"setType","type":"transition"})");
    auto format = spFormatMenu(*view, SPElementType::transition);
    const ui::Menu* align = submenu(*format, "Zarovnání");
    ASSERT_TRUE(align);
    EXPECT_EQ(menuItem(*align, "Vpravo")->state, ui::MenuElementState::On);
    // Left differs from a transition's own alignment, so it is stored explicitly. Choosing right
    // afterwards clears the stored value instead of writing "right".
    menuItem(*align, "Vlevo")->handler();
    EXPECT_EQ(elements()[1].align, "left");
    // The menu is built again because its check marks are fixed when it is made.
    menuItem(*submenu(*spFormatMenu(*view, SPElementType::transition), "Zarovnání"), "Vpravo")->handler();
    EXPECT_FALSE(elements()[1].align) << "right is a transition's own";

    command(R"({"kind":"setType","type":"text"})");
    format = spFormatMenu(*view, SPElementType::text);
    // Text gets a third child, while the scene's Format menu in the edit menu test has two.
    ASSERT_EQ(format->children.size(), 3u);
    const ui::Menu* colors = submenu(*format, "Barva textu");
    ASSERT_TRUE(colors);
    EXPECT_EQ(colors->children.size(), 9u);
    EXPECT_EQ(colors->children[0]->title, "Červená");
    EXPECT_EQ(colors->children[0]->imageTint, "#FF6961") << "dark ink in a dark editor";
    view->setColorScheme("light");
    view->commitProps();
    // Tints are computed when the menu is built, so the light ink shows only in a new menu. The
    // older `colors` stays valid because `format` still owns it.
    EXPECT_EQ(submenu(*spFormatMenu(*view, SPElementType::text), "Barva textu")->children[0]->imageTint, "#D70015");
    EXPECT_TRUE(colors->children.back()->imageTint.empty());
    EXPECT_EQ(submenu(*format, "Zvýraznění")->children.back()->title, "Bez zvýraznění");
}

TEST_F(SPTextActions, MenuItemsDoNothingOnceTheViewIsGone) {
    auto menu = spEditMenu(*view, {0, 0}, {});
    auto note = menuItem(*menu, "Přidat poznámku");
    ASSERT_TRUE(note);
    // The menu outlives the view here, as an open system menu can. The handler has to notice that
    // its view is gone, and an empty event list shows it did nothing.
    view.reset();
    note->handler();
    EXPECT_TRUE(events.empty());
}

} // namespace
} // namespace tarn

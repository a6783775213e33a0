/*
 * Checks the finished menu bar as text: each case stores a model, builds the standard main menu,
 * lets buildMenuBar change it and compares the dump, either whole or by searching for single
 * lines. The cases cover the defaults, a model with all sections, sharing of shortcuts, and items
 * or sections that are malformed. The last test calls TarnMenuModel directly to check its nesting
 * limit.
 */
#include "shell/menu_bar.h"

#include <gtest/gtest.h>

#include "core/user_defaults.h"
#include "shell/menu_model.h"

using namespace tarn;
using namespace tarn::shell;

namespace {
// The menu bar built from a stored model text (none: nothing stored).
std::string menuBarFor(const char* modelText) {
    // The model passes through the shared user defaults, where it remains after the call. Each
    // call sets or removes it first, so no test depends on what an earlier one stored.
    if (modelText)
        UserDefaults::standard().set(kMenuModelKey, modelText);
    else
        UserDefaults::standard().remove(kMenuModelKey);
    auto builder = ui::MenuBuilder::standardMainMenu();
    buildMenuBar(builder);
    return ui::dumpMenu(*builder.root());
}

// The standard menus the shell keeps, as they follow the model's parts.
const char* const kEditStandard = R"(    group #tarn.menu.undoRedo
      "Zpět" ⌘Z -> undo:
      "Znovu" ⇧⌘Z -> redo:
    group #tarn.menu.standardEdit
      "Vyjmout" ⌘X -> cut:
      "Kopírovat" ⌘C -> copy:
      "Vložit" ⌘V -> paste:
      "Smazat" -> delete:
      "Vybrat vše" ⌘A -> selectAll:
)";
// Holds only the Window menu; the Help text is kept apart in kHelp because a model can replace
// that menu while this one stays.
const char* const kWindowAndHelp = R"(  menu "Okno" #tarn.menu.window
    group #tarn.menu.minimizeAndZoom
      "Minimalizovat" ⌘M -> performMiniaturize:
      "Zvětšit" -> performZoom:
    group #tarn.menu.bringAllToFront
      "Přenést vše do popředí" -> arrangeInFront:
)";
const char* const kHelp = R"(  menu "Nápověda" #tarn.menu.help
    "Nápověda k aplikaci Tarn" ⌘? -> showHelp:
)";
} // namespace

// With no model the bar still has the about, update and close commands, and the text style submenu
// stands in for a format menu.
TEST(MenuBar, EmptyModel) {
    const std::string expected = std::string(R"(menu "" #tarn.menu.root
  menu "Tarn" #tarn.menu.application
    group #tarn.menu.about
      "O aplikaci Tarn" (info.circle) -> tarnShowAbout
    group #cz.tarn.app
      "Vyhledat aktualizace…" (arrow.down.circle) -> tarnCheckUpdates
    group #tarn.menu.quit
      "Ukončit Tarn" ⌘Q -> terminate:
  menu "Soubor" #cz.tarn.file
    group
      "Zavřít panel" Esc -> tarnCloseOverlay
      "Zavřít" ⌘W -> tarnCloseWindow
  menu "Úpravy" #tarn.menu.edit
)") + kEditStandard + R"(    menu "Styl textu" (textformat)
      "Tučné" ⌘B -> toggleBoldface:
      "Kurzíva" ⌘I -> toggleItalics:
      "Podtržené" ⌘U -> toggleUnderline:
  menu "Zobrazení" #tarn.menu.view
    group #tarn.menu.fullscreen
      "Celá obrazovka" ⌃⌘F -> toggleFullScreen:
)" + kWindowAndHelp + kHelp;
    EXPECT_EQ(menuBarFor(nullptr), expected);
    // Text that is not JSON, or JSON that is not an object, is the empty model.
    EXPECT_EQ(menuBarFor("{nope"), expected);
    // Valid JSON, but an array has no sections to look up, so the result is the same as with
    // nothing stored.
    EXPECT_EQ(menuBarFor("[1, 2]"), expected);
    EXPECT_EQ(menuBarFor(""), expected);
}

TEST(MenuBar, FullModelWithEverySection) {
    // Shortcuts are repeated on purpose: Command+N in file and edit, Esc in file and edit. The
    // keys "delete" and "Delete" differ only in case, and the first entry of menus is a command
    // rather than a menu.
    const char* model = R"({
      "about": {"t": "O Tarnu", "v": "ignored here"},
      "app": [
        {"id": "prefs", "t": "Nastavení…", "k": ",", "m": ["cmd"], "sf": "gear"},
        {"t": "Skupina A", "i": true, "sf": "star", "ch": [{"id": "a1", "t": "A1"}]},
        {"t": "Podnabídka", "sf": "folder", "ch": [{"id": "s1", "t": "S1"}]},
        {"i": true, "ch": [{"id": "b1", "t": "B1", "d": true}]}
      ],
      "file": [{"id": "new", "t": "Nový", "k": "n", "m": ["cmd"]},
               {"id": "peek", "t": "Zavřít náhled", "k": "esc"}],
      "format": {"t": "Text", "ch": [{"id": "bold", "t": "Tučně", "k": "b", "m": ["cmd"], "c": true}]},
      "edit": [{"id": "line", "t": "Nový řádek", "k": "n", "m": ["cmd"]},
               {"id": "esc2", "t": "Zpět o krok", "k": "esc"},
               {"id": "del", "t": "Smazat řádek", "k": "delete", "m": ["cmd"], "x": true}],
      "view": [{"id": "zoom", "t": "Přiblížit", "k": "+", "m": ["cmd"]}],
      "menus": [{"id": "lonely", "t": "Příkaz se nepočítá, ale čísluje"},
                {"t": "Scéna", "sf": "film", "ch": [
                   {"id": "next", "t": "Další záběr", "k": "right", "m": ["alt", "shift"]},
                   {"id": "up", "t": "Nahoru", "k": "up", "m": ["ctrl"]}]}],
      "help": [{"id": "docs", "t": "Dokumentace", "k": "Delete"}]
    })";
    // The file section is read first, so "Nový" keeps Command+N and "Nový řádek" has none; "Zpět o
    // krok" loses Esc the same way. The titles of inline app groups do not appear, only their
    // children under cz.tarn.app.0 and cz.tarn.app.1. The lone command in menus is skipped but
    // counted, which makes "Scéna" number 1. Lowercase "delete" becomes the ⌫ key, while "Delete"
    // is kept literally.
    const std::string expected = std::string(R"(menu "" #tarn.menu.root
  menu "Tarn" #tarn.menu.application
    group #tarn.menu.about
      "O Tarnu" (info.circle) -> tarnShowAbout
    group #cz.tarn.app
      "Vyhledat aktualizace…" (arrow.down.circle) -> tarnCheckUpdates
      "Nastavení…" (gear) ⌘, -> tarnMenuAction: "prefs"
      menu "Podnabídka" (folder)
        "S1" -> tarnMenuAction: "s1"
    group #cz.tarn.app.0
      "A1" -> tarnMenuAction: "a1"
    group #cz.tarn.app.1
      "B1" -> tarnMenuAction: "b1" disabled
    group #tarn.menu.quit
      "Ukončit Tarn" ⌘Q -> terminate:
  menu "Soubor" #cz.tarn.file
    "Nový" ⌘N -> tarnMenuAction: "new"
    "Zavřít náhled" Esc -> tarnMenuAction: "peek"
    group
      "Zavřít panel" Esc -> tarnCloseOverlay
      "Zavřít" ⌘W -> tarnCloseWindow
  menu "Úpravy" #tarn.menu.edit
)") + kEditStandard + R"(    group
      "Nový řádek" -> tarnMenuAction: "line"
      "Zpět o krok" -> tarnMenuAction: "esc2"
      "Smazat řádek" ⌘⌫ -> tarnMenuAction: "del" destructive
  menu "Text" #cz.tarn.format
    "Tučně" ⌘B -> tarnMenuAction: "bold" on
  menu "Zobrazení" #tarn.menu.view
    group #cz.tarn.view
      "Přiblížit" ⌘+ -> tarnMenuAction: "zoom"
    group #tarn.menu.fullscreen
      "Celá obrazovka" ⌃⌘F -> toggleFullScreen:
  menu "Scéna" #cz.tarn.menu.1
    "Další záběr" ⌥⇧→ -> tarnMenuAction: "next"
    "Nahoru" ⌃↑ -> tarnMenuAction: "up"
)" + kWindowAndHelp + R"(  menu "Nápověda" #tarn.menu.help
    "Dokumentace" Delete -> tarnMenuAction: "docs"
)";
    // The whole text is compared, so order, indentation, identifiers and states such as disabled
    // or on all count.
    EXPECT_EQ(menuBarFor(model), expected);
}

// The empty format list is needed here: it brings in the text style submenu, whose shortcuts are
// then checked against the edit section. The doubled cmd modifier still gives a plain Command+B.
TEST(MenuBar, ShortcutsAreGivenOutOnceAcrossSections) {
    // ⌘B taken by an edit command leaves "Tučné" without one; ⌘W and Esc stay with the close commands.
    std::string dump = menuBarFor(R"({
      "file": [{"id": "w", "t": "Okno", "k": "w", "m": ["cmd"]}],
      "edit": [{"id": "b", "t": "Tučně po svém", "k": "b", "m": ["cmd", "cmd"]},
               {"id": "w2", "t": "Také W", "k": "w", "m": ["cmd"]}],
      "format": {"ch": []}
    })");
    EXPECT_NE(dump.find(R"("Okno" ⌘W -> tarnMenuAction: "w")"), std::string::npos);
    // Both "Okno" and "Zavřít" show Command+W, since the fixed close command does not consult the
    // used set.
    EXPECT_NE(dump.find(R"("Zavřít" ⌘W -> tarnCloseWindow)"), std::string::npos);
    // The edit section comes after file, so its item stays in the menu but without the shortcut.
    EXPECT_NE(dump.find(R"("Také W" -> tarnMenuAction: "w2")"), std::string::npos);
    EXPECT_NE(dump.find(R"("Tučně po svém" ⌘B -> tarnMenuAction: "b")"), std::string::npos);
    // The leading spaces and the arrow directly after the title make this match only a line that
    // has no shortcut.
    EXPECT_NE(dump.find("      \"Tučné\" -> toggleBoldface:\n"), std::string::npos);
    EXPECT_NE(dump.find("      \"Kurzíva\" ⌘I -> toggleItalics:\n"), std::string::npos);
}

// An item needs a string id and a non-empty title, and a menu needs at least one child that
// survives. An item with both id and ch becomes a menu, and neither its id nor its key S shows in
// the result. The unknown modifier "command" is ignored, leaving a plain P, and an empty key gives
// an item with no shortcut.
TEST(MenuBar, DroppedItems) {
    std::string dump = menuBarFor(R"({
      "file": [
        {"t": "Prázdná", "ch": []},
        {"t": "Jen špatné děti", "ch": [{"t": "bez id"}, {"id": "x", "t": ""}]},
        {"t": "Bez id"},
        {"id": "no-title"},
        {"id": 5, "t": "Číselné id"},
        {"id": "sub", "t": "Podnabídka i s id", "k": "s", "ch": [{"id": "in", "t": "Uvnitř"}]},
        {"id": "plain", "t": "Bez modifikátorů", "k": "p", "m": ["command"]},
        {"id": "lit", "t": "Doslova", "k": "Delete"},
        {"id": "nok", "t": "Prázdná klávesa", "k": ""}
      ],
      "edit": [{"id": "ok", "t": "Nikdy"}, 3],
      "view": {"id": "x", "t": "Objekt místo pole"},
      "help": [{"t": "Nic", "ch": [{"t": "nic"}]}]
    })");
    // Cuts out the text from the file menu up to the edit menu, so the comparison also proves that
    // nothing else was left in between.
    auto start = dump.find("  menu \"Soubor\"");
    auto end = dump.find("  menu \"Úpravy\"");
    EXPECT_EQ(dump.substr(start, end - start), R"(  menu "Soubor" #cz.tarn.file
    menu "Podnabídka i s id"
      "Uvnitř" -> tarnMenuAction: "in"
    "Bez modifikátorů" P -> tarnMenuAction: "plain"
    "Doslova" Delete -> tarnMenuAction: "lit"
    "Prázdná klávesa" -> tarnMenuAction: "nok"
    group
      "Zavřít panel" Esc -> tarnCloseOverlay
      "Zavřít" ⌘W -> tarnCloseWindow
)");
    // This item is well formed by itself; the number 3 beside it makes the whole edit list yield
    // nothing.
    EXPECT_EQ(dump.find("Nikdy"), std::string::npos);
    // The view section is an object instead of an array, so no group is added for it.
    EXPECT_EQ(dump.find("#cz.tarn.view"), std::string::npos);
    // A help list that yields nothing leaves the standard Help menu.
    EXPECT_NE(dump.find(kHelp), std::string::npos);
}

TEST(MenuBar, AboutTitleAndFormatFallbacks) {
    // An empty title is still a string, so it replaces the default; the number in the next check
    // is not, so the default stays.
    EXPECT_NE(menuBarFor(R"({"about": {"t": ""}})").find(R"("" (info.circle) -> tarnShowAbout)"), std::string::npos);
    EXPECT_NE(menuBarFor(R"({"about": {"t": 3}})").find(R"("O aplikaci Tarn" (info.circle))"), std::string::npos);
    std::string untitled = menuBarFor(R"({"format": {"ch": [{"id": "f", "t": "F"}]}})");
    EXPECT_NE(untitled.find("menu \"Formát\" #cz.tarn.format"), std::string::npos);
    // A format menu with at least one item, even one without a title, takes the place of the text
    // style submenu.
    EXPECT_EQ(untitled.find("Styl textu"), std::string::npos);
    // Here format is an array rather than an object, so it is ignored and the fallback submenu
    // returns.
    EXPECT_NE(menuBarFor(R"({"format": [{"id": "f", "t": "F"}]})").find("Styl textu"), std::string::npos);
}

TEST(MenuModel, NestingDeeperThanTheLimitIsDropped) {
    // Each level holds a command and the next level.
    Json level = Json::array({Json{{"id", "L13"}, {"t", "L13"}}});
    // Builds from the inside out: L13 is the innermost list, and each pass wraps it in a list one
    // level higher, ending with L1 and M1 outermost.
    for (int n = 12; n >= 1; --n)
        level = Json::array({Json{{"id", "L" + std::to_string(n)}, {"t", "L" + std::to_string(n)}},
                             Json{{"t", "M" + std::to_string(n)}, {"ch", level}}});
    std::set<std::string> used;
    auto elements = TarnMenuModel::elements(&level, used);
    auto root = ui::makeMenu("", "", "", 0, elements);
    std::string dump = ui::dumpMenu(*root);
    // Level 9 is the last one kept. M9 is a menu at that level whose only content would be the
    // dropped level 10, so it disappears as an empty menu, while the command L9 beside it stays.
    EXPECT_NE(dump.find("\"L9\""), std::string::npos);
    EXPECT_EQ(dump.find("\"L10\""), std::string::npos);
    EXPECT_EQ(dump.find("\"M9\""), std::string::npos);

    // A model nested far deeper than any stack would take is refused as text;
    // the deepest model that parses is built without trouble.
    auto nested = [](std::size_t levels) {
        // Each level opens an array and an object, so one level gives [{"t":"x","ch":[]}], which
        // is three containers deep counting the innermost array.
        std::string deep;
        for (std::size_t i = 0; i < levels; ++i) deep += R"([{"t":"x","ch":)";
        deep += "[]";
        for (std::size_t i = 0; i < levels; ++i) deep += "}]";
        return deep;
    };
    // 50000 levels mean more than 100000 nested containers, and the parser must answer with a
    // failure instead of a value.
    EXPECT_FALSE(json::parseJson(nested(50000)));
    // Halved because each level uses two containers, with one level less to leave room for the
    // innermost array.
    auto parsed = json::parseJson(nested(json::kMaxJsonDepth / 2 - 1));
    ASSERT_TRUE(parsed);
    // The innermost menu has no children, so it is dropped, which empties the menu around it, and
    // so on up to the top.
    EXPECT_TRUE(TarnMenuModel::elements(&*parsed, used).empty());
}

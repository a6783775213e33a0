/*
 * Pins down the standard main menu, edits made to a menu tree by identifier, and the timing of
 * rebuilds. The first two tests start from a fresh standard menu and compare text: the outline of
 * a tree or the identifiers of a menu's children. The last one drives a menu system through a
 * virtual clock, so a requested rebuild runs only when the test lets pending work run.
 */
#include "ui/menu.h"

#include <gtest/gtest.h>

#include "core/scheduler.h"

using namespace tarn;
using namespace tarn::ui;

TEST(MenuBuilder, StandardMainMenu) {
    auto b = MenuBuilder::standardMainMenu();
    // The comparison is exact, so a change to a standard title, shortcut, action, order or nesting
    // has to be made here as well.
    EXPECT_EQ(dumpMenu(*b.root()), R"(menu "" #tarn.menu.root
  menu "Tarn" #tarn.menu.application
    group #tarn.menu.about
      "O aplikaci Tarn" -> orderFrontStandardAboutPanel:
    group #tarn.menu.preferences
      "Předvolby…" ⌘, -> orderFrontPreferencesPanel:
    group #tarn.menu.quit
      "Ukončit Tarn" ⌘Q -> terminate:
  menu "Soubor" #tarn.menu.file
    group #tarn.menu.close
      "Zavřít okno" ⌘W -> performClose:
  menu "Úpravy" #tarn.menu.edit
    group #tarn.menu.undoRedo
      "Zpět" ⌘Z -> undo:
      "Znovu" ⇧⌘Z -> redo:
    group #tarn.menu.standardEdit
      "Vyjmout" ⌘X -> cut:
      "Kopírovat" ⌘C -> copy:
      "Vložit" ⌘V -> paste:
      "Smazat" -> delete:
      "Vybrat vše" ⌘A -> selectAll:
    menu "Najít" #tarn.menu.find
      "Najít…" ⌘F -> find:
      "Najít další" ⌘G -> findNext:
      "Najít předchozí" ⇧⌘G -> findPrevious:
  menu "Formát" #tarn.menu.format
    menu "Písmo" #tarn.menu.font
      "Tučné" ⌘B -> toggleBoldface:
      "Kurzíva" ⌘I -> toggleItalics:
      "Podtržené" ⌘U -> toggleUnderline:
  menu "Zobrazení" #tarn.menu.view
    group #tarn.menu.toolbar
      "Skrýt panel nástrojů" -> toggleToolbarShown:
    group #tarn.menu.sidebar
      "Zobrazit boční panel" ⌃⌘S -> toggleSidebar:
    group #tarn.menu.fullscreen
      "Celá obrazovka" ⌃⌘F -> toggleFullScreen:
  menu "Okno" #tarn.menu.window
    group #tarn.menu.minimizeAndZoom
      "Minimalizovat" ⌘M -> performMiniaturize:
      "Zvětšit" -> performZoom:
    group #tarn.menu.bringAllToFront
      "Přenést vše do popředí" -> arrangeInFront:
  menu "Nápověda" #tarn.menu.help
    "Nápověda k aplikaci Tarn" ⌘? -> showHelp:
)");
}

TEST(MenuBuilder, EditsByIdentifier) {
    auto b = MenuBuilder::standardMainMenu();
    // An empty inline menu: its identifier alone is enough to find where an edit put it.
    auto mine = [](std::string id) { return makeMenu("", "", std::move(id), MenuOption::DisplayInline, {}); };
    b.removeMenu(MenuIdentifier::Format);
    b.removeMenu(MenuIdentifier::Find); // nested
    b.removeMenu("no.such.menu");
    b.insertSiblingAfter(mine("after.about"), MenuIdentifier::About);
    b.insertSiblingBefore(mine("before.about"), MenuIdentifier::About);
    b.insertChildAtEnd(mine("end.edit"), MenuIdentifier::Edit);
    b.insertChildAtStart(mine("start.edit"), MenuIdentifier::Edit);
    b.replaceChildren(MenuIdentifier::Help, {makeCommand("Jen toto", "", "x:")});
    b.insertSiblingAfter(mine("lost"), "no.such.menu");
    EXPECT_EQ(b.menu(MenuIdentifier::Format), nullptr);
    EXPECT_EQ(b.menu(MenuIdentifier::Find), nullptr);
    EXPECT_EQ(b.menu("lost"), nullptr);
    // Lists the direct children that are menus and skips commands. Each identifier is followed by
    // a space, hence the trailing space in the expected strings.
    auto ids = [](const Menu& m) {
        std::string s;
        for (const auto& c : m.children)
            if (auto* sub = dynamic_cast<const Menu*>(c.get())) s += sub->identifier + " ";
        return s;
    };
    EXPECT_EQ(ids(*b.menu(MenuIdentifier::Application)),
              "before.about tarn.menu.about after.about tarn.menu.preferences tarn.menu.quit ");
    // Find stood last in Edit, so end.edit now directly follows the standard edit group.
    EXPECT_EQ(ids(*b.menu(MenuIdentifier::Edit)), "start.edit tarn.menu.undoRedo tarn.menu.standardEdit end.edit ");
    EXPECT_EQ(dumpMenu(*b.menu(MenuIdentifier::Help)), "menu \"Nápověda\" #tarn.menu.help\n  \"Jen toto\" -> x:\n");
}

TEST(MenuSystem, RebuildRequestsCoalesceOnTheMainQueue) {
    VirtualClock clock;
    ScopedMainQueue use(clock);
    int built = 0;
    MenuSystem menus([&](MenuBuilder& b) {
        ++built;
        b.removeMenu(MenuIdentifier::Format);
    });
    std::vector<std::string> seen;
    // The standard bar has seven top-level menus; the build function removes Format before the
    // listener runs, so it sees 6.
    menus.onRebuilt([&](const MenuPtr& root) { seen.push_back(std::to_string(root->children.size())); });
    menus.setNeedsRebuild();
    menus.setNeedsRebuild();
    EXPECT_EQ(built, 0);
    clock.runPending();
    EXPECT_EQ(built, 1);
    EXPECT_EQ(menus.rebuildRequests(), 2u);
    EXPECT_EQ(seen, std::vector<std::string>{"6"});
    // A finished build must let the next request schedule again, otherwise the count would stay at
    // 1.
    menus.setNeedsRebuild();
    clock.runPending();
    EXPECT_EQ(built, 2);
}

/*
 * Checks by rendered pixels that destructive actions show in red and that the others do not. The
 * menus are filled by fillMenu or built by hand, then popped up, and redIn() counts the red pixels
 * in one action's row of a grabbed image. Events have to be processed between popup and grab, so a
 * running QApplication is needed.
 */
#include "ui/qt_menus.h"

#include <QApplication>
#include <QMenu>

#include <gtest/gtest.h>

namespace tarn::ui {
namespace {

// Pixels of the action's row that are clearly red.
int redIn(QMenu& menu, QAction* action) {
    const QImage img = menu.grab().toImage();
    const QRect row = menu.actionGeometry(action);
    int red = 0;
    for (int y = row.top(); y <= row.bottom(); ++y)
        for (int x = row.left(); x <= row.right(); ++x) {
            const QColor c = img.pixelColor(x, y);
            // Pure white or grey fails the green and blue limits, and dark red fails the first, so
            // blended glyph edges mostly go uncounted.
            if (c.red() > 170 && c.green() < 120 && c.blue() < 120) ++red;
        }
    return red;
}

QAction* actionTitled(QMenu& menu, const char* title) {
    for (QAction* a : menu.actions())
        if (a->text() == QString::fromUtf8(title)) return a;
    // Titles are compared whole, so "Smazat" does not match "Smazat vše".
    return nullptr;
}

// Destructive commands stand out in red, in a menu and in its submenus;
// the others keep the menu's own colours, highlighted or not.
TEST(QtMenus, DestructiveCommandsAreDrawnRed) {
    auto remove = makeCommand("Smazat", "", "remove");
    remove->attributes = MenuAttribute::Destructive;
    auto removeAll = makeCommand("Smazat vše", "", "removeAll");
    removeAll->attributes = MenuAttribute::Destructive;
    auto root = makeMenu("", "", "", 0,
                         {makeCommand("Otevřít", "", "open"), remove,
                          makeMenu("Více", "", "", 0, {makeCommand("Přejmenovat", "", "rename"), removeAll})});
    for (auto& e : {remove, removeAll}) e->handler = [] {};
    QMenu menu;
    fillMenu(menu, *root);
    menu.popup(QPoint(20, 20));
    // popup() returns at once, unlike exec(), so the pending events are handled here before the
    // rows are read.
    QApplication::processEvents();
    EXPECT_EQ(redIn(menu, actionTitled(menu, "Otevřít")), 0);
    EXPECT_GT(redIn(menu, actionTitled(menu, "Smazat")), 20);
    // A style may draw the active row in another text colour, hence a second count.
    menu.setActiveAction(actionTitled(menu, "Smazat"));
    EXPECT_GT(redIn(menu, actionTitled(menu, "Smazat")), 20) << "highlighted";

    QMenu* more = actionTitled(menu, "Více")->menu();
    ASSERT_NE(more, nullptr);
    more->popup(QPoint(200, 20));
    QApplication::processEvents();
    EXPECT_EQ(redIn(*more, actionTitled(*more, "Přejmenovat")), 0);
    EXPECT_GT(redIn(*more, actionTitled(*more, "Smazat vše")), 20);
    more->hide();
    menu.hide();

    // A menu built by hand marks its own actions.
    QMenu byHand;
    QAction* keep = byHand.addAction("Připnout");
    QAction* drop = byHand.addAction("Odejít z chatu");
    markDestructive(*drop);
    drawDestructiveActions(byHand);
    byHand.popup(QPoint(20, 20));
    QApplication::processEvents();
    EXPECT_EQ(redIn(byHand, keep), 0);
    EXPECT_GT(redIn(byHand, drop), 20);
    byHand.hide();
}

} // namespace
} // namespace tarn::ui

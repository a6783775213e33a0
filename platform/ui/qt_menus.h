#pragma once
// The menu tree shown with Qt: menu bars, menus and pop-up menus. Commands
// go to the application's responder chain; their enabled state is asked
// each time a menu opens.
#include <QMenu>
#include <QMenuBar>
#include <QPoint>

#include "ui/menu.h"

namespace tarn::ui {

void fillMenuBar(QMenuBar& bar, const MenuPtr& root);
// Destructive commands are drawn as destructive, in red.
void fillMenu(QMenu& qmenu, const Menu& menu);
// Draws the menu's actions marked destructive in red, as fillMenu does for
// destructive commands; for menus built by hand.
void markDestructive(QAction& action);
void drawDestructiveActions(QMenu& qmenu);
// Shows a menu at a screen position and returns when it closes.
void popUpMenu(const Menu& menu, QWidget* parent, QPoint globalPos);

} // namespace tarn::ui

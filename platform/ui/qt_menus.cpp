/*
 * Builds Qt menus from the shell's Menu trees and runs what is chosen in them. Each QAction
 * carries its Command in its data, which validation reads back to refresh title and enabled state
 * whenever the menu is about to show. Clicks and a pop-up's own key commands both end in perform,
 * which asks the input cover first and then calls the handler or sends the action.
 */
#include "ui/qt_menus.h"

#include <QAction>
#include <QApplication>
#include <QIcon>
#include <QKeyEvent>
#include <QPainter>
#include <QPixmap>
#include <QPointer>
#include <QProxyStyle>
#include <QStyleOptionMenuItem>

#include "ui/application.h"
#include "ui/qt_input_cover.h"
#include "ui/qt_keys.h"
#include "ui/standard_actions.h"
#include "ui/undo_manager.h"

// Lets a QVariant hold the shared pointer, which is how an action carries its Command from
// addElements to validate.
Q_DECLARE_METATYPE(std::shared_ptr<tarn::ui::Command>)

namespace tarn::ui {

namespace {
QString q(const std::string& s) { return QString::fromStdString(s); }

// Titles the platform writes itself: Undo and Redo carry the action's name.
QString currentTitle(const Command& c) {
    // Built from the command's own title each time, so names do not pile up: Undo with the name
    // Typing reads Undo Typing, and an empty name leaves Undo.
    std::string title = c.title;
    Application* app = Application::shared();
    if (app && (c.action == kUndoAction || c.action == kRedoAction)) {
        if (UndoManager* um = app->firstResponderUndoManager()) {
            std::string name = c.action == kUndoAction ? um->undoActionName() : um->redoActionName();
            if (!name.empty()) title += " " + name;
        }
    }
    return q(title);
}

// The responder and the undo name can change between openings, so the answer is worked out anew.
// Separators and submenus carry no Command and are passed over. A command without a handler needs
// a responder that takes its action, and so stays disabled when there is no Application.
void validate(QMenu& qmenu) {
    Application* app = Application::shared();
    for (QAction* a : qmenu.actions()) {
        auto cmd = a->data().value<std::shared_ptr<Command>>();
        if (!cmd) continue;
        bool enabled =
            !(cmd->attributes & MenuAttribute::Disabled) &&
            (cmd->handler || (app && app->targetForActionFromFirstResponder(cmd->action, cmd.get()) != nullptr));
        a->setEnabled(enabled);
        a->setText(currentTitle(*cmd));
    }
}

// A tinted symbol shown as a dot of its colour: there is no symbol set on the desktop.
QIcon swatch(const QColor& color) {
    QPixmap pm(32, 32);
    pm.fill(Qt::transparent);
    QPainter p(&pm);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    // A tint that QColor cannot read gives a grey dot.
    p.setBrush(color.isValid() ? color : QColor(Qt::gray));
    p.drawEllipse(QRectF(4, 4, 24, 24));
    return QIcon(pm);
}

constexpr const char* kDestructiveProperty = "destructive";

// The application's style, with destructive menu items in red: their text,
// and their highlight when the pointer is on them.
class DestructiveMenuStyle final : public QProxyStyle {
public:
    void drawControl(ControlElement element, const QStyleOption* option, QPainter* painter,
                     const QWidget* widget) const override {
        const auto* item = qstyleoption_cast<const QStyleOptionMenuItem*>(option);
        const auto* menu = qobject_cast<const QMenu*>(widget);
        // The style option does not name its action, so it is looked up by the middle of the
        // rectangle being drawn.
        QAction* action = item && menu && element == CE_MenuItem ? menu->actionAt(option->rect.center()) : nullptr;
        if (!action || !action->property(kDestructiveProperty).toBool() || !(option->state & State_Enabled))
            return QProxyStyle::drawControl(element, option, painter, widget);
        // The option is const and the red is for this item alone, so a copy is recoloured.
        QStyleOptionMenuItem red(*item);
        // Lightness runs from 0 to 255; a background in the lower half counts as dark and takes
        // the first red.
        const bool dark = red.palette.color(QPalette::Window).lightness() < 128;
        const QColor colour = dark ? QColor(0xFF, 0x45, 0x3A) : QColor(0xFF, 0x3B, 0x30);
        for (QPalette::ColorRole role : {QPalette::Text, QPalette::WindowText, QPalette::ButtonText})
            red.palette.setColor(role, colour);
        red.palette.setColor(QPalette::Highlight, colour);
        red.palette.setColor(QPalette::HighlightedText, Qt::white);
        QProxyStyle::drawControl(element, &red, painter, widget);
    }
};

// setStyle does not take ownership, so the application is made the parent. The QPointer turns null
// when the style goes with it, and a later call makes a new one.
QStyle* destructiveMenuStyle() {
    // One for the application, gone with it.
    static QPointer<DestructiveMenuStyle> style;
    if (!style) {
        style = new DestructiveMenuStyle();
        style->setParent(qApp);
    }
    return style;
}

// The handler goes before the action, the same precedence validate uses.
void perform(const Command& cmd) {
    if (inputBlocked()) return; // a menu opened before the cover came chooses nothing behind it
    if (cmd.handler) return cmd.handler();
    if (Application* app = Application::shared()) app->sendAction(cmd.action, nullptr, &cmd);
}

// An open pop-up menu has the keyboard: its own key commands close it and act.
class PopUpKeyCommands : public QObject {
public:
    explicit PopUpKeyCommands(const Menu& menu) : commands_(keyCommandsOf(menu)) {}
    // Set by the filter and read by popUpMenu once the menu has closed; null when no key command
    // was pressed.
    std::shared_ptr<KeyCommand> chosen;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        // ShortcutOverride comes before the key press; accepting it makes Qt deliver the key here
        // rather than fire a matching shortcut elsewhere.
        if (event->type() != QEvent::KeyPress && event->type() != QEvent::ShortcutOverride)
            return QObject::eventFilter(watched, event);
        const Key key = keyFromQt(*static_cast<QKeyEvent*>(event));
        for (const auto& kc : commands_) {
            if ((kc->attributes & (MenuAttribute::Disabled | MenuAttribute::Hidden)) || !kc->matches(key)) continue;
            event->accept();
            if (event->type() == QEvent::KeyPress) {
                // Only noted here, as the menu's exec is still running. The loop closes open
                // submenus along with the menu itself.
                chosen = kc;
                while (QWidget* popup = QApplication::activePopupWidget()) popup->close();
            }
            return true;
        }
        return false;
    }

private:
    std::vector<std::shared_ptr<KeyCommand>> commands_;
};

// Adds to what the menu already holds, which lets an inline menu be poured into its parent by
// recursion; clearing is left to fillMenu.
void addElements(QMenu& qmenu, const Menu& menu) {
    for (const auto& e : menu.children) {
        if (auto* sub = dynamic_cast<const Menu*>(e.get())) {
            if (sub->isInline()) {
                // The check on the last action lets neighbouring inline groups share one
                // separator, and keeps one from opening the menu.
                if (!qmenu.isEmpty() && !qmenu.actions().back()->isSeparator()) qmenu.addSeparator();
                if (!sub->title.empty()) qmenu.addSection(q(sub->title));
                addElements(qmenu, *sub);
                if (!qmenu.isEmpty() && !qmenu.actions().back()->isSeparator()) qmenu.addSeparator();
            } else {
                QMenu* child = qmenu.addMenu(q(sub->title));
                fillMenu(*child, *sub);
            }
            continue;
        }
        auto cmd = std::dynamic_pointer_cast<Command>(e);
        if (!cmd || (cmd->attributes & MenuAttribute::Hidden)) continue;
        QAction* a = qmenu.addAction(q(cmd->title));
        // The action shares ownership, so the Command lives at least as long as the menu item.
        a->setData(QVariant::fromValue(cmd));
        if (cmd->attributes & MenuAttribute::Destructive) markDestructive(*a);
        if (!cmd->imageTint.empty()) a->setIcon(swatch(QColor(q(cmd->imageTint))));
        if (auto k = std::dynamic_pointer_cast<KeyCommand>(cmd)) {
            // Shown in the menu; the keys themselves go through the responder chain.
            a->setShortcut(qtShortcut(k->input, k->modifierFlags));
            // Under the default window context Qt would claim the keys before the responder chain
            // saw them.
            a->setShortcutContext(Qt::WidgetShortcut);
        }
        // Every state other than Off is shown with the same tick.
        if (cmd->state != MenuElementState::Off) {
            a->setCheckable(true);
            a->setChecked(true);
        }
        QObject::connect(a, &QAction::triggered, a, [cmd] { perform(*cmd); });
    }
    while (!qmenu.isEmpty() && qmenu.actions().back()->isSeparator()) qmenu.removeAction(qmenu.actions().back());
}
} // namespace

// Sets only a property; the red appears in menus that went through drawDestructiveActions.
void markDestructive(QAction& action) { action.setProperty(kDestructiveProperty, true); }

void drawDestructiveActions(QMenu& qmenu) {
    if (qmenu.style() != destructiveMenuStyle()) qmenu.setStyle(destructiveMenuStyle());
}

// Empties the menu before filling it, and validates at once so that titles and states are right
// even before the first opening. Submenus come through here too and so validate themselves when
// they open.
void fillMenu(QMenu& qmenu, const Menu& menu) {
    qmenu.clear();
    drawDestructiveActions(qmenu);
    addElements(qmenu, menu);
    QObject::connect(&qmenu, &QMenu::aboutToShow, &qmenu, [&qmenu] { validate(qmenu); });
    validate(qmenu);
}

void fillMenuBar(QMenuBar& bar, const MenuPtr& root) {
    // Clearing the bar removes the actions but not the menus behind them. They are deleted later,
    // not at once, since a refill may come from a command chosen in one of them.
    for (QAction* a : bar.actions())
        if (QMenu* m = a->menu()) m->deleteLater();
    bar.clear();
    if (!root) return;
    for (const auto& e : root->children) {
        // Only menus can stand in the bar; other elements at the top level are skipped, and a null
        // root leaves it empty.
        auto* m = dynamic_cast<const Menu*>(e.get());
        if (!m) continue;
        QMenu* qm = bar.addMenu(q(m->title));
        fillMenu(*qm, *m);
    }
}

void popUpMenu(const Menu& menu, QWidget* parent, QPoint globalPos) {
    QMenu qm(parent);
    fillMenu(qm, menu);
    PopUpKeyCommands keys(menu);
    qm.installEventFilter(&keys);
    // An open submenu receives the keys itself, so each needs the filter; they exist only after
    // fillMenu.
    for (QMenu* sub : qm.findChildren<QMenu*>()) sub->installEventFilter(&keys);
    // Blocks until the menu closes. A clicked item has already run by then, while a key command
    // runs on the next line, with no pop-up in front.
    qm.exec(globalPos);
    if (keys.chosen) perform(*keys.chosen);
}

} // namespace tarn::ui

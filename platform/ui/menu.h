#pragma once
// Menu elements (commands, key commands, menus), the menu builder that the
// application delegate edits when the main menu is (re)built, and the main
// menu system. The builder starts from the standard menus of a desktop
// application.
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/json_box.h"
#include "core/json_fwd.h"
#include "core/weak_ptr.h"
#include "ui/key_input.h"
#include "ui/responder.h"

namespace tarn::ui {

namespace MenuAttribute {
inline constexpr int Disabled = 1;
inline constexpr int Destructive = 2;
inline constexpr int Hidden = 4;
} // namespace MenuAttribute

enum class MenuElementState { Off = 0, On = 1, Mixed = 2 };

class MenuElement {
public:
    virtual ~MenuElement() = default;
    std::string title;
    std::string image;     // symbol name; empty for none
    std::string imageTint; // "#RRGGBB": the symbol drawn in its own colour, not as a template
    std::string subtitle;
};
using MenuElementPtr = std::shared_ptr<MenuElement>;

class Command : public MenuElement {
public:
    Action action;
    // When set, choosing the command runs this instead of sending the action.
    std::function<void()> handler;
    JsonBox propertyList; // null: none
    int attributes = 0;
    MenuElementState state = MenuElementState::Off;
    std::string discoverabilityTitle;
};

class KeyCommand : public Command {
public:
    std::string input;
    KeyModifierFlags modifierFlags = 0;
    bool wantsPriorityOverSystemBehavior = false;

    // Whether a pressed key is this command's shortcut.
    bool matches(const Key& key) const;
};

namespace MenuOption {
inline constexpr int DisplayInline = 1;
} // namespace MenuOption

class Menu : public MenuElement {
public:
    std::string identifier; // empty for none
    int options = 0;
    std::vector<MenuElementPtr> children;
    bool isInline() const { return options & MenuOption::DisplayInline; }
};
using MenuPtr = std::shared_ptr<Menu>;

std::shared_ptr<Command> makeCommand(std::string title, std::string image, Action action);
std::shared_ptr<Command> makeCommand(std::string title, std::string image, Action action, Json propertyList);
std::shared_ptr<KeyCommand> makeKeyCommand(std::string title, std::string image, Action action, std::string input,
                                           KeyModifierFlags flags);
std::shared_ptr<KeyCommand> makeKeyCommand(std::string title, std::string image, Action action, std::string input,
                                           KeyModifierFlags flags, Json propertyList);
MenuPtr makeMenu(std::string title, std::string image, std::string identifier, int options,
                 std::vector<MenuElementPtr> children);

// Identifiers of the standard menus.
namespace MenuIdentifier {
inline constexpr std::string_view Root = "tarn.menu.root";
inline constexpr std::string_view Application = "tarn.menu.application";
inline constexpr std::string_view About = "tarn.menu.about";
inline constexpr std::string_view Preferences = "tarn.menu.preferences";
inline constexpr std::string_view Quit = "tarn.menu.quit";
inline constexpr std::string_view File = "tarn.menu.file";
inline constexpr std::string_view Close = "tarn.menu.close";
inline constexpr std::string_view Edit = "tarn.menu.edit";
inline constexpr std::string_view UndoRedo = "tarn.menu.undoRedo";
inline constexpr std::string_view StandardEdit = "tarn.menu.standardEdit";
inline constexpr std::string_view Find = "tarn.menu.find";
inline constexpr std::string_view Format = "tarn.menu.format";
inline constexpr std::string_view Font = "tarn.menu.font";
inline constexpr std::string_view View = "tarn.menu.view";
inline constexpr std::string_view Toolbar = "tarn.menu.toolbar";
inline constexpr std::string_view Sidebar = "tarn.menu.sidebar";
inline constexpr std::string_view Fullscreen = "tarn.menu.fullscreen";
inline constexpr std::string_view Window = "tarn.menu.window";
inline constexpr std::string_view MinimizeAndZoom = "tarn.menu.minimizeAndZoom";
inline constexpr std::string_view BringAllToFront = "tarn.menu.bringAllToFront";
inline constexpr std::string_view Help = "tarn.menu.help";
} // namespace MenuIdentifier

enum class MenuSystemKind { Main, Context };

class MenuBuilder {
public:
    MenuBuilder(MenuSystemKind system, MenuPtr root);
    // The standard main menu: application, File, Edit (with Find), Format,
    // View (toolbar, sidebar, full screen), Window and Help.
    static MenuBuilder standardMainMenu();

    MenuSystemKind system() const { return system_; }
    const MenuPtr& root() const { return root_; }
    Menu* menu(std::string_view identifier) const;

    // Each edit names the menu it acts on; an unknown identifier changes nothing.
    void removeMenu(std::string_view identifier);
    void replaceChildren(std::string_view ofMenu, std::vector<MenuElementPtr> children);
    void insertSiblingAfter(MenuPtr menu, std::string_view afterMenu);
    void insertSiblingBefore(MenuPtr menu, std::string_view beforeMenu);
    void insertChildAtStart(MenuPtr menu, std::string_view ofMenu);
    void insertChildAtEnd(MenuPtr menu, std::string_view ofMenu);

private:
    MenuSystemKind system_;
    MenuPtr root_;
};

// Every key command of a menu tree, in menu order.
std::vector<std::shared_ptr<KeyCommand>> keyCommandsOf(const Menu& menu);

// A plain-text outline of a menu tree, one element a line, for tests and logs.
std::string dumpMenu(const Menu& menu);

// The menu bar: built at start-up and whenever someone asks for a rebuild.
class MenuSystem {
public:
    using Build = std::function<void(MenuBuilder&)>;
    explicit MenuSystem(Build build) : build_(std::move(build)) {}

    // Marks the menu as out of date; the rebuild happens on the main queue,
    // once for any number of requests made before it runs.
    void setNeedsRebuild();
    std::size_t rebuildRequests() const { return rebuildRequests_; }
    // Builds now.
    void rebuild();
    std::size_t builds() const { return builds_; }

    const MenuPtr& root() const { return root_; }
    // Called after every build (the Qt menu bars follow it).
    void onRebuilt(std::function<void(const MenuPtr&)> fn) { listeners_.push_back(std::move(fn)); }

private:
    Build build_;
    MenuPtr root_;
    bool scheduled_ = false;
    std::size_t rebuildRequests_ = 0;
    std::size_t builds_ = 0;
    std::vector<std::function<void(const MenuPtr&)>> listeners_;
    WeakPtrFactory<MenuSystem> weakFactory_{this};
};

} // namespace tarn::ui

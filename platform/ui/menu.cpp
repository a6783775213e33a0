/*
 * Builds the main menu as a tree of shared elements, lets callers edit it by menu identifier, and
 * matches key presses against its commands. MenuSystem::rebuild starts from the standard menu,
 * hands the builder to the build callback, stores the resulting root and then tells the listeners.
 * Requests made through setNeedsRebuild are merged into one rebuild on the main queue. The tree
 * can also be flattened into its key commands or written out as indented text.
 */
#include "ui/menu.h"

#include <algorithm>
#include <cctype>

#include "core/json_fields.h"
#include "core/scheduler.h"
#include "ui/standard_actions.h"

namespace tarn::ui {

namespace {
// The size test comes first, so empty or multi-byte text never reaches s[0] as a letter. The cast
// is needed because the character functions are undefined for negative char values.
bool isAsciiLetter(std::string_view s) { return s.size() == 1 && std::isalpha(static_cast<unsigned char>(s[0])); }
char lower(char c) { return static_cast<char>(std::tolower(static_cast<unsigned char>(c))); }
} // namespace

// Compares the key's input string and the four shortcut modifiers; Caps Lock and the keypad flag
// are masked out on both sides. Letters, symbols and special keys treat Shift differently. For
// input "n" with Command, Command+N matches and Command+Shift+N does not, because the pressed
// flags must equal the wanted ones exactly.
bool KeyCommand::matches(const Key& key) const {
    const KeyModifierFlags pressed = key.modifierFlags & KeyModifier::ShortcutMask;
    KeyModifierFlags wanted = modifierFlags & KeyModifier::ShortcutMask;
    const std::string typed = keyCommandInput(key);
    if (isAsciiLetter(input)) {
        // Letters match whatever case the key typed; an upper-case input means Shift.
        if (!isAsciiLetter(typed) || lower(typed[0]) != lower(input[0])) return false;
        // Uses OR, so an upper-case input whose flags already name Shift is not changed by it.
        if (std::isupper(static_cast<unsigned char>(input[0]))) wanted |= KeyModifier::Shift;
        return pressed == wanted;
    }
    if (typed != input) return false;
    // A symbol that needs Shift to type ("?") matches with or without Shift named.
    bool special = input.size() != 1 || !std::isprint(static_cast<unsigned char>(input[0]));
    if (special) return pressed == wanted;
    // This covers every single printable ASCII character that is not a letter, digits and the
    // space included: a command on "," with Command also accepts Command+Shift when the key still
    // reports ",".
    return pressed == wanted || pressed == (wanted | KeyModifier::Shift);
}

// The nullptr becomes a JSON null property list, which dump() leaves out.
std::shared_ptr<Command> makeCommand(std::string title, std::string image, Action action) {
    return makeCommand(std::move(title), std::move(image), std::move(action), nullptr);
}

std::shared_ptr<Command> makeCommand(std::string title, std::string image, Action action, Json propertyList) {
    auto c = std::make_shared<Command>();
    c->title = std::move(title);
    c->image = std::move(image);
    c->action = std::move(action);
    c->propertyList = std::move(propertyList);
    return c;
}

std::shared_ptr<KeyCommand> makeKeyCommand(std::string title, std::string image, Action action, std::string input,
                                           KeyModifierFlags flags) {
    return makeKeyCommand(std::move(title), std::move(image), std::move(action), std::move(input), flags, nullptr);
}

std::shared_ptr<KeyCommand> makeKeyCommand(std::string title, std::string image, Action action, std::string input,
                                           KeyModifierFlags flags, Json propertyList) {
    auto c = std::make_shared<KeyCommand>();
    c->title = std::move(title);
    c->image = std::move(image);
    c->action = std::move(action);
    c->input = std::move(input);
    c->modifierFlags = flags;
    c->propertyList = std::move(propertyList);
    return c;
}

// The identifier may be empty, but then the builder cannot address the menu: its lookups and edits
// refuse an empty identifier.
MenuPtr makeMenu(std::string title, std::string image, std::string identifier, int options,
                 std::vector<MenuElementPtr> children) {
    auto m = std::make_shared<Menu>();
    m->title = std::move(title);
    m->image = std::move(image);
    m->identifier = std::move(identifier);
    m->options = options;
    m->children = std::move(children);
    return m;
}

// ---- builder

MenuBuilder::MenuBuilder(MenuSystemKind system, MenuPtr root) : system_(system), root_(std::move(root)) {}

// Makes a new tree on every call, so edits to one builder's menu do not carry over into the next
// build. The identifiers on the menus and inline groups are the handles that menu(), removeMenu()
// and the insert methods look for; a group without one could not be targeted.
MenuBuilder MenuBuilder::standardMainMenu() {
    // Inside this function these constants hide the types of the same name, so Command here means
    // the modifier flag.
    constexpr KeyModifierFlags Command = KeyModifier::Command, Shift = KeyModifier::Shift,
                               Control = KeyModifier::Control;
    auto id = [](std::string_view s) { return std::string(s); };
    // An inline group has no title; dump() shows it as "group" with its identifier.
    auto group = [&](std::string_view ident, std::vector<MenuElementPtr> ch) {
        return makeMenu("", "", id(ident), MenuOption::DisplayInline, std::move(ch));
    };
    auto key = [](std::string title, Action action, std::string input, KeyModifierFlags f) -> MenuElementPtr {
        return makeKeyCommand(std::move(title), "", std::move(action), std::move(input), f);
    };
    auto cmd = [](std::string title, Action action) -> MenuElementPtr {
        return makeCommand(std::move(title), "", std::move(action));
    };

    auto application =
        makeMenu("Tarn", "", id(MenuIdentifier::Application), 0,
                 {group(MenuIdentifier::About, {cmd("O aplikaci Tarn", kAboutPanelAction)}),
                  group(MenuIdentifier::Preferences, {key("Předvolby…", kPreferencesPanelAction, ",", Command)}),
                  group(MenuIdentifier::Quit, {key("Ukončit Tarn", kTerminateAction, "q", Command)})});
    auto file = makeMenu("Soubor", "", id(MenuIdentifier::File), 0,
                         {group(MenuIdentifier::Close, {key("Zavřít okno", kPerformCloseAction, "w", Command)})});
    // Undo and redo share "z", and find next and previous share "g". Only Shift separates them,
    // which works because letters are matched with exact modifiers.
    auto edit =
        makeMenu("Úpravy", "", id(MenuIdentifier::Edit), 0,
                 {group(MenuIdentifier::UndoRedo,
                        {key("Zpět", kUndoAction, "z", Command), key("Znovu", kRedoAction, "z", Command | Shift)}),
                  group(MenuIdentifier::StandardEdit,
                        {key("Vyjmout", kCutAction, "x", Command), key("Kopírovat", kCopyAction, "c", Command),
                         key("Vložit", kPasteAction, "v", Command), cmd("Smazat", kDeleteAction),
                         key("Vybrat vše", kSelectAllAction, "a", Command)}),
                  makeMenu("Najít", "", id(MenuIdentifier::Find), 0,
                           {key("Najít…", kFindAction, "f", Command), key("Najít další", kFindNextAction, "g", Command),
                            key("Najít předchozí", kFindPreviousAction, "g", Command | Shift)})});
    auto format = makeMenu("Formát", "", id(MenuIdentifier::Format), 0,
                           {makeMenu("Písmo", "", id(MenuIdentifier::Font), 0,
                                     {key("Tučné", kToggleBoldfaceAction, "b", Command),
                                      key("Kurzíva", kToggleItalicsAction, "i", Command),
                                      key("Podtržené", kToggleUnderlineAction, "u", Command)})});
    // Full screen uses "f" with Control and Command, so it does not collide with the find command,
    // which uses "f" with Command alone.
    auto view = makeMenu(
        "Zobrazení", "", id(MenuIdentifier::View), 0,
        {group(MenuIdentifier::Toolbar, {cmd("Skrýt panel nástrojů", kToggleToolbarShownAction)}),
         group(MenuIdentifier::Sidebar, {key("Zobrazit boční panel", kToggleSidebarAction, "s", Control | Command)}),
         group(MenuIdentifier::Fullscreen, {key("Celá obrazovka", kToggleFullScreenAction, "f", Control | Command)})});
    auto window =
        makeMenu("Okno", "", id(MenuIdentifier::Window), 0,
                 {group(MenuIdentifier::MinimizeAndZoom, {key("Minimalizovat", kPerformMiniaturizeAction, "m", Command),
                                                          cmd("Zvětšit", kPerformZoomAction)}),
                  group(MenuIdentifier::BringAllToFront, {cmd("Přenést vše do popředí", kArrangeInFrontAction)})});
    auto help = makeMenu("Nápověda", "", id(MenuIdentifier::Help), 0,
                         {key("Nápověda k aplikaci Tarn", kShowHelpAction, "?", Command)});
    // The order of this list is the order of the top-level menus. Edits that name a position count
    // from it: application is 0, edit is 2, help is 6.
    auto root = makeMenu("", "", id(MenuIdentifier::Root), 0, {application, file, edit, format, view, window, help});
    return MenuBuilder(MenuSystemKind::Main, std::move(root));
}

namespace {
// Where a search found a menu. The pointers do not own anything, and the index holds only until
// the parent's children change, so use a result for one edit and search again for the next.
struct Found {
    Menu* parent = nullptr;
    std::size_t index = 0;
    Menu* menu = nullptr;
};

// Searches depth first in menu order and stops at the first match, so with duplicate identifiers
// the earlier menu wins. It looks only below `in`, never at `in` itself, and leaves `out`
// untouched when nothing is found.
bool find(Menu& in, std::string_view identifier, Found& out) {
    for (std::size_t i = 0; i < in.children.size(); ++i) {
        auto* m = dynamic_cast<Menu*>(in.children[i].get());
        // Elements that are not menus have no children to search.
        if (!m) continue;
        if (m->identifier == identifier) {
            out = Found{&in, i, m};
            return true;
        }
        if (find(*m, identifier, out)) return true;
    }
    return false;
}
} // namespace

// The result points into the tree and stays owned by it; removing that menu can leave the pointer
// dangling. An empty identifier is refused because several menus may have none, and the first of
// them would match by accident.
Menu* MenuBuilder::menu(std::string_view identifier) const {
    if (identifier.empty()) return nullptr;
    // The root is tested here because find() starts with its children.
    if (root_->identifier == identifier) return root_.get();
    Found f;
    return find(*root_, identifier, f) ? f.menu : nullptr;
}

// The root cannot be removed: find() does not report it, so the call does nothing, just as for an
// unknown identifier. Erasing drops the tree's reference, and the menu lives on if someone else
// holds one.
void MenuBuilder::removeMenu(std::string_view identifier) {
    Found f;
    if (identifier.empty() || !find(*root_, identifier, f)) return;
    f.parent->children.erase(f.parent->children.begin() + static_cast<std::ptrdiff_t>(f.index));
}

// The old children are dropped, not merged. Since menu() also finds the root, this can replace the
// whole menu bar.
void MenuBuilder::replaceChildren(std::string_view ofMenu, std::vector<MenuElementPtr> children) {
    if (Menu* m = menu(ofMenu)) m->children = std::move(children);
}

// Inserting after edit (index 2 in the standard menu) puts the new menu at 3 and moves format to
// 4. An unknown neighbour, or the root, which has no parent, leaves the tree unchanged.
// Identifiers already in use are not rejected.
void MenuBuilder::insertSiblingAfter(MenuPtr m, std::string_view afterMenu) {
    Found f;
    if (!m || afterMenu.empty() || !find(*root_, afterMenu, f)) return;
    f.parent->children.insert(f.parent->children.begin() + static_cast<std::ptrdiff_t>(f.index) + 1, std::move(m));
}

void MenuBuilder::insertSiblingBefore(MenuPtr m, std::string_view beforeMenu) {
    Found f;
    if (!m || beforeMenu.empty() || !find(*root_, beforeMenu, f)) return;
    // The new menu takes the neighbour's own index: before window (5) it becomes 5 and window
    // moves to 6.
    f.parent->children.insert(f.parent->children.begin() + static_cast<std::ptrdiff_t>(f.index), std::move(m));
}

// The target is looked up with menu(), so unlike the sibling inserts this accepts the root and can
// add a first top-level menu.
void MenuBuilder::insertChildAtStart(MenuPtr m, std::string_view ofMenu) {
    Menu* parent = menu(ofMenu);
    if (!m || !parent) return;
    parent->children.insert(parent->children.begin(), std::move(m));
}

void MenuBuilder::insertChildAtEnd(MenuPtr m, std::string_view ofMenu) {
    Menu* parent = menu(ofMenu);
    if (!m || !parent) return;
    parent->children.push_back(std::move(m));
}

// ---- key commands and dump

namespace {
// Gathers commands in menu order, going into a submenu where it stands among its siblings.
// Attributes are not consulted, so disabled and hidden key commands are included. The shared
// pointers keep the commands alive after the menu is replaced.
void collect(const Menu& m, std::vector<std::shared_ptr<KeyCommand>>& out) {
    for (const auto& e : m.children) {
        if (auto k = std::dynamic_pointer_cast<KeyCommand>(e))
            out.push_back(std::move(k));
        else if (auto* sub = dynamic_cast<const Menu*>(e.get()))
            collect(*sub, out);
    }
}

// Writing the text as a JSON string escapes quotes and line breaks, so a title cannot break the
// one-line-per-element layout.
std::string quoted(const std::string& s) { return json::dumpJson(Json(s)); }

// Writes one line per element, indented by two spaces per level, with children after their menu. A
// command line reads: title, image, shortcut, "->" with its action, property list, then attributes
// and state.
void dump(const MenuElement& e, int depth, std::string& out) {
    out.append(static_cast<std::size_t>(depth) * 2, ' ');
    if (const auto* m = dynamic_cast<const Menu*>(&e)) {
        if (m->isInline()) {
            out += "group";
            if (!m->title.empty()) out.append(" ").append(quoted(m->title));
        } else {
            out.append("menu ").append(quoted(m->title));
        }
        if (!m->image.empty()) out.append(" (").append(m->image).append(")");
        if (!m->identifier.empty()) out.append(" #").append(m->identifier);
        out += "\n";
        for (const auto& c : m->children) dump(*c, depth + 1, out);
        return;
    }
    out += quoted(e.title);
    if (!e.image.empty()) out.append(" (").append(e.image).append(")");
    if (const auto* k = dynamic_cast<const KeyCommand*>(&e))
        out.append(" ").append(describeShortcut(k->input, k->modifierFlags));
    // A separate test rather than an else, so an element that is both a key command and a command
    // gets its shortcut and its action.
    if (const auto* c = dynamic_cast<const Command*>(&e)) {
        // When a handler is set, the dump shows "(handler)" in place of the action name.
        out.append(" -> ").append(c->handler ? std::string("(handler)") : c->action);
        if (!c->propertyList->is_null()) out.append(" ").append(json::dumpJson(c->propertyList));
        if (c->attributes & MenuAttribute::Disabled) out += " disabled";
        if (c->attributes & MenuAttribute::Destructive) out += " destructive";
        if (c->attributes & MenuAttribute::Hidden) out += " hidden";
        if (c->state == MenuElementState::On) out += " on";
        if (c->state == MenuElementState::Mixed) out += " mixed";
    }
    out += "\n";
}
} // namespace

std::vector<std::shared_ptr<KeyCommand>> keyCommandsOf(const Menu& menu) {
    std::vector<std::shared_ptr<KeyCommand>> out;
    collect(menu, out);
    return out;
}

std::string dumpMenu(const Menu& menu) {
    std::string out;
    dump(menu, 0, out);
    return out;
}

// ---- menu system

void MenuSystem::setNeedsRebuild() {
    // Counts every request, while builds_ counts the rebuilds that ran. Three requests before the
    // main queue gets its turn add 3 here and lead to one rebuild.
    ++rebuildRequests_;
    if (scheduled_) return;
    scheduled_ = true;
    // The task holds only a weak pointer, because this object may be gone by the time the task
    // runs.
    onMain([weak = weakFactory_.getWeakPtr()] {
        MenuSystem* self = weak.get();
        if (!self) return;
        // Cleared before the rebuild, so a request made by the build callback or a listener
        // schedules another pass. Cleared afterwards, that request would be swallowed by the early
        // return above.
        self->scheduled_ = false;
        self->rebuild();
    });
}

// Runs at once and leaves scheduled_ alone, so a pending task still rebuilds later. Without a
// build callback the standard menu is used as it is.
void MenuSystem::rebuild() {
    MenuBuilder builder = MenuBuilder::standardMainMenu();
    if (build_) build_(builder);
    root_ = builder.root();
    ++builds_;
    // Loops over a copy, since a listener that changes listeners_ during the call would invalidate
    // the iteration. A listener added meanwhile is first called at the next rebuild. root_ is
    // already the new menu when they run.
    for (auto& l : std::vector<std::function<void(const MenuPtr&)>>(listeners_)) l(root_);
}

} // namespace tarn::ui

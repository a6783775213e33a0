/*
 * Reads the stored menu model and turns its item lists into menu elements. elements() starts the
 * recursive build() at depth 0, and build() calls back for key inputs and shortcut keys. One set
 * of used shortcuts runs through all levels of the recursion, so item order decides which command
 * gets a contested shortcut. A caller that passes the same set for several lists extends that rule
 * over all of them.
 */
#include "shell/menu_model.h"

#include "core/user_defaults.h"

namespace tarn::shell {

namespace {
bool isTrue(const Json& item, const char* key) {
    auto it = item.find(key);
    return it != item.end() && it->is_boolean() && it->get<bool>();
}
std::string text(const Json& item, const char* key) {
    auto it = item.find(key);
    return it != item.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// Lists at depth 0 to kMaxMenuDepth are read. With the limit at 8, a submenu found in a depth 8
// list gets no children and is dropped like any other empty menu.
std::vector<ui::MenuElementPtr> build(const Json* items, std::set<std::string>& used, int depth) {
    std::vector<ui::MenuElementPtr> out;
    if (!items || !items->is_array()) return out;
    // The whole list is checked before anything is built, so a rejected list uses up no shortcuts.
    for (const auto& item : *items)
        if (!item.is_object()) return out;
    for (const auto& item : *items) {
        std::string title = text(item, "t");
        std::string image = text(item, "sf");
        // The mere presence of "ch" makes an item a submenu. If its value yields no elements the
        // item vanishes, even when it also has an id.
        if (auto ch = item.find("ch"); ch != item.end()) {
            // Children first, so they take key equivalents before the items after their parent.
            auto children =
                depth + 1 <= kMaxMenuDepth ? build(&*ch, used, depth + 1) : std::vector<ui::MenuElementPtr>{};
            if (children.empty()) continue;
            if (isTrue(item, "i"))
                out.push_back(ui::makeMenu(title, "", "", ui::MenuOption::DisplayInline, std::move(children)));
            else
                out.push_back(ui::makeMenu(title, image, "", 0, std::move(children)));
            continue;
        }
        auto id = item.find("id");
        if (id == item.end() || !id->is_string() || title.empty()) continue;
        int attributes = (isTrue(item, "d") ? ui::MenuAttribute::Disabled : 0) |
                         (isTrue(item, "x") ? ui::MenuAttribute::Destructive : 0);
        auto state = isTrue(item, "c") ? ui::MenuElementState::On : ui::MenuElementState::Off;
        std::shared_ptr<ui::Command> command;
        std::string k = text(item, "k");
        if (!k.empty()) {
            auto m = item.find("m");
            ui::KeyModifierFlags flags = m != item.end() ? ui::menuKeyModifiers(*m) : 0;
            // The modifiers are part of the key, so "n" with flags 0 and "n" with 1048576 do not
            // collide. insert() reports false for a taken key, and the plain command below is
            // built instead.
            std::string key = TarnMenuModel::shortcutKey(k, flags);
            if (used.insert(key).second)
                command = ui::makeKeyCommand(title, image, kMenuActionSelector, TarnMenuModel::keyInput(k), flags, *id);
        }
        if (!command) command = ui::makeCommand(title, image, kMenuActionSelector, *id);
        command->attributes = attributes;
        command->state = state;
        out.push_back(std::move(command));
    }
    return out;
}
} // namespace

Json TarnMenuModel::load() {
    auto stored = UserDefaults::standard().string(kMenuModelKey);
    if (!stored) return Json::object();
    auto parsed = json::parseJson(*stored);
    if (!parsed || !parsed->is_object()) return Json::object();
    return std::move(*parsed);
}

std::vector<ui::MenuElementPtr> TarnMenuModel::elements(const Json* items, std::set<std::string>& usedShortcuts) {
    return build(items, usedShortcuts, 0);
}

std::string TarnMenuModel::keyInput(const std::string& token) {
    if (token == "esc") return std::string(ui::KeyInput::Escape);
    if (token == "up") return std::string(ui::KeyInput::UpArrow);
    if (token == "down") return std::string(ui::KeyInput::DownArrow);
    if (token == "left") return std::string(ui::KeyInput::LeftArrow);
    if (token == "right") return std::string(ui::KeyInput::RightArrow);
    if (token == "delete") return "\b";
    if (token == "return") return "\r";
    return token;
}

std::string TarnMenuModel::shortcutKey(const std::string& token, ui::KeyModifierFlags flags) {
    return token + "|" + std::to_string(flags);
}

} // namespace tarn::shell

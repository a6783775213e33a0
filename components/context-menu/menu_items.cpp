/*
 * Turns JavaScript item objects into menu elements and leads a fired key command back to the view
 * that built it. menuElements and menuElement call each other, so submenus nest as deep as the
 * data does. A plain action holds the select callback itself, while a key command holds only data,
 * which menuKeyCommandId later reads and matches by token. The same token must therefore go to
 * menuElements and observeMenuKeyCommands, or the chosen id is dropped.
 */
#include "context-menu/menu_items.h"

#include <QUuid>

#include "core/json_fields.h"
#include "shell/app_delegate.h"
#include "ui/application.h"

namespace tarn::components {
namespace {

// A missing key and a value of the wrong type both give null: "title": 5 reads as no title. The
// result points into `item`, so it must not outlive it.
const Json* menuItemField(const Json& item, const char* key, bool (Json::*is)() const noexcept) {
    auto it = item.find(key);
    if (it == item.end() || !((*it).*is)()) return nullptr;
    return &*it;
}

std::string menuItemText(const Json& item, const char* key) {
    const Json* v = menuItemField(item, key, &Json::is_string);
    return v ? v->get<std::string>() : std::string();
}

} // namespace

ui::MenuElementPtr menuElement(const Json& item, const std::string& keyToken, const MenuSelect& onSelect) {
    if (!item.is_object()) return nullptr;
    const std::string title = menuItemText(item, "title");
    const std::string image = menuItemText(item, "sf");
    // Children are looked at before the id: an item with both becomes a submenu and its id is not
    // used.
    if (const Json* children = menuItemField(item, "children", &Json::is_array)) {
        const Json* inl = menuItemField(item, "inline", &Json::is_boolean);
        const int options = inl && inl->get<bool>() ? ui::MenuOption::DisplayInline : 0;
        return ui::makeMenu(title, image, "", options, menuElements(*children, keyToken, onSelect));
    }
    const Json* id = menuItemField(item, "id", &Json::is_string);
    if (!id) return nullptr;
    const std::string itemId = id->get<std::string>();
    const Json* destructiveField = menuItemField(item, "destructive", &Json::is_boolean);
    const bool destructive = destructiveField && destructiveField->get<bool>();
    const Json* subtitle = menuItemField(item, "subtitle", &Json::is_string);
    const Json* keyInput = menuItemField(item, "keyInput", &Json::is_string);
    // A key command needs a token, a key text, a platform that offers key commands and a key that
    // menuKeyInput knows. When one is lacking, control falls through to the plain action, so the
    // item can still be chosen without its shortcut.
    if (!keyToken.empty() && keyInput && ui::menuKeyCommandsAvailable()) {
        if (auto input = ui::menuKeyInput(keyInput->get<std::string>())) {
            auto mods = item.find("keyModifiers");
            const ui::KeyModifierFlags flags = mods != item.end() ? ui::menuKeyModifiers(*mods) : 0;
            auto command = ui::makeKeyCommand(title, image, ui::kMenuKeyCommandAction, *input, flags,
                                              Json{{"t", keyToken}, {"id", itemId}});
            if (destructive) command->attributes = ui::MenuAttribute::Destructive;
            if (subtitle) command->subtitle = subtitle->get<std::string>();
            return command;
        }
    }
    auto action = ui::makeCommand(title, image, ui::Action{});
    // Captured by value, because the handler runs long after this call's references have ended.
    action->handler = [onSelect, itemId] {
        if (onSelect) onSelect(itemId);
    };
    if (subtitle) action->subtitle = subtitle->get<std::string>();
    if (destructive) action->attributes = ui::MenuAttribute::Destructive;
    return action;
}

std::vector<ui::MenuElementPtr> menuElements(const Json& items, const std::string& keyToken,
                                             const MenuSelect& onSelect) {
    std::vector<ui::MenuElementPtr> out;
    if (!items.is_array()) return out;
    for (const auto& item : items)
        if (auto e = menuElement(item, keyToken, onSelect)) out.push_back(std::move(e));
    return out;
}

std::optional<std::string> menuKeyCommandId(const std::any& propertyList, const std::string& keyToken) {
    const Json* list = std::any_cast<Json>(&propertyList);
    if (!list || !list->is_object()) return std::nullopt;
    // One value that is not text rejects the whole list, so the get<std::string>() calls below
    // cannot throw: {"t": "A", "id": "x", "n": 1} gives none.
    for (const auto& [k, v] : list->items())
        if (!v.is_string()) return std::nullopt;
    auto t = list->find("t");
    auto id = list->find("id");
    if (t == list->end() || id == list->end() || t->get<std::string>() != keyToken) return std::nullopt;
    return id->get<std::string>();
}

std::string newMenuKeyToken() { return QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper().toStdString(); }

ObserverToken observeMenuKeyCommands(std::string keyToken, MenuSelect onSelect) {
    return NotificationCenter::defaultCenter().addObserver(
        shell::kMenuKeyCommandNotification, Delivery::MainQueue,
        [keyToken = std::move(keyToken), onSelect = std::move(onSelect)](const Notification& n) {
            // Every observer hears every announced command; the token test inside menuKeyCommandId
            // drops those of other views.
            if (auto id = menuKeyCommandId(n.object, keyToken); id && onSelect) onSelect(*id);
        });
}

} // namespace tarn::components

#pragma once
// Menus from JavaScript's menu item objects: submenus, key commands and
// actions. A key command carries {"t": the building view's key token, "id"}
// so that only that view reports it when it fires.
#include <any>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "core/json_fwd.h"
#include "core/notification_center.h"
#include "ui/menu.h"

namespace tarn::components {

using MenuSelect = std::function<void(const std::string& id)>;

// One element of an item, or none (no "children" array and no text "id").
ui::MenuElementPtr menuElement(const Json& item, const std::string& keyToken, const MenuSelect& onSelect);
// The elements of `items` in order, without the items that give none.
std::vector<ui::MenuElementPtr> menuElements(const Json& items, const std::string& keyToken,
                                             const MenuSelect& onSelect);

// The id of a key command's property list when it names `keyToken`; none otherwise.
std::optional<std::string> menuKeyCommandId(const std::any& propertyList, const std::string& keyToken);

// A new key token, so that a view's key commands are told from every other view's.
std::string newMenuKeyToken();
// Reports, on the main queue, the id of each key command carrying `keyToken`
// that the shell announces, for as long as the answer is kept.
[[nodiscard]] ObserverToken observeMenuKeyCommands(std::string keyToken, MenuSelect onSelect);

} // namespace tarn::components

#pragma once
// The menu model that the JavaScript layer stores as JSON under
// "cz.tarn.menuModel", and the menu elements built from its item lists.
#include <set>
#include <string>
#include <vector>

#include "core/json_fields.h"
#include "ui/menu.h"

namespace tarn::shell {

inline constexpr const char* kMenuModelKey = "cz.tarn.menuModel";
inline constexpr const char* kMenuActionSelector = "tarnMenuAction:";

// Submenus nested deeper than this are dropped (the model is outside input).
inline constexpr int kMaxMenuDepth = 8;

struct TarnMenuModel {
    // The stored model's top-level object; an empty object when there is no
    // stored text, it is not JSON, or its top level is not an object.
    static Json load();

    // Elements of an item list; anything but an array of objects gives none.
    // `usedShortcuts` holds the key equivalents given out so far in this build
    // ("n|1048576", "esc|0"); a command whose key equivalent is taken is
    // built without one.
    static std::vector<ui::MenuElementPtr> elements(const Json* items, std::set<std::string>& usedShortcuts);

    // The key input of a "k" token: "esc", "up", "down", "left", "right",
    // "delete" (backspace), "return"; any other text as it is.
    static std::string keyInput(const std::string& token);
    static std::string shortcutKey(const std::string& token, ui::KeyModifierFlags flags);
};

} // namespace tarn::shell

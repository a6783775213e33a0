#pragma once
// What a view controller shows in the navigation bar of the navigation
// controller above it: the title's menu, the document's properties and the
// style of the bar's items. Views of the screens dress their controller's
// item and take their changes back when they leave.
#include <any>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "ui/menu.h"

namespace tarn::ui {

enum class NavigationItemStyle { Navigator, Browser, Editor };

struct DocumentProperties {
    std::string title;
    std::any icon; // the window system's picture (a QImage on Qt); empty for none
};

struct NavigationItem {
    // Asked each time the title's menu opens, with the elements the system suggests.
    using TitleMenuProvider = std::function<std::shared_ptr<Menu>(const std::vector<MenuElementPtr>& suggested)>;
    TitleMenuProvider titleMenuProvider;
    std::optional<DocumentProperties> documentProperties;
    NavigationItemStyle style = NavigationItemStyle::Navigator;
};

} // namespace tarn::ui

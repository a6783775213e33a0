#pragma once
// What a view controller shows in the navigation bar of the navigation
// controller above it: the title's menu, the document's properties and the
// style of the bar's items. Views of the screens dress their controller's
// item and take their changes back when they leave; each change is posted
// as kNavigationItemDidChangeNotification (sender: the item), so that what
// shows the item draws it again.
#include <any>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "ui/menu.h"

namespace tarn::ui {

inline constexpr const char* kNavigationItemDidChangeNotification = "TarnNavigationItemDidChange";

enum class NavigationItemStyle { Navigator, Browser, Editor };

struct DocumentProperties {
    std::string title;
    std::any icon; // the window system's picture (a QImage on Qt); empty for none
};

class NavigationItem {
public:
    // Asked each time the title's menu opens, with the elements the system suggests.
    using TitleMenuProvider = std::function<std::shared_ptr<Menu>(const std::vector<MenuElementPtr>& suggested)>;

    const TitleMenuProvider& titleMenuProvider() const { return titleMenuProvider_; }
    void setTitleMenuProvider(TitleMenuProvider provider);
    const std::optional<DocumentProperties>& documentProperties() const { return documentProperties_; }
    void setDocumentProperties(std::optional<DocumentProperties> properties);
    NavigationItemStyle style() const { return style_; }
    void setStyle(NavigationItemStyle style);

    // A title menu or document properties: something a navigation bar shows.
    bool hasContent() const { return titleMenuProvider_ || documentProperties_; }

private:
    void changed();

    TitleMenuProvider titleMenuProvider_;
    std::optional<DocumentProperties> documentProperties_;
    NavigationItemStyle style_ = NavigationItemStyle::Navigator;
};

} // namespace tarn::ui

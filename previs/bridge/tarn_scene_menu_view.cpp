/*
 * Puts a clear view over content and turns context-menu gestures there into events for JavaScript.
 * The constructor wires a controller with callbacks that test the point, send the request and the
 * chosen item as events, and pop up the menu. A click enters through the interaction delegate,
 * which only opens the controller at that point. Request ids tie an item choice to its menu, and a
 * shared liveness flag guards the four callbacks once the view is gone.
 */
#include "bridge/tarn_scene_menu_view.h"

#include <QWidget>

#include <cmath>

#include "core/json_box.h"
#include "core/scheduler.h"
#include "shell/app_delegate.h"
#include "ui/qt_menus.h"

namespace tarn::previs {

TarnSceneMenuView::TarnSceneMenuView() : menu_(std::make_unique<ContextMenuController>()) {
    setBackgroundColor(ui::Color::clear());
    setOpaque(false);
    addInteraction(std::make_shared<ui::ContextMenuInteraction>(this));
    std::weak_ptr<bool> alive = alive_;
    menu_->target = [this, alive](ui::Point p) -> std::optional<ContextMenuTarget> {
        if (alive.expired()) return ContextMenuTarget{};
        return regionTarget(p);
    };
    menu_->onRequest = [this, alive](const std::string& id, const std::optional<std::string>&, ui::Point at) {
        if (!alive.expired()) dispatch("onContextMenu", Json{{"requestId", id}, {"x", at.x}, {"y", at.y}});
    };
    menu_->onAction = [this, alive](const std::string& requestId, const std::string& itemId) {
        if (!alive.expired()) dispatch("onMenuAction", Json{{"requestId", requestId}, {"itemId", itemId}});
    };
    // The popup is deferred through onMain, so liveness and the widget are checked when it runs,
    // not when it is queued. closed() is called even if nothing was shown, so the controller still
    // hears that the request ended.
    menu_->present = [this, alive](ui::MenuPtr menu, ui::Point at, std::function<void()> closed) {
        onMain([this, alive, menu, at, closed] {
            if (!alive.expired() && hasWidget()) {
                QWidget* w = widget();
                ui::popUpMenu(*menu, w, w->mapToGlobal(QPoint(int(at.x), int(at.y))));
            }
            closed();
        });
    };
    addAction(shell::kMenuKeyCommandSelector, [this](const ui::Command* sender) { menu_->handleKeyCommand(sender); });
}

// Expires the callbacks' weak pointers before the members and the base class are destroyed.
TarnSceneMenuView::~TarnSceneMenuView() { alive_.reset(); }

// An array whose entries are all rejected leaves an empty list, which blocks menus everywhere,
// unlike a non-array value, which lifts the limit.
void TarnSceneMenuView::setMenuRegions(const Json& value) {
    if (!value.is_array()) {
        regions_.reset();
        return;
    }
    std::vector<ui::Rect> rects;
    for (const auto& inner : value) {
        if (!inner.is_array() || inner.size() < 4) continue;
        double v[4];
        bool finite = true;
        for (std::size_t i = 0; i < 4; ++i) {
            // Once one value fails, the short circuit keeps get<double>() from running on a
            // non-number.
            finite = finite && inner[i].is_number() && std::isfinite(inner[i].get<double>());
            v[i] = finite ? inner[i].get<double>() : 0;
        }
        // A region JavaScript could not give in numbers is left out.
        if (finite) rects.push_back(ui::Rect{{v[0], v[1]}, {v[2], v[3]}});
    }
    regions_ = std::move(rects);
}

// Edges count as inside: a region at 10, 20 sized 100 by 50 accepts x from 6 to 114 and y from 16
// to 74.
std::optional<ContextMenuTarget> TarnSceneMenuView::regionTarget(ui::Point p) const {
    if (!regions_) return ContextMenuTarget{};
    for (const auto& r : *regions_) {
        const double m = kRegionMargin;
        if (p.x >= r.origin.x - m && p.x <= r.origin.x + r.size.width + m && p.y >= r.origin.y - m &&
            p.y <= r.origin.y + r.size.height + m)
            return ContextMenuTarget{};
    }
    return std::nullopt;
}

std::shared_ptr<ui::Menu> TarnSceneMenuView::configurationForMenuAtLocation(ui::ContextMenuInteraction&,
                                                                            ui::Point location) {
    menu_->open(location);
    return nullptr; // shown when the answer comes
}

void TarnSceneMenuView::declare(host::ViewBuilder<TarnSceneMenuView>& v) {
    using host::ArgType;
    // The two working Bool props write straight into the controller; only the regions are kept in
    // the view.
    v.events({"onContextMenu", "onMenuAction", "onSecondaryPan"})
        .prop("menuEnabled", ArgType::Bool,
              [](TarnSceneMenuView& view, const Json& j) { view.menu_->isEnabled = j.get<bool>(); })
        .prop("touchLongPress", ArgType::Bool,
              [](TarnSceneMenuView& view, const Json& j) { view.menu_->allowsTouchLongPress = j.get<bool>(); })
        // Secondary-button dragging belongs to Mac Catalyst; here the prop changes nothing.
        .prop("secondaryPan", ArgType::Bool, [](TarnSceneMenuView&, const Json&) {})
        // Null: menus anywhere.
        .prop("menuRegions", host::optionalArg(ArgType::Array),
              [](TarnSceneMenuView& view, const Json& j) { view.setMenuRegions(j); });
}

} // namespace tarn::previs

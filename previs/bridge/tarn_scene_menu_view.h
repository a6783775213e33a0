#pragma once
// The scene module's TarnContextMenuView: laid over content JavaScript draws
// itself, it gives that content context menus answered by JavaScript, where
// its regions allow (each grown by 4 points; none: everywhere; an empty
// list: nowhere). Events onContextMenu, onMenuAction and onSecondaryPan
// (secondary dragging is a Mac Catalyst feature: never sent here).
#include <memory>
#include <optional>
#include <vector>

#include "bridge/context_menu_controller.h"
#include "host/module_definition.h"
#include "host/native_ui_view.h"
#include "ui/view.h"

namespace tarn::previs {

class TarnSceneMenuView final : public host::NativeUIView, public ui::ContextMenuInteractionDelegate {
public:
    static constexpr double kRegionMargin = 4;

    TarnSceneMenuView();
    ~TarnSceneMenuView() override;

    static void declare(host::ViewBuilder<TarnSceneMenuView>& v);

    ContextMenuController& menu() { return *menu_; }
    const std::optional<std::vector<ui::Rect>>& menuRegions() const { return regions_; }
    // Rectangles of at least four finite numbers; null: none (menus anywhere).
    void setMenuRegions(const Json& value);
    // The region test: a target (about nothing) or none.
    std::optional<ContextMenuTarget> regionTarget(ui::Point p) const;

    // A right click: starts the request; the menu shows once JavaScript answers.
    std::shared_ptr<ui::Menu> configurationForMenuAtLocation(ui::ContextMenuInteraction& interaction,
                                                             ui::Point location) override;

private:
    std::unique_ptr<ContextMenuController> menu_;
    std::optional<std::vector<ui::Rect>> regions_;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

} // namespace tarn::previs

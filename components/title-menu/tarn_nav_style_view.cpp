/*
 * Keeps the wanted style in navStyle_ and pushes it to the host's navigation item when the
 * property changes or the view reaches a window. Either may come first: without a host the style
 * is only stored, and attaching applies it. The host is held weakly, so it may vanish before the
 * view leaves.
 */
#include "title-menu/tarn_nav_style_view.h"

#include "core/json_fields.h"
#include "title-menu/host_controller.h"

namespace tarn::components {

ui::NavigationItemStyle navigationItemStyle(const std::string& name) {
    if (name == "browser") return ui::NavigationItemStyle::Browser;
    if (name == "editor") return ui::NavigationItemStyle::Editor;
    return ui::NavigationItemStyle::Navigator;
}

TarnNavStyleView::TarnNavStyleView() {
    setViewHidden(true);
    setUserInteractionEnabled(false);
}

void TarnNavStyleView::applyNavStyle() {
    auto* host = host_.get();
    if (!host) return;
    const auto style = navigationItemStyle(navStyle_);
    if (host->navigationItem().style() != style) host->navigationItem().setStyle(style);
}

void TarnNavStyleView::setNavStyle(std::string style) {
    navStyle_ = std::move(style);
    applyNavStyle();
}

void TarnNavStyleView::didMoveToWindow() {
    NativeUIView::didMoveToWindow();
    if (window()) {
        ui::ViewController* host = findHostController(*this);
        if (!host) return;
        host_ = ui::Responder::weak(host);
        // Recorded before applyNavStyle and only while empty: with Editor found and Browser
        // applied, a second call would otherwise record Browser as the style to restore.
        if (!originalStyle_) originalStyle_ = host->navigationItem().style();
        applyNavStyle();
        return;
    }
    // If the host is already gone there is nothing to restore, but the saved style is still
    // cleared for the next attachment.
    if (auto* host = host_.get(); host && originalStyle_) host->navigationItem().setStyle(*originalStyle_);
    host_.reset();
    originalStyle_.reset();
}

void TarnNavStyleView::declare(host::ViewBuilder<TarnNavStyleView>& v) {
    v.prop("navStyle", host::ArgType::String, [](TarnNavStyleView& view, const Json& j) {
        view.setNavStyle(j.is_string() ? j.get<std::string>() : std::string("navigator"));
    });
}

host::ModuleDefinition TarnNavStyleModule::definition() {
    host::ModuleDefinition d("TarnNavStyle");
    d.view<TarnNavStyleView>("TarnNavStyleView",
                             [](host::ViewBuilder<TarnNavStyleView>& v) { TarnNavStyleView::declare(v); });
    return d;
}

} // namespace tarn::components

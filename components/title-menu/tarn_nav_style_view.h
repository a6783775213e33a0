#pragma once
// TarnNavStyleView: invisible; sets the navigation-item style ("navigator",
// "browser", "editor") of the navigation-hosted view controller above it
// and puts back the style it found when it leaves the window.
#include <optional>
#include <string>

#include "core/weak_ptr.h"
#include "host/module_definition.h"
#include "host/native_module.h"
#include "host/native_ui_view.h"
#include "ui/navigation_item.h"
#include "ui/view_controller.h"

namespace tarn::components {

// "browser" and "editor" name their styles; anything else, in any other spelling, is the navigator.
ui::NavigationItemStyle navigationItemStyle(const std::string& name);

class TarnNavStyleView : public host::NativeUIView {
public:
    TarnNavStyleView();

    static void declare(host::ViewBuilder<TarnNavStyleView>& v);

    ui::ViewController* hostController() const { return host_.get(); }
    void setNavStyle(std::string style);
    void didMoveToWindow() override;

private:
    void applyNavStyle();

    std::string navStyle_ = "navigator";
    WeakPtr<ui::ViewController> host_;
    std::optional<ui::NavigationItemStyle> originalStyle_;
};

class TarnNavStyleModule : public host::NativeModule {
public:
    host::ModuleDefinition definition() override;
};

} // namespace tarn::components

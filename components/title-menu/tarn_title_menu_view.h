#pragma once
// TarnTitleMenuView: draws nothing (it takes no room and no touches); while in a window it gives the nearest
// navigation-hosted view controller a title menu built from `items` (with
// `menuTitle`) and document properties from `documentTitle` and the icon at
// `iconUri`, and takes both away when it leaves. Event `onMenuSelect`.
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <QImage>

#include "core/json_box.h"
#include "core/notification_center.h"
#include "core/weak_ptr.h"
#include "host/app_lifecycle.h"
#include "host/module_definition.h"
#include "host/native_module.h"
#include "host/native_ui_view.h"
#include "ui/view_controller.h"

namespace tarn::images {
class ImageLoad;
} // namespace tarn::images

namespace tarn::components {

class TarnTitleMenuView : public host::NativeUIView {
public:
    TarnTitleMenuView();
    ~TarnTitleMenuView() override;

    static void declare(host::ViewBuilder<TarnTitleMenuView>& v);

    const std::string& keyToken() const { return keyToken_; }
    ui::ViewController* hostController() const { return host_.get(); }
    const QImage& icon() const { return icon_; }
    // Loads of the icon started so far (a repeated `iconUri` starts none).
    int iconLoads() const { return iconLoads_; }

    void setDocumentTitle(std::string title);
    void setIconUri(std::optional<std::string> uri);
    void didMoveToWindow() override;
    // The key commands of the menu while it dresses a controller: they work
    // with the menu closed, wherever the window's keys go.
    std::vector<std::shared_ptr<ui::KeyCommand>> windowKeyCommands() const override;

private:
    void select(const std::string& id);
    void applyDocumentProperties();

    std::string documentTitle_;
    std::string menuTitle_;
    JsonBox items_;
    WeakPtr<ui::ViewController> host_;
    QImage icon_;
    std::optional<std::string> iconUri_;
    std::shared_ptr<images::ImageLoad> iconLoad_;
    int iconLoads_ = 0;
    std::string keyToken_;
    ObserverToken keyObserver_;
};

class TarnTitleMenuModule : public host::NativeModule {
public:
    host::ModuleDefinition definition() override;
};

// The package's application-delegate subscriber: launching needs nothing of it.
class TarnLargeTitleAppDelegateSubscriber : public host::AppLifecycleSubscriber {
public:
    bool didFinishLaunching(const Json&) override { return true; }
};

} // namespace tarn::components

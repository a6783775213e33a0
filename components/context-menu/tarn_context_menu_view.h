#pragma once
// TarnContextMenuView: wraps its JavaScript children in a context menu
// built from `items` (with `menuTitle`), and, with `clickEvents`, reports
// single and double clicks with the modifiers held. Events `onMenuSelect`
// and `onItemClick`.
#include <memory>
#include <string>

#include <QObject>

#include "core/json_box.h"
#include "core/notification_center.h"
#include "host/module_definition.h"
#include "host/native_module.h"
#include "host/native_ui_view.h"
#include "ui/view.h"

namespace tarn::components {

class ContextMenuClicks;

class TarnContextMenuView : public host::NativeUIView, public ui::ContextMenuInteractionDelegate {
public:
    TarnContextMenuView();
    ~TarnContextMenuView() override;

    static void declare(host::ViewBuilder<TarnContextMenuView>& v);

    const std::string& keyToken() const { return keyToken_; }
    double previewCornerRadius() const { return previewCornerRadius_; }
    bool clickEvents() const { return clicks_ != nullptr; }
    // The pair of click reporters installed so far; a new pair each time click events turn on.
    int clickInstalls() const { return clickInstalls_; }

    // The menu the next right click shows; none with no items.
    std::shared_ptr<ui::Menu> configurationForMenuAtLocation(ui::ContextMenuInteraction& interaction,
                                                             ui::Point location) override;
    void setClickEvents(bool on);
    // Reports a click in this view's coordinates.
    void reportClick(int count, Qt::KeyboardModifiers modifiers, QPointF at);

private:
    void select(const std::string& id);

    std::string menuTitle_;
    JsonBox items_;
    double previewCornerRadius_ = 12.0;
    std::string keyToken_;
    ObserverToken keyObserver_;
    std::unique_ptr<ContextMenuClicks> clicks_;
    int clickInstalls_ = 0;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

class TarnContextMenuModule : public host::NativeModule {
public:
    host::ModuleDefinition definition() override;
};

} // namespace tarn::components

#pragma once
// The menu package: a native view that opens a menu built from a list of
// action descriptions and reports the action the user chose by its id.
// Each description keeps every key JavaScript gave it, so that an
// application can extend the view (subclass, buildElement).
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "core/json_box.h"
#include "host/native_module.h"
#include "host/native_ui_view.h"
#include "ui/menu.h"

namespace tarn::host {

struct MenuActionRecord {
    std::string id;
    std::string title;
    std::string subtitle;
    std::string image;
    int attributes = 0; // ui::MenuAttribute
    ui::MenuElementState state = ui::MenuElementState::Off;
    bool displayInline = false;
    std::vector<MenuActionRecord> subactions;
    JsonBox description; // the description as JavaScript gave it

    // Lenient: wrong types read as absent.
    static MenuActionRecord fromJson(const Json& description);
};

class MenuView : public NativeUIView {
public:
    // Prop `actions`: an array of action descriptions; other values give an empty menu.
    void setActions(const Json& actions);
    void setTitle(std::string title) { title_ = std::move(title); }
    const std::vector<MenuActionRecord>& actions() const { return actions_; }
    // The menu built from the actions at the last setting.
    const ui::MenuPtr& menu() const { return menu_; }

    // Reports a chosen action: `onPressAction` {"event": id}.
    void reportPress(const std::string& id) const;
    // Opens the menu (the running program shows it under the view).
    void open();

    // The key commands among the actions work while the view is shown in the key window, menu closed.
    std::vector<std::shared_ptr<ui::KeyCommand>> windowKeyCommands() const override;

protected:
    // One element per action; an application may build others.
    virtual ui::MenuElementPtr buildElement(const MenuActionRecord& action);
    ui::MenuElementPtr buildPlainElement(const MenuActionRecord& action);
    std::vector<ui::MenuElementPtr> buildElements(const std::vector<MenuActionRecord>& actions);
    void rebuild();
    QWidget* createWidget() override;

private:
    std::string title_;
    std::vector<MenuActionRecord> actions_;
    ui::MenuPtr menu_ = ui::makeMenu("", "", "", 0, {});
};

// The package's module: the view "MenuView" with its props and events; the
// application chooses the view class.
class MenuPackageModule : public NativeModule {
public:
    using Factory = std::function<std::unique_ptr<MenuView>()>;
    explicit MenuPackageModule(Factory factory = {}) : factory_(std::move(factory)) {}
    ModuleDefinition definition() override;

private:
    Factory factory_;
};

} // namespace tarn::host

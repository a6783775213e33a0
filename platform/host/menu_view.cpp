/*
 * Turns JSON action descriptions into records and the records into a tree of ui menu elements, and
 * shows that menu from a push button. setActions replaces actions_, then rebuild makes a new menu_
 * from them and title_. Pressing the button calls open, which reports onOpenMenu, pops the menu up
 * and reports onCloseMenu; a chosen command reaches reportPress with its id. The module definition
 * at the end ties the JavaScript props and events to these methods.
 */
#include "host/menu_view.h"

#include <QPushButton>

#include "core/json_fields.h"
#include "ui/qt_menus.h"

namespace tarn::host {

namespace {
std::string stringOr(const Json& o, const char* key) {
    auto it = o.find(key);
    return it != o.end() && it->is_string() ? it->get<std::string>() : std::string();
}
// Only a JSON true counts: 1, "true", null and a missing key read as false.
bool flag(const Json& o, const char* key) {
    auto it = o.find(key);
    return it != o.end() && it->is_boolean() && it->get<bool>();
}
} // namespace

MenuActionRecord MenuActionRecord::fromJson(const Json& d) {
    MenuActionRecord r;
    r.description = d;
    if (!d.is_object()) return r;
    r.id = stringOr(d, "id");
    r.title = stringOr(d, "title");
    r.subtitle = stringOr(d, "subtitle");
    r.image = stringOr(d, "image");
    if (auto a = d.find("attributes"); a != d.end() && a->is_object()) {
        if (flag(*a, "destructive")) r.attributes |= ui::MenuAttribute::Destructive;
        if (flag(*a, "disabled")) r.attributes |= ui::MenuAttribute::Disabled;
        if (flag(*a, "hidden")) r.attributes |= ui::MenuAttribute::Hidden;
    }
    // A missing or non-text state is "" here and ends as Off, as does an unknown word.
    std::string state = stringOr(d, "state");
    r.state = state == "on"      ? ui::MenuElementState::On
              : state == "mixed" ? ui::MenuElementState::Mixed
                                 : ui::MenuElementState::Off;
    r.displayInline = flag(d, "displayInline");
    if (auto s = d.find("subactions"); s != d.end() && s->is_array())
        for (const auto& sub : *s)
            if (sub.is_object()) r.subactions.push_back(fromJson(sub));
    return r;
}

void MenuView::setActions(const Json& actions) {
    actions_.clear();
    if (actions.is_array())
        for (const auto& a : actions)
            if (a.is_object()) actions_.push_back(MenuActionRecord::fromJson(a));
    rebuild();
}

void MenuView::rebuild() { menu_ = ui::makeMenu(title_, "", "", 0, buildElements(actions_)); }

// An element that buildElement answers as null is left out, so an override can hide an action.
// Submenus come back through here, so the override sees nested actions too.
std::vector<ui::MenuElementPtr> MenuView::buildElements(const std::vector<MenuActionRecord>& actions) {
    std::vector<ui::MenuElementPtr> out;
    for (const auto& a : actions)
        if (auto e = buildElement(a)) out.push_back(std::move(e));
    return out;
}

ui::MenuElementPtr MenuView::buildElement(const MenuActionRecord& a) { return buildPlainElement(a); }

ui::MenuElementPtr MenuView::buildPlainElement(const MenuActionRecord& a) {
    // An action with subactions becomes a submenu without a handler, so its own id is not
    // reported; an empty list makes a command.
    if (!a.subactions.empty()) {
        return ui::makeMenu(a.title, a.image, "", a.displayInline ? ui::MenuOption::DisplayInline : 0,
                            buildElements(a.subactions));
    }
    auto c = ui::makeCommand(a.title, a.image, "");
    c->subtitle = a.subtitle;
    c->attributes = a.attributes;
    c->state = a.state;
    // The command may outlive the view and the record, so its handler keeps a weak pointer and a
    // copy of the id, not a reference into actions_, which setActions clears.
    auto weak = ui::Responder::weak(this);
    std::string id = a.id;
    c->handler = [weak, id] {
        if (auto* self = weak.get()) self->reportPress(id);
    };
    return c;
}

std::vector<std::shared_ptr<ui::KeyCommand>> MenuView::windowKeyCommands() const { return ui::keyCommandsOf(*menu_); }

void MenuView::reportPress(const std::string& id) const { dispatch("onPressAction", Json{{"event", id}}); }

void MenuView::open() {
    dispatch("onOpenMenu");
    // Without a widget no menu is shown, yet both events are still sent.
    if (hasWidget()) {
        QWidget* w = ui::QtViewWidget::widget();
        ui::popUpMenu(*menu_, w, w->mapToGlobal(QPoint(0, w->height())));
    }
    dispatch("onCloseMenu");
}

QWidget* MenuView::createWidget() {
    auto* button = new QPushButton(QString::fromStdString(title_.empty() ? "…" : title_));
    auto weak = ui::Responder::weak(this);
    QObject::connect(button, &QPushButton::clicked, button, [weak] {
        if (auto* self = weak.get()) self->open();
    });
    return button;
}

ModuleDefinition MenuPackageModule::definition() {
    Factory factory = factory_ ? factory_ : [] { return std::make_unique<MenuView>(); };
    return ModuleDefinition("MenuView").view<MenuView>("MenuView", factory, [](ViewBuilder<MenuView>& v) {
        v.events({"onPressAction", "onOpenMenu", "onCloseMenu"})
            .prop("actions", ArgType::Array, [](MenuView& view, const Json& j) { view.setActions(j); })
            .prop("title", ArgType::String, [](MenuView& view, const Json& j) { view.setTitle(j.get<std::string>()); })
            .onPropsUpdated([](MenuView& view) {
                // Before the widget exists there is nothing to relabel: createWidget sets the text
                // itself. The cast skips a widget that is not a push button, as a subclass may
                // make.
                if (view.hasWidget())
                    if (auto* b = dynamic_cast<QPushButton*>(view.ui::QtViewWidget::widget()))
                        b->setText(QString::fromStdString(view.menu()->title.empty() ? "…" : view.menu()->title));
            });
    });
}

} // namespace tarn::host

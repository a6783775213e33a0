/*
 * Connects a native view to its context menu and to optional click reports, both ending in events
 * dispatched to JavaScript. Props only store values; the menu is built from them when the
 * interaction asks for it. A choice reaches select() by three ways: an action's handler, the key
 * command selector or the key command notification, the last two checked against the view's token.
 * Clicks come from an event filter that exists only while click events are on.
 */
#include "context-menu/tarn_context_menu_view.h"

#include <QApplication>
#include <QMouseEvent>
#include <QWidget>

#include "context-menu/menu_items.h"
#include "core/json_fields.h"
#include "shell/app_delegate.h"
#include "ui/application.h"
#include "ui/qt_input_cover.h"
#include "ui/qt_keys.h"
#include "ui/qt_view.h"

namespace tarn::components {

// Sees the clicks on the view and everything inside it: a left release after
// a press is a single click, a double-click press a double one.
class ContextMenuClicks : public QObject {
public:
    // The filter sits on the application because mouse events go to the child widget under the
    // pointer, where a filter on the view alone would miss them.
    explicit ContextMenuClicks(TarnContextMenuView& view) : view_(view) { qApp->installEventFilter(this); }
    ~ContextMenuClicks() override { qApp->removeEventFilter(this); }

protected:
    bool eventFilter(QObject* watched, QEvent* e) override {
        const auto type = e->type();
        if (type != QEvent::MouseButtonPress && type != QEvent::MouseButtonRelease &&
            type != QEvent::MouseButtonDblClick)
            return false;
        // Qt also sends mouse events to window objects, which are not widgets; the cast drops
        // these.
        auto* target = qobject_cast<QWidget*>(watched);
        if (!target || !view_.hasWidget() || ui::inputBlocked(target)) return false;
        QWidget* area = view_.ui::QtViewWidget::widget();
        if (target != area && !area->isAncestorOf(target)) return false;
        auto* m = static_cast<QMouseEvent*>(e);
        if (m->button() != Qt::LeftButton) return false;
        // The event's own position is relative to the widget that received it. With a child at
        // (20, 30), a click at (5, 5) inside it is reported as (25, 35).
        const QPointF at = area->mapFromGlobal(m->globalPosition());
        // Qt sends a double click as press, release, double-click press, release. The first
        // release reports count 1, the double-click press reports count 2, and the last release
        // finds pressed_ false and reports nothing.
        if (type == QEvent::MouseButtonPress) {
            pressed_ = true;
        } else if (type == QEvent::MouseButtonDblClick) {
            pressed_ = false; // its release is no single click
            view_.reportClick(2, m->modifiers(), at);
        } else if (pressed_) {
            pressed_ = false;
            view_.reportClick(1, m->modifiers(), at);
        }
        // False lets the event go on to its widget: clicks are watched here, not consumed.
        return false;
    }

private:
    TarnContextMenuView& view_;
    bool pressed_ = false;
};

TarnContextMenuView::TarnContextMenuView() : items_(Json::array()), keyToken_(newMenuKeyToken()) {
    addInteraction(std::make_shared<ui::ContextMenuInteraction>(this));
    addAction(shell::kMenuKeyCommandSelector, [this](const ui::Command* sender) {
        // With no sender or a null property list, `list` stays empty and menuKeyCommandId answers
        // none.
        std::any list;
        if (sender && !sender->propertyList->is_null()) list = *sender->propertyList;
        if (auto id = menuKeyCommandId(list, keyToken_)) select(*id);
    });
    // The observer holds the view weakly, so a notification delivered after the view has gone does
    // nothing.
    keyObserver_ = observeMenuKeyCommands(keyToken_, [weak = ui::Responder::weak(this)](const std::string& id) {
        if (auto* self = weak.get()) self->select(id);
    });
}

// Expires the weak pointers held by menu handlers. This works only while alive_ is the sole strong
// owner, so handlers must not capture the shared pointer.
TarnContextMenuView::~TarnContextMenuView() { alive_.reset(); }

void TarnContextMenuView::select(const std::string& id) { dispatch("onMenuSelect", Json{{"id", id}}); }

std::shared_ptr<ui::Menu> TarnContextMenuView::configurationForMenuAtLocation(ui::ContextMenuInteraction&, ui::Point) {
    if (!items_->is_array() || items_->empty()) return nullptr;
    // Built anew each time; a choice made after the view is gone reports nothing.
    std::weak_ptr<bool> alive = alive_;
    MenuSelect onSelect = [this, alive](const std::string& id) {
        if (!alive.expired()) select(id);
    };
    auto elements = menuElements(*items_, keyToken_, onSelect);
    // A pop-up shows no title of its own: the title heads an inline section.
    if (!menuTitle_.empty()) elements = {ui::makeMenu(menuTitle_, "", "", ui::MenuOption::DisplayInline, elements)};
    return ui::makeMenu(menuTitle_, "", "", 0, std::move(elements));
}

void TarnContextMenuView::setClickEvents(bool on) {
    if (!on) {
        clicks_.reset();
        return;
    }
    // Setting the prop to true again keeps the filter and its press state. On, on, off, on leaves
    // clickInstalls_ at 2.
    if (clicks_) return;
    clicks_ = std::make_unique<ContextMenuClicks>(*this);
    ++clickInstalls_;
}

void TarnContextMenuView::reportClick(int count, Qt::KeyboardModifiers modifiers, QPointF at) {
    const ui::KeyModifierFlags f = ui::modifierFlagsFromQt(modifiers);
    dispatch("onItemClick", Json{{"count", count},
                                 {"shift", (f & ui::KeyModifier::Shift) != 0},
                                 {"command", (f & ui::KeyModifier::Command) != 0},
                                 {"option", (f & ui::KeyModifier::Alternate) != 0},
                                 {"x", at.x()},
                                 {"y", at.y()}});
}

void TarnContextMenuView::declare(host::ViewBuilder<TarnContextMenuView>& v) {
    using host::ArgType;
    // Each setter checks the JSON type itself. A value of another type turns click events off,
    // clears the title or empties the items, but leaves the corner radius as it was.
    v.events({"onMenuSelect", "onItemClick"})
        .prop("clickEvents", ArgType::Bool,
              [](TarnContextMenuView& view, const Json& j) { view.setClickEvents(j.is_boolean() && j.get<bool>()); })
        .prop("menuTitle", ArgType::String,
              [](TarnContextMenuView& view, const Json& j) {
                  view.menuTitle_ = j.is_string() ? j.get<std::string>() : std::string();
              })
        .prop("items", ArgType::Array,
              [](TarnContextMenuView& view, const Json& j) { view.items_ = j.is_array() ? j : Json::array(); })
        .prop("previewCornerRadius", ArgType::Number, [](TarnContextMenuView& view, const Json& j) {
            if (j.is_number()) view.previewCornerRadius_ = j.get<double>();
        });
}

host::ModuleDefinition TarnContextMenuModule::definition() {
    host::ModuleDefinition d("TarnContextMenu");
    d.constant("supportsClicks", true);
    d.view<TarnContextMenuView>("TarnContextMenuView",
                                [](host::ViewBuilder<TarnContextMenuView>& v) { TarnContextMenuView::declare(v); });
    return d;
}

} // namespace tarn::components

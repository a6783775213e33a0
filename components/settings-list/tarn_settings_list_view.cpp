/*
 * Connects a shared settings model to the widget that draws it and to JavaScript. Props are
 * written into the model, whose change callback refreshes the widget, and the model's press
 * callbacks leave as events. Widget and view each hold the model, so either may go first.
 */
#include "settings-list/tarn_settings_list_view.h"

#include "core/json_fields.h"

namespace tarn::components {

TarnSettingsListView::TarnSettingsListView() {
    setBackgroundColor(ui::Color::clear());
    setOpaque(false);
    // The model holds the view weakly: a press after the view is gone sends nothing.
    std::weak_ptr<bool> alive = alive_;
    model_->onPressRow = [this, alive](const std::string& id) {
        if (!alive.expired()) dispatch("onPressRow", Json{{"id", id}});
    };
    model_->onSelectMenuOption = [this, alive](const std::string& rowId, const std::string& optionId) {
        if (!alive.expired()) dispatch("onSelectMenuOption", Json{{"rowId", rowId}, {"optionId", optionId}});
    };
    // The list pointer is null before createWidget and again once the widget is deleted, so a prop
    // set at those times changes the model alone.
    model_->onChange = [this, alive] {
        if (!alive.expired() && list_) list_->modelChanged();
    };
}

TarnSettingsListView::~TarnSettingsListView() {
    // Expiring the token and then clearing the callbacks keeps a widget that outlives the view
    // from calling into it through the shared model.
    alive_.reset();
    model_->onChange = {};
    model_->onPressRow = {};
    model_->onSelectMenuOption = {};
}

QWidget* TarnSettingsListView::createWidget() {
    auto* list = new SettingsListWidget(model_); // owned by ui::View
    list_ = list;
    return list;
}

void TarnSettingsListView::declare(host::ViewBuilder<TarnSettingsListView>& v) {
    using host::ArgType;
    // A value that is no string, such as null, becomes the empty string.
    auto text = [](const Json& j) { return j.is_string() ? j.get<std::string>() : std::string(); };
    v.events({"onPressRow", "onSelectMenuOption"})
        .prop("data", ArgType::String,
              [](TarnSettingsListView& view, const Json& j) {
                  // Unlike the text props, a value that is no string leaves the current data in
                  // place.
                  if (j.is_string()) view.model().applyData(j.get<std::string>());
              })
        .prop("accent", ArgType::String,
              [text](TarnSettingsListView& view, const Json& j) { view.model().setAccentHex(text(j)); })
        .prop("scheme", ArgType::String,
              [text](TarnSettingsListView& view, const Json& j) { view.model().setSchemeName(text(j)); })
        .prop("searchPlaceholder", ArgType::String,
              [text](TarnSettingsListView& view, const Json& j) { view.model().setSearchPlaceholder(text(j)); })
        .prop("searchEnabled", ArgType::Bool, [](TarnSettingsListView& view, const Json& j) {
            // Search is off for an explicit false alone; null or another type counts as true.
            view.model().setSearchEnabled(!j.is_boolean() || j.get<bool>());
        });
}

} // namespace tarn::components

#include "multi-date-picker/tarn_multi_date_picker_view.h"

#include "core/json_fields.h"

namespace tarn::components {

TarnMultiDatePickerView::TarnMultiDatePickerView() {
    setBackgroundColor(ui::Color::clear());
    setOpaque(false);
    std::weak_ptr<bool> alive = alive_;
    model_->onChange = [this, alive](const std::vector<std::string>& dates) {
        if (!alive.expired()) dispatch("onDatesChange", Json{{"dates", dates}});
    };
    model_->onRedraw = [this, alive] {
        if (!alive.expired() && calendar_) calendar_->modelChanged();
    };
}

TarnMultiDatePickerView::~TarnMultiDatePickerView() {
    alive_.reset();
    model_->onChange = {};
    model_->onRedraw = {};
}

QWidget* TarnMultiDatePickerView::createWidget() {
    auto* calendar = new MDPCalendar(model_); // owned by ui::View
    calendar_ = calendar;
    return calendar;
}

void TarnMultiDatePickerView::declare(host::ViewBuilder<TarnMultiDatePickerView>& v) {
    using host::ArgType;
    v.events({"onDatesChange"})
        .prop("selected", ArgType::StringArray,
              [](TarnMultiDatePickerView& view, const Json& j) {
                  view.model().applySelected(j.get<std::vector<std::string>>());
              })
        .prop("scheme", ArgType::String,
              [](TarnMultiDatePickerView& view, const Json& j) {
                  view.model().setScheme(j.is_string() ? j.get<std::string>() : std::string());
              })
        .prop("tint", ArgType::String, [](TarnMultiDatePickerView& view, const Json& j) {
            view.model().setTint(j.is_string() ? j.get<std::string>() : std::string());
        });
}

host::ModuleDefinition TarnMultiDatePickerModule::definition() {
    host::ModuleDefinition d("TarnMultiDatePicker");
    d.view<TarnMultiDatePickerView>("TarnMultiDatePickerView", [](host::ViewBuilder<TarnMultiDatePickerView>& v) {
        TarnMultiDatePickerView::declare(v);
    });
    return d;
}

} // namespace tarn::components

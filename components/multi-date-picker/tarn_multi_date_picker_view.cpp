/*
 * Joins the shared model, the Qt calendar and the host. Props change the model, whose onRedraw
 * refreshes the calendar; a user's toggle goes from the calendar to the model, and its onChange
 * sends the dates to JavaScript. The view also keeps its first-responder state in step with the
 * grid's keyboard focus, in both directions.
 */
#include "multi-date-picker/tarn_multi_date_picker_view.h"

#include <QTableView>

#include "core/json_fields.h"
#include "ui/key_input.h"

namespace tarn::components {

TarnMultiDatePickerView::TarnMultiDatePickerView() {
    setBackgroundColor(ui::Color::clear());
    setOpaque(false);
    // The callbacks hold a raw this, so they test this token before touching the view.
    std::weak_ptr<bool> alive = alive_;
    model_->onChange = [this, alive](const std::vector<std::string>& dates) {
        if (!alive.expired()) dispatch("onDatesChange", Json{{"dates", dates}});
    };
    model_->onRedraw = [this, alive] {
        if (!alive.expired() && calendar_) calendar_->modelChanged();
    };
}

TarnMultiDatePickerView::~TarnMultiDatePickerView() {
    // The token goes first, then the callbacks: the calendar shares the model and is not deleted
    // here, so neither may call back into the view.
    alive_.reset();
    model_->onChange = {};
    model_->onRedraw = {};
    if (calendar_) calendar_->onFocusChange = {};
}

QWidget* TarnMultiDatePickerView::createWidget() {
    auto* calendar = new MDPCalendar(model_); // owned by ui::View
    calendar_ = calendar;
    calendar->onFocusChange = [this](bool focused) {
        // Acting only on a difference keeps the two focus states from setting each other off in
        // circles.
        if (focused && !isFirstResponder()) becomeFirstResponder();
        if (!focused && isFirstResponder()) resignFirstResponder();
    };
    return calendar;
}

bool TarnMultiDatePickerView::becomeFirstResponder() {
    if (!NativeUIView::becomeFirstResponder()) return false;
    // After a click the grid already has the focus, and setting it again is skipped.
    if (calendar_ && calendar_->grid() && !calendar_->grid()->hasFocus())
        calendar_->grid()->setFocus(Qt::OtherFocusReason);
    return true;
}

bool TarnMultiDatePickerView::resignFirstResponder() {
    // Read before the base class resigns, as the answer may be different afterwards.
    const bool wasFirst = isFirstResponder();
    if (!NativeUIView::resignFirstResponder()) return false;
    if (wasFirst && calendar_ && calendar_->grid() && calendar_->grid()->hasFocus()) calendar_->grid()->clearFocus();
    return true;
}

bool TarnMultiDatePickerView::editsWithKey(const ui::Key& key) const {
    using namespace ui::KeyModifier;
    // Ctrl and Cmd combinations stay the window's shortcuts.
    if (key.modifierFlags & (Control | Command)) return false;
    // The keys that move the ringed day or toggle it; others, digits included, are not claimed.
    switch (key.keyCode) {
    case ui::HID::LeftArrow:
    case ui::HID::RightArrow:
    case ui::HID::UpArrow:
    case ui::HID::DownArrow:
    case ui::HID::Home:
    case ui::HID::End:
    case ui::HID::PageUp:
    case ui::HID::PageDown:
    case ui::HID::Space:
    case ui::HID::Return:
    case ui::HID::KeypadEnter: return true;
    default: return false;
    }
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
                  // A non-string becomes empty text, which selects the dark scheme.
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

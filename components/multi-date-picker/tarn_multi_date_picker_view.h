#pragma once
// TarnMultiDatePickerView: a calendar in which several days are picked.
// Props `selected`, `scheme`, `tint`; event `onDatesChange`.
#include <memory>

#include <QPointer>

#include "host/module_definition.h"
#include "host/native_module.h"
#include "host/native_ui_view.h"
#include "multi-date-picker/mdp_calendar.h"
#include "multi-date-picker/mdp_model.h"

namespace tarn::components {

// While its day grid has the keyboard focus the view is the window's first
// responder and a text input, so the grid's keys (arrows, Space, Enter,
// Home, End, Page Up and Down) reach it ahead of the screen's key views.
class TarnMultiDatePickerView : public host::NativeUIView, public ui::TextInput {
public:
    TarnMultiDatePickerView();
    ~TarnMultiDatePickerView() override;

    static void declare(host::ViewBuilder<TarnMultiDatePickerView>& v);

    MDPModel& model() { return *model_; }
    MDPCalendar* calendar() const { return calendar_; }

    bool canBecomeFirstResponder() const override { return calendar_ != nullptr; }
    bool becomeFirstResponder() override;
    bool resignFirstResponder() override;
    bool hasMarkedText() const override { return false; }
    bool editsWithKey(const ui::Key& key) const override;

protected:
    QWidget* createWidget() override;

private:
    std::shared_ptr<MDPModel> model_ = std::make_shared<MDPModel>();
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
    QPointer<MDPCalendar> calendar_;
};

class TarnMultiDatePickerModule : public host::NativeModule {
public:
    host::ModuleDefinition definition() override;
};

} // namespace tarn::components

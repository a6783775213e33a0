#pragma once
// TarnTimecodeView: the running timecode of the time of day, styled by
// props and refreshed on its own without traffic across the bridge.
#include <memory>

#include <QPointer>

#include "host/module_definition.h"
#include "host/native_ui_view.h"
#include "timecode/tarn_timecode_label.h"
#include "timecode/timecode_model.h"

namespace tarn::timecode {

class TarnTimecodeView : public host::NativeUIView {
public:
    explicit TarnTimecodeView(WallClock clock = systemWallClock());
    ~TarnTimecodeView() override;

    static void declare(host::ViewBuilder<TarnTimecodeView>& v);

    TimecodeModel& model() { return *model_; }
    TimecodeLabel* label() const { return label_; }

protected:
    QWidget* createWidget() override;

private:
    // Shared with the label, which a parent widget may delete before or after this view.
    std::shared_ptr<TimecodeModel> model_ = std::make_shared<TimecodeModel>();
    WallClock clock_;
    QPointer<TimecodeLabel> label_; // owned by the view's widget
};

} // namespace tarn::timecode

#include "timecode/tarn_timecode_view.h"

namespace tarn::timecode {

TarnTimecodeView::TarnTimecodeView(WallClock clock) : clock_(std::move(clock)) {
    setUserInteractionEnabled(false);
    setBackgroundColor(ui::Color::clear());
    setOpaque(false);
    model_->setObserver([this] {
        if (label_) label_->modelChanged();
    });
}

TarnTimecodeView::~TarnTimecodeView() { model_->setObserver({}); }

QWidget* TarnTimecodeView::createWidget() {
    auto* label = new TimecodeLabel(model_, clock_); // owned by ui::View
    label_ = label;
    return label;
}

void TarnTimecodeView::declare(host::ViewBuilder<TarnTimecodeView>& v) {
    using host::ArgType;
    // Numbers are taken as Any: JavaScript's NaN and infinities arrive as null.
    v.prop("offsetMs", ArgType::Any, [](TarnTimecodeView& view, const Json& j) { view.model().setOffsetMs(j); })
        .prop("fps", ArgType::Any, [](TarnTimecodeView& view, const Json& j) { view.model().setFps(j); })
        .prop("dropFrame", ArgType::Any,
              [](TarnTimecodeView& view, const Json& j) { view.model().setDropFrame(j.is_boolean() && j.get<bool>()); })
        .prop("fontSize", ArgType::Any, [](TarnTimecodeView& view, const Json& j) { view.model().setFontSize(j); })
        .prop("weight", ArgType::Any,
              [](TarnTimecodeView& view, const Json& j) {
                  view.model().setWeight(j.is_string() ? j.get<std::string>() : "");
              })
        .prop("colorHex", ArgType::Any,
              [](TarnTimecodeView& view, const Json& j) {
                  view.model().setColorHex(j.is_string() ? j.get<std::string>() : "");
              })
        .prop("alignment", ArgType::Any,
              [](TarnTimecodeView& view, const Json& j) {
                  view.model().setAlignment(j.is_string() ? j.get<std::string>() : "");
              })
        .prop("design", ArgType::Any, [](TarnTimecodeView& view, const Json& j) {
            view.model().setDesign(j.is_string() ? j.get<std::string>() : "");
        });
}

} // namespace tarn::timecode

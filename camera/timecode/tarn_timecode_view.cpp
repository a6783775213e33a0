/*
 * Connects the JavaScript props to the label that draws the timecode. A prop setter checks the
 * JSON type and writes to the TimecodeModel, whose observer passes the change on to the label. The
 * view and the label share that one model: the view writes to it, the label only reads it. Props
 * can arrive before the widget exists; the label then finds their values in the model.
 */
#include "timecode/tarn_timecode_view.h"

#include "core/json_fields.h"
#include "core/logger.h"

namespace tarn::timecode {

namespace {

// JavaScript's NaN and infinities arrive as null and take the prop's
// fallback, so these number props are declared Any; any other type is
// refused here as the host refuses a typed prop: logged, the value kept.
std::function<void(TarnTimecodeView&, const Json&)> numberOrNull(const char* name,
                                                                 void (TimecodeModel::*set)(const Json&)) {
    // The closure keeps the bare name pointer, so the name must outlive it; the calls in declare
    // pass string literals.
    return [name, set](TarnTimecodeView& view, const Json& j) {
        if (!j.is_number() && !j.is_null()) {
            static const Logger log("cz.tarn.app", "host");
            log.error("Vlastnost TarnTimecodeView.", name, " má být ", host::argTypeName(host::ArgType::Number),
                      ", je ", json::typeName(j), ".");
            return;
        }
        (view.model().*set)(j);
    };
}

} // namespace

TarnTimecodeView::TarnTimecodeView(WallClock clock) : clock_(std::move(clock)) {
    setUserInteractionEnabled(false);
    setBackgroundColor(ui::Color::clear());
    setOpaque(false);
    // The observer may run before createWidget has set label_, hence the test. It captures this
    // and must not outlive the view.
    model_->setObserver([this] {
        if (label_) label_->modelChanged();
    });
}

// The label shares ownership of the model, so the model can live on after this body; clearing the
// observer keeps it from calling into a destroyed view.
TarnTimecodeView::~TarnTimecodeView() { model_->setObserver({}); }

QWidget* TarnTimecodeView::createWidget() {
    auto* label = new TimecodeLabel(model_, clock_); // owned by ui::View
    label_ = label;
    return label;
}

void TarnTimecodeView::declare(host::ViewBuilder<TarnTimecodeView>& v) {
    using host::ArgType;
    // The module test compares the prop names in this order, so a new or moved prop needs a change
    // there too.
    v.prop("offsetMs", ArgType::Any, numberOrNull("offsetMs", &TimecodeModel::setOffsetMs))
        .prop("fps", ArgType::Any, numberOrNull("fps", &TimecodeModel::setFps))
        .prop("dropFrame", ArgType::Bool,
              [](TarnTimecodeView& view, const Json& j) { view.model().setDropFrame(j.is_boolean() && j.get<bool>()); })
        .prop("fontSize", ArgType::Any, numberOrNull("fontSize", &TimecodeModel::setFontSize))
        .prop("weight", ArgType::String,
              [](TarnTimecodeView& view, const Json& j) {
                  // A value that is not a string reaches the setter as empty text, so the model
                  // decides what stands in for it.
                  view.model().setWeight(j.is_string() ? j.get<std::string>() : "");
              })
        .prop("colorHex", ArgType::String,
              [](TarnTimecodeView& view, const Json& j) {
                  view.model().setColorHex(j.is_string() ? j.get<std::string>() : "");
              })
        .prop("alignment", ArgType::String,
              [](TarnTimecodeView& view, const Json& j) {
                  view.model().setAlignment(j.is_string() ? j.get<std::string>() : "");
              })
        .prop("design", ArgType::String, [](TarnTimecodeView& view, const Json& j) {
            view.model().setDesign(j.is_string() ? j.get<std::string>() : "");
        });
}

} // namespace tarn::timecode

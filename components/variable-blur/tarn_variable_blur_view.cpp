/*
 * Connects script props to a VariableBlurWidget. The view keeps its own copy of the three props
 * and also forwards each change to the widget when there is one, so values set before
 * createWidget() are applied there and later ones take effect at once. The module's definition
 * registers the view and passes its props to declare().
 */
#include "variable-blur/tarn_variable_blur_view.h"

#include <limits>

#include "core/json_fields.h"

namespace tarn::components {
namespace {

// The host lets only numbers through (JavaScript's NaN arrives as null and is refused).
double variableBlurNumber(const Json& j) {
    // NaN is the fallback because the band code gives it a meaning: no blur as maxBlurRadius or
    // fadeEnd, a start of 1.0 as fadeStart.
    return j.is_number() ? j.get<double>() : std::numeric_limits<double>::quiet_NaN();
}

} // namespace

TarnVariableBlurView::TarnVariableBlurView() {
    setBackgroundColor(ui::Color::clear());
    setOpaque(false);
}

QWidget* TarnVariableBlurView::createWidget() {
    auto* w = new VariableBlurWidget(); // owned by ui::View
    w->setMaxBlurRadius(maxBlurRadius_);
    w->setFade(fadeStart_, fadeEnd_);
    blur_ = w;
    return w;
}

// Each fade prop changes one end and passes the stored other one, so setting both recomputes the
// bands twice.
void TarnVariableBlurView::setFade(double start, double end) {
    fadeStart_ = start;
    fadeEnd_ = end;
    // blur_ is a QPointer: null before createWidget() and again once the widget is deleted.
    if (blur_) blur_->setFade(start, end);
}

void TarnVariableBlurView::declare(host::ViewBuilder<TarnVariableBlurView>& v) {
    using host::ArgType;
    v.prop("maxBlurRadius", ArgType::Number,
           [](TarnVariableBlurView& view, const Json& j) {
               view.maxBlurRadius_ = variableBlurNumber(j);
               if (view.blur_) view.blur_->setMaxBlurRadius(view.maxBlurRadius_);
           })
        .prop("fadeStart", ArgType::Number,
              [](TarnVariableBlurView& view, const Json& j) { view.setFade(variableBlurNumber(j), view.fadeEnd_); })
        .prop("fadeEnd", ArgType::Number,
              [](TarnVariableBlurView& view, const Json& j) { view.setFade(view.fadeStart_, variableBlurNumber(j)); });
}

host::ModuleDefinition TarnVariableBlurModule::definition() {
    host::ModuleDefinition d("TarnVariableBlur");
    d.view<TarnVariableBlurView>("TarnVariableBlurView",
                                 [](host::ViewBuilder<TarnVariableBlurView>& v) { TarnVariableBlurView::declare(v); });
    return d;
}

} // namespace tarn::components

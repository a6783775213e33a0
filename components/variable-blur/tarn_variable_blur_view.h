#pragma once
// TarnVariableBlurView: blurs what lies behind it, fully at the top and
// thinning out towards the bottom. Props `maxBlurRadius`, `fadeStart`,
// `fadeEnd`; no events.
#include <QPointer>

#include "host/module_definition.h"
#include "host/native_module.h"
#include "host/native_ui_view.h"
#include "variable-blur/variable_blur_widget.h"

namespace tarn::components {

class TarnVariableBlurView : public host::NativeUIView {
public:
    TarnVariableBlurView();

    static void declare(host::ViewBuilder<TarnVariableBlurView>& v);

    VariableBlurWidget* blur() const { return blur_; }

protected:
    QWidget* createWidget() override;

private:
    void setFade(double start, double end);

    double maxBlurRadius_ = 20;
    double fadeStart_ = 0.6;
    double fadeEnd_ = 1.0;
    QPointer<VariableBlurWidget> blur_;
};

class TarnVariableBlurModule : public host::NativeModule {
public:
    host::ModuleDefinition definition() override;
};

} // namespace tarn::components

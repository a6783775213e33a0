/*
 * Pairs a settings record that outlasts the widget with a guarded pointer to that widget, so prop
 * changes have somewhere to go whether or not the widget exists.
 */
#pragma once
// TarnMeshGradientView: a drifting mesh-gradient background. Props
// `colors`, `speed`, `variant`, `animated`, `seed`; no events.
#include <QPointer>

#include "host/module_definition.h"
#include "host/native_module.h"
#include "host/native_ui_view.h"
#include "mesh-gradient/mesh_gradient_widget.h"

namespace tarn::components {

class TarnMeshGradientView : public host::NativeUIView {
public:
    TarnMeshGradientView();

    static void declare(host::ViewBuilder<TarnMeshGradientView>& v);

    const MeshGradientSettings& settings() const { return settings_; }
    MeshGradientWidget* gradient() const { return gradient_; }

protected:
    QWidget* createWidget() override;

private:
    template <class F>
    void change(F&& f) {
        // The edit is stored first, so it survives when there is no widget to tell.
        f(settings_);
        if (gradient_) gradient_->setSettings(settings_);
    }

    MeshGradientSettings settings_;
    // QPointer turns null when Qt destroys the widget.
    QPointer<MeshGradientWidget> gradient_;
};

class TarnMeshGradientModule : public host::NativeModule {
public:
    host::ModuleDefinition definition() override;
};

} // namespace tarn::components

#pragma once
// TarnAuthShowcaseView: the sign-in showcase carousel. Props `layout`,
// `scheme`, `slides`, `copy`, `images`; no events, no functions.
#include <QPointer>

#include <memory>

#include "host/module_definition.h"
#include "host/native_module.h"
#include "host/native_ui_view.h"
#include "showcase/showcase_model.h"
#include "showcase/showcase_widget.h"

namespace tarn::showcase {

class TarnAuthShowcaseView : public host::NativeUIView {
public:
    explicit TarnAuthShowcaseView(ShowcasePictureFetch fetch = showcaseDefaultFetch());

    static void declare(host::ViewBuilder<TarnAuthShowcaseView>& v);

    ShowcaseModel& model() { return *model_; }
    ShowcaseWidget* showcase() const { return widget_; }

protected:
    QWidget* createWidget() override;

private:
    std::unique_ptr<ShowcaseModel> model_;
    QPointer<ShowcaseWidget> widget_;
};

// Records of the `slides` prop, field by field; a missing or mistyped field takes its default.
std::vector<ShowcaseSlide> showcaseSlidesFromJson(const Json& j);

class TarnAuthShowcaseModule : public host::NativeModule {
public:
    host::ModuleDefinition definition() override;
};

} // namespace tarn::showcase

#pragma once
// The native module "TarnScreenplay": one view, `TarnScreenplayView`, with its
// sixteen props, ten events and the view function `command`.
#include <functional>

#include "editor/tarn_screenplay_view.h"
#include "host/native_module.h"

namespace tarn {

class TarnScreenplayModule final : public host::NativeModule {
public:
    using PlatformFactory = std::function<SPEditorPlatform()>;

    // Views without a toolkit: the deterministic layout host and one
    // in-memory pasteboard shared by the module's views.
    TarnScreenplayModule();
    explicit TarnScreenplayModule(PlatformFactory factory) : factory_(std::move(factory)) {}

    host::ModuleDefinition definition() override;

private:
    PlatformFactory factory_;
};

} // namespace tarn

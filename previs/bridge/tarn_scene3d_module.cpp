/*
 * Builds the table of functions and views that JavaScript reaches under the name TarnScene3D. The
 * handlers hold no state of their own: they work on their arguments and on process-wide objects
 * reached through shared(). Asynchronous ones answer through their promise, at once or from a
 * later callback, and each view type declares its own props, events and calls.
 */
#include "bridge/tarn_scene3d_module.h"

#include "bridge/context_menu_controller.h"
#include "bridge/scene_capture_service.h"
#include "bridge/tarn_scene3d_view.h"
#include "bridge/tarn_scene_menu_view.h"
#include "bridge/tarn_scope_view.h"
#include "core/json_box.h"
#include "scene/feature_level.h"
#include "wire/scene_json.h"

namespace tarn::previs {

host::ModuleDefinition TarnScene3DModule::definition() {
    using host::arg;
    using host::ArgType;
    host::ModuleDefinition d("TarnScene3D");
    d.asyncFunction("resolveContextMenu", {arg(ArgType::String), arg(ArgType::String)},
                    [](const host::Args& a, host::Promise p) {
                        // The whole list is decoded before the broker is called, so a malformed
                        // answer rejects the promise and leaves the broker untouched.
                        auto items = SceneJSON::decode<std::vector<NativeMenuItem>>(a.string(1));
                        if (!items)
                            return p.reject(sceneJsonError("resolveContextMenu",
                                                           items.error().path + ": " + items.error().message));
                        ContextMenuBroker::shared().resolve(a.string(0), std::move(*items));
                        p.resolve();
                    });
    // These names share one handler with a constant answer; a capability that depends on the
    // system needs its own function, as supportsLogLut has.
    for (const char* name : {"supportsCameraPreview", "supportsOutdoor", "supportsAnimaticExport", "supportsCameraPost",
                             "supportsBigLogPreview", "supportsLightModels", "supportsNodeRig"})
        d.function(name, {}, [](const host::Args&) -> Expected<Json, host::ModuleError> { return Json(true); });
    // The log curve follows the renderer's tone mapping, which the system version decides.
    d.function("supportsLogLut", {},
               [](const host::Args&) -> Expected<Json, host::ModuleError> { return Json(scene::isOS27OrLater()); });
    d.asyncFunction(
        "saveFileAs", {arg(ArgType::String), arg(ArgType::String)}, [](const host::Args& a, host::Promise p) {
            // The shared service can be absent, and then the caller gets the same general export
            // failure as for a save that went wrong.
            SceneCaptureService* service = SceneCaptureService::shared();
            if (!service)
                return p.reject(exportFailureCode(ExportFailure::failed),
                                std::string(exportFailureMessage(ExportFailure::failed)));
            service->saveAs(a.string(0), a.string(1),
                            [p](std::optional<std::string> answer, std::optional<ExportFailure> failure) {
                                // An answer without a failure is the one success. A callback with
                                // neither counts as failed, while a given failure keeps its own
                                // code.
                                if (failure || !answer) {
                                    const ExportFailure f = failure.value_or(ExportFailure::failed);
                                    return p.reject(exportFailureCode(f), std::string(exportFailureMessage(f)));
                                }
                                p.resolve(*answer);
                            });
        });
    d.view<TarnScene3DView>("TarnScene3DView",
                            [](host::ViewBuilder<TarnScene3DView>& v) { TarnScene3DView::declare(v); });
    d.view<TarnScopeView>("TarnScopeView", [](host::ViewBuilder<TarnScopeView>& v) { TarnScopeView::declare(v); });
    d.view<TarnSceneMenuView>("TarnContextMenuView",
                              [](host::ViewBuilder<TarnSceneMenuView>& v) { TarnSceneMenuView::declare(v); });
    return d;
}

} // namespace tarn::previs

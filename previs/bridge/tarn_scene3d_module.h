#pragma once
// TarnScene3D: the previs scene for JavaScript. The module keeps nothing:
// it answers what this build can do, hands context-menu answers to the
// shared broker, saves an exported file where the user chooses, and
// registers the scene, scope and context-menu views.
#include "host/module_definition.h"
#include "host/native_module.h"

namespace tarn::previs {

class TarnScene3DModule : public host::NativeModule {
public:
    host::ModuleDefinition definition() override;
};

} // namespace tarn::previs

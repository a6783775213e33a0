#pragma once
// TarnSettingsList: one native view, the settings list; no constants, functions or events.
#include "host/native_module.h"

namespace tarn::components {

class TarnSettingsListModule : public host::NativeModule {
public:
    host::ModuleDefinition definition() override;
};

} // namespace tarn::components

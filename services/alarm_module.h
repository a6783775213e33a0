#pragma once
// TarnAlarm: the desktop has no system alarms, so every request is answered
// as unavailable while the interface JavaScript calls stays.
#include "host/native_module.h"

namespace tarn::services {

class TarnAlarmModule : public host::NativeModule {
public:
    host::ModuleDefinition definition() override;
};

} // namespace tarn::services

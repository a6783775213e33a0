#pragma once
// The application's list of native modules and life-cycle subscribers.
#include "host/module_registry.h"

namespace tarn {

void registerAppModules(host::ModuleRegistry& registry);

} // namespace tarn

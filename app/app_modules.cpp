#include "app_modules.h"

#include "editor/tarn_screenplay_module.h"

namespace tarn {

void registerAppModules(host::ModuleRegistry& registry) {
    (void)registry; // modules register here as they land
    registry.registerModule<TarnScreenplayModule>("TarnScreenplay");
}

} // namespace tarn

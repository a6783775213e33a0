#include "app_modules.h"

namespace tarn {

void registerAppModules(host::ModuleRegistry& registry) {
    (void)registry; // modules register here as they land
}

} // namespace tarn

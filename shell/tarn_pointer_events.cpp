// Pointer events for the JavaScript layer, switched on when the program is
// loaded, before the application delegate runs.
#include "host/pointer_events.h"

namespace tarn::shell {

struct TarnPointerEvents {
    static bool load() {
        host::setPointerEventsEnabled(true);
        return true;
    }
};

namespace {
[[maybe_unused]] const bool loaded = TarnPointerEvents::load();
} // namespace

} // namespace tarn::shell

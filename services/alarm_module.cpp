/*
 * Keeps the alarm calls of JavaScript answered without starting any work: permission resolves at
 * once as "denied", scheduling is rejected with "ERR_UNAVAILABLE", and cancelling succeeds and
 * returns an empty value.
 */
#include "services/alarm_module.h"

#include "core/json_fields.h"

namespace tarn::services {

host::ModuleDefinition TarnAlarmModule::definition() {
    using host::ArgType;
    // None of the handlers captures anything, so they do not depend on the module's lifetime.
    return host::ModuleDefinition("TarnAlarm")
        .asyncFunction("requestPermission", {}, [](const host::Args&, host::Promise p) { p.resolve(Json("denied")); })
        .asyncFunction("schedule", {host::arg(ArgType::String), host::arg(ArgType::Number), host::arg(ArgType::String)},
                       [](const host::Args&, host::Promise p) {
                           p.reject(host::ModuleError{"ERR_UNAVAILABLE",
                                                      "Systémové budíky (AlarmKit) nejsou na této platformě dostupné",
                                                      "Unavailable"});
                       })
        .function("cancel", {host::arg(ArgType::String)},
                  [](const host::Args&) -> Expected<Json, host::ModuleError> { return Json(); });
}

} // namespace tarn::services

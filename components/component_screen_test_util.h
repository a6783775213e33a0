#pragma once
// The components' tests drive each component through the host's module screen.
#include <string>

#include "core/json_fields.h"
#include "host/host_screen_test_support.h"

namespace tarn::components::test {

// A JavaScript string literal holding `doc` as JSON text.
inline std::string jsText(const Json& doc) { return json::dumpJson(Json(json::dumpJson(doc))); }

using ComponentScreen = host::test::ModuleScreen;

} // namespace tarn::components::test

/*
 * Runs test scripts in one JavaScript runtime; start() must come before eval() and waitFor(),
 * which dereference the runtime it builds.
 */
#pragma once
// The JavaScript host the service modules' tests drive them through.
#include <memory>
#include <string>

#include "host/js_runtime.h"
#include "host/module_registry.h"
#include "host/test_modules.h"

namespace tarn::services::testing {

struct ServicesRuntime {
    host::ModuleRegistry registry;
    // Declared after the registry, so it is destroyed before it.
    std::unique_ptr<host::JSRuntime> rt;
    void start() { rt = std::make_unique<host::JSRuntime>(registry); }
    std::string eval(const std::string& code) { return host::test::evalScript(*rt, code, 10000); }
    bool waitFor(const std::string& expr) {
        return host::test::waitUntil([&] { return eval(expr) == "true"; }, 10000);
    }
};

} // namespace tarn::services::testing

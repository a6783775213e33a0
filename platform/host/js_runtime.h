#pragma once
// The JavaScript engine (JavaScriptCore) on its own thread, joined to the
// module host: synchronous functions run on the JavaScript thread,
// asynchronous ones on their queue, and Promises and events come back to
// the JavaScript thread.
#include <cstddef>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include "host/module_host.h"

namespace tarn::host {

// What one bundle may take of the process. A call into JavaScript (the
// bundle, a timer, an event, a settled Promise) that runs longer than
// `callSeconds` is stopped; so is one during which the engine's heap grows
// past `heapBytes`. Both are logged as errors; the engine goes on.
struct JSRuntimeLimits {
    double callSeconds = 10;
    std::size_t heapBytes = std::size_t{1} << 30;
};

class JSRuntime {
public:
    explicit JSRuntime(ModuleRegistry& registry, RootViewContainer* root = nullptr, JSRuntimeLimits limits = {});
    ~JSRuntime();
    JSRuntime(const JSRuntime&) = delete;
    JSRuntime& operator=(const JSRuntime&) = delete;

    // Evaluates the bundle file on the JavaScript thread; `done` runs on the
    // main queue with whether it ran without an uncaught error.
    void loadBundle(const std::filesystem::path& file, std::function<void(bool ran)> done = {});

    // Evaluates code; `done` gets the result's text or the error (main queue).
    void evaluate(std::string code, std::function<void(Expected<std::string, ModuleError>)> done);

    std::shared_ptr<ModuleHost> host() const;

private:
    struct Impl;
    std::shared_ptr<Impl> impl_;
};

} // namespace tarn::host

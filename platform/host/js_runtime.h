#pragma once
// The JavaScript engine (QJSEngine) on its own thread, joined to the
// module host: synchronous functions run on the JavaScript thread,
// asynchronous ones on their queue, and Promises and events come back to
// the JavaScript thread.
#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include "host/module_host.h"

namespace tarn::host {

class JSRuntime {
public:
    JSRuntime(ModuleRegistry& registry, RootViewContainer* root = nullptr);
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

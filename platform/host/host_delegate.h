#pragma once
// The host factory and its delegate: where the bundle comes from and how the
// JavaScript application starts in a window.
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "host/js_runtime.h"
#include "host/module_registry.h"

namespace tarn::host {

class HostDelegate {
public:
    virtual ~HostDelegate() = default;
    // The resource "main.jsbundle" of the application's resources, and
    // nothing else (no development server, no download); absent when missing.
    virtual std::optional<std::filesystem::path> bundleURL() const;
    // The bridge's own bundle when it has one, else bundleURL().
    std::optional<std::filesystem::path> sourceURLForBridge(
        const std::optional<std::filesystem::path>& bridgeBundleURL) const;
};

class HostFactory {
public:
    HostFactory(std::shared_ptr<HostDelegate> delegate, ModuleRegistry& registry);

    // Starts a runtime for the root component `moduleName` with its views
    // placed in `root`; a missing bundle is logged and the runtime still exists.
    std::unique_ptr<JSRuntime> startApplication(const std::string& moduleName, RootViewContainer* root,
                                                std::function<void(bool ran)> loaded = {});

    const std::shared_ptr<HostDelegate>& delegate() const { return delegate_; }
    ModuleRegistry& registry() { return registry_; }

private:
    std::shared_ptr<HostDelegate> delegate_;
    ModuleRegistry& registry_;
};

} // namespace tarn::host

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

// Where the host finds the application's modules; the application gives
// its delegate one at launch.
class DependencyProvider {
public:
    virtual ~DependencyProvider() = default;
    virtual ModuleRegistry& registry() { return ModuleRegistry::shared(); }
};

class HostDelegate {
public:
    virtual ~HostDelegate() = default;
    void setDependencyProvider(std::shared_ptr<DependencyProvider> provider) { provider_ = std::move(provider); }
    DependencyProvider* dependencyProvider() const { return provider_.get(); }
    // The resource "main.jsbundle" of the application's resources, and
    // nothing else (no development server, no download); absent when missing.
    virtual std::optional<std::filesystem::path> bundleURL() const;
    // The bridge's own bundle when it has one, else bundleURL().
    std::optional<std::filesystem::path>
    sourceURLForBridge(const std::optional<std::filesystem::path>& bridgeBundleURL) const;

private:
    std::shared_ptr<DependencyProvider> provider_;
};

class HostFactory {
public:
    HostFactory(std::shared_ptr<HostDelegate> delegate, ModuleRegistry& registry);
    // The modules come from the delegate's dependency provider when the application starts.
    explicit HostFactory(std::shared_ptr<HostDelegate> delegate);

    // Starts a runtime for the root component `moduleName` with its views
    // placed in `root`; a missing bundle is logged and the runtime still exists.
    std::unique_ptr<JSRuntime> startApplication(const std::string& moduleName, RootViewContainer* root,
                                                std::function<void(bool ran)> loaded = {});

    const std::shared_ptr<HostDelegate>& delegate() const { return delegate_; }
    ModuleRegistry& registry();

private:
    std::shared_ptr<HostDelegate> delegate_;
    ModuleRegistry* registry_ = nullptr;
};

} // namespace tarn::host

/*
 * Finds the JavaScript bundle, picks the module registry and starts a runtime in a given root
 * view. A missing bundle still yields a runtime, with the failure reported through the log and the
 * callback.
 */
#include "host/host_delegate.h"

#include "core/app_paths.h"
#include "core/logger.h"
#include "core/scheduler.h"

namespace tarn::host {

std::optional<std::filesystem::path> HostDelegate::bundleURL() const {
    auto p = AppPaths::resource("main.jsbundle");
    std::error_code ec;
    // The error-code form does not throw; a missing path, a folder or a failed query all give no
    // bundle.
    if (!std::filesystem::is_regular_file(p, ec)) return std::nullopt;
    return p;
}

std::optional<std::filesystem::path>
HostDelegate::sourceURLForBridge(const std::optional<std::filesystem::path>& bridgeBundleURL) const {
    if (bridgeBundleURL) return bridgeBundleURL;
    return bundleURL();
}

HostFactory::HostFactory(std::shared_ptr<HostDelegate> delegate, ModuleRegistry& registry)
    : delegate_(std::move(delegate)), registry_(&registry) {}

HostFactory::HostFactory(std::shared_ptr<HostDelegate> delegate) : delegate_(std::move(delegate)) {}

// Looked up at each call, so a dependency provider set after construction still counts. A registry
// given to the constructor wins over it, and the shared one comes last.
ModuleRegistry& HostFactory::registry() {
    if (registry_) return *registry_;
    if (delegate_ && delegate_->dependencyProvider()) return delegate_->dependencyProvider()->registry();
    return ModuleRegistry::shared();
}

std::unique_ptr<JSRuntime> HostFactory::startApplication(const std::string& moduleName, RootViewContainer* root,
                                                         std::function<void(bool)> loaded) {
    TARN_DCHECK_ON_MAIN_THREAD(); // views and the host are main-thread objects
    auto runtime = std::make_unique<JSRuntime>(registry(), root);
    auto bundle = delegate_->sourceURLForBridge(std::nullopt);
    if (!bundle) {
        Logger("cz.tarn.app", "host")
            .error("JavaScript bundle main.jsbundle chybí; aplikace ", moduleName, " nespuštěna");
        // Runs before this function returns, so the caller does not have the runtime yet.
        if (loaded) loaded(false);
        return runtime;
    }
    runtime->loadBundle(*bundle, std::move(loaded));
    return runtime;
}

} // namespace tarn::host

/*
 * Keeps module factories and common view props in lists ordered by first registration, both
 * guarded by one mutex; the getters return copies, so a caller goes through them without the lock
 * and later registrations don't disturb it.
 */
#include "host/module_registry.h"

namespace tarn::host {

ModuleRegistry& ModuleRegistry::shared() {
    static ModuleRegistry r;
    return r;
}

void ModuleRegistry::registerModule(std::string name, Factory factory) {
    std::lock_guard lock(mutex_);
    for (auto& [n, f] : modules_) {
        if (n == name) {
            // Replaced in place: registering A, B, then A again leaves A first, with its new
            // factory.
            f = std::move(factory);
            return;
        }
    }
    modules_.emplace_back(std::move(name), std::move(factory));
}

std::vector<std::pair<std::string, ModuleRegistry::Factory>> ModuleRegistry::modules() const {
    std::lock_guard lock(mutex_);
    return modules_;
}

void ModuleRegistry::addCommonViewProp(CommonViewProp prop) {
    std::lock_guard lock(mutex_);
    for (auto& p : commonProps_)
        if (p.name == prop.name) {
            p = std::move(prop);
            return;
        }
    commonProps_.push_back(std::move(prop));
}

std::vector<CommonViewProp> ModuleRegistry::commonViewProps() const {
    std::lock_guard lock(mutex_);
    return commonProps_;
}

} // namespace tarn::host

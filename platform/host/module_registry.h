#pragma once
// The application's list of module types, the props every view takes, and
// what packages keep with the list (the life-cycle subscribers of
// "host/app_lifecycle.h").
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <typeindex>
#include <typeinfo>
#include <vector>

#include "host/native_module.h"

namespace tarn::host {

class ModuleRegistry {
public:
    using Factory = std::function<std::unique_ptr<NativeModule>()>;

    static ModuleRegistry& shared();

    void registerModule(std::string name, Factory factory);
    template <class M>
    void registerModule(std::string name) {
        registerModule(std::move(name), [] { return std::unique_ptr<NativeModule>(new M()); });
    }

    std::vector<std::pair<std::string, Factory>> modules() const;

    // A prop every view takes besides its own (the layout style), given by a package.
    void addCommonViewProp(CommonViewProp prop);
    std::vector<CommonViewProp> commonViewProps() const;

    // What a package keeps with the registry: one object of each type, made
    // on first use and kept as long as the registry.
    template <class T>
    T& packageData() {
        std::lock_guard lock(mutex_);
        std::shared_ptr<void>& slot = packageData_[std::type_index(typeid(T))];
        if (!slot) slot = std::make_shared<T>();
        return *static_cast<T*>(slot.get());
    }

private:
    mutable std::mutex mutex_;
    std::vector<std::pair<std::string, Factory>> modules_;
    std::vector<CommonViewProp> commonProps_;
    std::map<std::type_index, std::shared_ptr<void>> packageData_;
};

} // namespace tarn::host

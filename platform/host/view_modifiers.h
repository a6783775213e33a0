#pragma once
// Named view modifiers: packages register a factory under a name, and
// JavaScript applies modifiers by name to any view with the "modifiers" prop,
// [{"name": ..., "params": {...}}]. A new value of the prop undoes the
// modifiers the view had and applies the new ones, in order.
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "core/json_fields.h"
#include "host/module_registry.h"

namespace tarn::host {

class NativeUIView;

// One modifier with its parameters, applied to one view.
class ViewModifier {
public:
    virtual ~ViewModifier() = default;
    virtual void apply(NativeUIView& view) = 0;
    // Takes back what apply did.
    virtual void undo(NativeUIView& view) = 0;
};

// Called with the parameter dictionary JavaScript gave ({} when none).
using ViewModifierFactory = std::function<std::unique_ptr<ViewModifier>(const Json& params)>;

class ViewModifierRegistry {
public:
    // The process's registry, kept for the life of the process.
    static ViewModifierRegistry& shared();

    // A later factory under the same name replaces the earlier one.
    void registerModifier(std::string name, ViewModifierFactory factory);
    // None for a name nobody registered.
    std::unique_ptr<ViewModifier> make(const std::string& name, const Json& params) const;
    // In the order of registration.
    std::vector<std::string> names() const;

private:
    mutable std::mutex mutex_;
    std::vector<std::pair<std::string, ViewModifierFactory>> factories_;
};

// The "modifiers" prop of every view, backed by `modifiers`.
void addViewModifiersProp(ModuleRegistry& registry, ViewModifierRegistry& modifiers = ViewModifierRegistry::shared());

} // namespace tarn::host

/*
 * Turns the "modifiers" prop into modifier objects on a view. The setter checks the value, asks
 * the registry to build each named modifier and hands the finished list to the view in one call.
 * The registry keeps pairs of name and factory in a vector behind a mutex.
 */
#include "host/view_modifiers.h"

#include "core/logger.h"
#include "host/native_ui_view.h"

namespace tarn::host {
namespace {

// Returns the refusal text, or nothing when the value is fine. Null, an empty array and missing or
// null params pass; unknown names are not caught here.
std::optional<std::string> checkModifiersProp(const Json& v) {
    if (v.is_null()) return std::nullopt;
    const char* refusal = "modifiers má být pole objektů {name: text, params: objekt}.";
    if (!v.is_array()) return refusal;
    for (const Json& m : v) {
        if (!m.is_object() || !m.contains("name") || !m["name"].is_string()) return refusal;
        if (m.contains("params") && !m["params"].is_null() && !m["params"].is_object()) return refusal;
    }
    return std::nullopt;
}

} // namespace

ViewModifierRegistry& ViewModifierRegistry::shared() {
    static auto* registry = new ViewModifierRegistry(); // for the life of the process
    return *registry;
}

void ViewModifierRegistry::registerModifier(std::string name, ViewModifierFactory factory) {
    std::lock_guard lock(mutex_);
    for (auto& [n, f] : factories_)
        if (n == name) {
            // Replaced in place, so the name keeps its position in names().
            f = std::move(factory);
            return;
        }
    factories_.emplace_back(std::move(name), std::move(factory));
}

std::unique_ptr<ViewModifier> ViewModifierRegistry::make(const std::string& name, const Json& params) const {
    // Copied under the lock but called after its release: a factory that used this registry would
    // otherwise deadlock on the mutex.
    ViewModifierFactory factory;
    {
        std::lock_guard lock(mutex_);
        for (const auto& [n, f] : factories_)
            if (n == name) factory = f;
    }
    return factory ? factory(params) : nullptr;
}

std::vector<std::string> ViewModifierRegistry::names() const {
    std::lock_guard lock(mutex_);
    std::vector<std::string> r;
    for (const auto& entry : factories_) r.push_back(entry.first);
    return r;
}

void addViewModifiersProp(ModuleRegistry& registry, ViewModifierRegistry& modifiers) {
    // The setter holds a reference to modifiers, which must outlive the module registry's use of
    // it.
    registry.addCommonViewProp(CommonViewProp{
        "modifiers", checkModifiersProp, [&modifiers](NativeView& view, const Json& v) {
            if (checkModifiersProp(v)) return;
            std::vector<std::shared_ptr<ViewModifier>> made;
            if (v.is_array())
                for (const Json& m : v) {
                    const std::string name = m["name"].get<std::string>();
                    const Json params = m.contains("params") && m["params"].is_object() ? m["params"] : Json::object();
                    if (auto modifier = modifiers.make(name, params))
                        made.push_back(std::move(modifier));
                    else
                        Logger("cz.tarn.app", "host").notice("Modifikátor pohledu ", name, " neexistuje; vynechán");
                }
            // Null and an empty array arrive here with an empty list, which clears the view's
            // modifiers.
            NativeUIView::viewFor(view).setModifiers(std::move(made));
        }});
}

} // namespace tarn::host

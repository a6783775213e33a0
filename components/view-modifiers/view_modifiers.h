#pragma once
// Named view modifiers for list and scroll layouts: a clear bar reserving
// room at the top or bottom ("tarnEdgeBar"), a minimum list row height
// ("tarnMinRowHeight") and vertical list row insets ("tarnRowVerticalInsets").
// The TarnSwiftUIModifiers module registers them once per process.
#include <functional>

#include "core/json_fields.h"
#include "host/module_definition.h"
#include "host/native_module.h"
#include "host/view_modifiers.h"

namespace tarn::components {

// A number parameter: missing or not a number gives 0.
double modifierNumber(const Json& params, const char* key);

enum class VerticalEdge { Top, Bottom };
// The bottom only for the text "bottom" exactly.
VerticalEdge modifierEdge(const Json& params);

class TarnEdgeBarModifier : public host::ViewModifier {
public:
    TarnEdgeBarModifier(VerticalEdge edge, double height) : edge(edge), height(height) {}
    void apply(host::NativeUIView& view) override;
    void undo(host::NativeUIView& view) override;
    const VerticalEdge edge;
    const double height;
};

class TarnMinRowHeightModifier : public host::ViewModifier {
public:
    explicit TarnMinRowHeightModifier(double height) : height(height) {}
    void apply(host::NativeUIView& view) override;
    void undo(host::NativeUIView& view) override;
    const double height;

private:
    std::optional<double> before_;
};

class TarnRowVerticalInsetsModifier : public host::ViewModifier {
public:
    explicit TarnRowVerticalInsetsModifier(double value) : value(value) {}
    void apply(host::NativeUIView& view) override;
    void undo(host::NativeUIView& view) override;
    const double value;

private:
    std::optional<double> topBefore_, bottomBefore_;
};

// Gets onto the main thread from any thread: runs `fn` now when called
// there, else posts it to the main queue and returns at once.
struct MainActorOnce {
    static void run(std::function<void()> fn);
};

// Registers the three modifiers with the host's registry, once per process (main thread).
void registerViewModifiers();
// How many times they were registered: never more than once.
int viewModifierRegistrations();

class TarnSwiftUIModifiersModule : public host::NativeModule {
public:
    TarnSwiftUIModifiersModule();
    host::ModuleDefinition definition() override;
};

} // namespace tarn::components

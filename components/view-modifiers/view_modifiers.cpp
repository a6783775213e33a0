/*
 * Provides three named modifiers, built from JSON parameters, that change a view in apply() and
 * take the change back in undo(). The edge bar adds and later subtracts an amount, while the two
 * list modifiers save the environment value they replace and put it back. Constructing the module
 * triggers the registration on the main thread, and a static flag turns repeats into no-ops.
 */
#include "view-modifiers/view_modifiers.h"

#include "core/scheduler.h"
#include "host/host_views.h"
#include "host/native_ui_view.h"

namespace tarn::components {
namespace {

int gViewModifierRegistrations = 0;

// Moves the scroll view's clear band, or the view's own padding, at `edge` by `delta`.
void shiftEdgeBar(host::NativeUIView& view, VerticalEdge edge, double delta) {
    const bool bottom = edge == VerticalEdge::Bottom;
    if (auto* scroll = dynamic_cast<host::ScrollView*>(&view)) {
        // Both insets are read and written back together, so the other edge keeps its value: (10,
        // 0) with a bottom bar of 48 becomes (10, 48).
        auto [top, bot] = scroll->viewportInsets();
        scroll->setViewportInsets(bottom ? top : top + delta, bottom ? bot + delta : bot);
        return;
    }
    ui::FlexEdges padding = view.addedPadding();
    (bottom ? padding.bottom : padding.top) += delta;
    view.setAddedPadding(padding);
}

} // namespace

double modifierNumber(const Json& params, const char* key) {
    if (!params.is_object() || !params.contains(key) || !params[key].is_number()) return 0;
    return params[key].get<double>();
}

VerticalEdge modifierEdge(const Json& params) {
    const bool bottom = params.is_object() && params.contains("edge") && params["edge"].is_string() &&
                        params["edge"].get<std::string>() == "bottom";
    return bottom ? VerticalEdge::Bottom : VerticalEdge::Top;
}

void TarnEdgeBarModifier::apply(host::NativeUIView& view) { shiftEdgeBar(view, edge, height); }
// Edge and height are const, so this subtracts exactly what apply() added, and bars on the same
// edge can be undone in any order.
void TarnEdgeBarModifier::undo(host::NativeUIView& view) { shiftEdgeBar(view, edge, -height); }

void TarnMinRowHeightModifier::apply(host::NativeUIView& view) {
    // Keeps the replaced value for undo(). Modifiers stacked on one view must be undone last
    // first: if 40 and then 60 are applied and the 40 is undone first, undoing the 60 brings 40
    // back.
    before_ = view.setEnvironmentValue(host::kMinListRowHeight, height);
}
void TarnMinRowHeightModifier::undo(host::NativeUIView& view) {
    view.setEnvironmentValue(host::kMinListRowHeight, before_);
}

void TarnRowVerticalInsetsModifier::apply(host::NativeUIView& view) {
    topBefore_ = view.setEnvironmentValue(host::kListRowInsetTop, value);
    bottomBefore_ = view.setEnvironmentValue(host::kListRowInsetBottom, value);
}
void TarnRowVerticalInsetsModifier::undo(host::NativeUIView& view) {
    view.setEnvironmentValue(host::kListRowInsetBottom, bottomBefore_);
    view.setEnvironmentValue(host::kListRowInsetTop, topBefore_);
}

void MainActorOnce::run(std::function<void()> fn) {
    if (mainQueue().isMainThread())
        fn();
    else
        onMain(std::move(fn));
}

void registerViewModifiers() {
    // The flag and the counter below have no lock, so they rely on this thread rule.
    TARN_DCHECK_ON_MAIN_THREAD();
    static bool registered = false;
    if (registered) return;
    registered = true;
    ++gViewModifierRegistrations;
    auto& registry = host::ViewModifierRegistry::shared();
    // The factory makes a new modifier at each call, so values saved for undo are not shared
    // between modifiers.
    registry.registerModifier("tarnEdgeBar", [](const Json& p) {
        return std::make_unique<TarnEdgeBarModifier>(modifierEdge(p), modifierNumber(p, "height"));
    });
    registry.registerModifier("tarnMinRowHeight", [](const Json& p) {
        return std::make_unique<TarnMinRowHeightModifier>(modifierNumber(p, "height"));
    });
    registry.registerModifier("tarnRowVerticalInsets", [](const Json& p) {
        return std::make_unique<TarnRowVerticalInsetsModifier>(modifierNumber(p, "value"));
    });
}

int viewModifierRegistrations() { return gViewModifierRegistrations; }

// On the main thread the modifiers are registered before the constructor returns; on another
// thread the work is only queued and may run later.
TarnSwiftUIModifiersModule::TarnSwiftUIModifiersModule() {
    // Every new instance asks; only the first registration takes effect.
    MainActorOnce::run([] { registerViewModifiers(); });
}

host::ModuleDefinition TarnSwiftUIModifiersModule::definition() {
    // The definition carries just a constant; the modifiers themselves are found by name in the
    // registry.
    return host::ModuleDefinition("TarnSwiftUIModifiers").constant("rowVerticalInsets", true);
}

} // namespace tarn::components

#pragma once
// Soft edge effects on every scroll area of the process: a fade over the
// content at the top and bottom edges while content lies beyond them. A
// scroll view marked "tarn.noTopEdge" (or whose direct superview is) hides
// its top effect while its content rests within 2 points of the top.
#include <QWidget>

#include "host/module_definition.h"
#include "host/module_registry.h"
#include "host/native_module.h"

class QAbstractScrollArea;

namespace tarn::components {

inline constexpr const char* kNoTopEdgeIdentifier = "tarn.noTopEdge";

// The "accessibilityIdentifier" prop of every view: names the view's widget
// (its object name), where tests and the scroll edge find it.
void addAccessibilityIdentifierProp(host::ModuleRegistry& registry);

// Puts the effects on every scroll area from now on, once per process (main thread).
void installScrollEdgeEffects();
// How many times the effects were installed: never more than once.
int scrollEdgeInstalls();

// The effect at one edge of `area`, once the area has been shown; none before.
QWidget* scrollEdgeEffect(QAbstractScrollArea& area, bool top);

class TarnScrollEdgeModule : public host::NativeModule {
public:
    TarnScrollEdgeModule();
    host::ModuleDefinition definition() override;
};

} // namespace tarn::components

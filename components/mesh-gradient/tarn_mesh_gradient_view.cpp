/*
 * Keeps the gradient's settings in the view and passes them on to a Qt widget. Each prop handler
 * in declare() edits settings_ through change(), which also pushes the result to the widget if
 * there is one. createWidget() hands over whatever has gathered by then, so props and widget may
 * come in either order.
 */
#include "mesh-gradient/tarn_mesh_gradient_view.h"

#include <cmath>

#include "core/json_fields.h"

namespace tarn::components {

TarnMeshGradientView::TarnMeshGradientView() {
    setBackgroundColor(ui::Color::clear());
    setOpaque(false);
}

QWidget* TarnMeshGradientView::createWidget() {
    auto* w = new MeshGradientWidget(); // owned by ui::View
    // Without this, props set before the widget existed would stay unseen until the next change.
    w->setSettings(settings_);
    gradient_ = w;
    return w;
}

void TarnMeshGradientView::declare(host::ViewBuilder<TarnMeshGradientView>& v) {
    using host::ArgType;
    // A number JavaScript could not give (NaN arrives as null) keeps the value it had.
    auto number = [](const Json& j, double fallback) {
        // The value is read only once it is known to be a number; infinity falls back as NaN does.
        return j.is_number() && std::isfinite(j.get<double>()) ? j.get<double>() : fallback;
    };
    v.prop("colors", ArgType::StringArray,
           [](TarnMeshGradientView& view, const Json& j) {
               const auto texts = j.get<std::vector<std::string>>();
               view.change([&](MeshGradientSettings& s) { s.colors = meshPaletteFromTexts(texts); });
           })
        .prop("speed", ArgType::Number,
              [number](TarnMeshGradientView& view, const Json& j) {
                  view.change([&](MeshGradientSettings& s) { s.speed = number(j, s.speed); });
              })
        .prop("variant", ArgType::String,
              [](TarnMeshGradientView& view, const Json& j) {
                  view.change([&](MeshGradientSettings& s) {
                      // Null or any other non-string selects "waves" instead of keeping the last
                      // variant.
                      s.variant = j.is_string() ? j.get<std::string>() : std::string("waves");
                  });
              })
        .prop("animated", ArgType::Bool,
              [](TarnMeshGradientView& view, const Json& j) {
                  // Only an explicit false clears the flag; null counts as true.
                  view.change([&](MeshGradientSettings& s) { s.animated = !j.is_boolean() || j.get<bool>(); });
              })
        .prop("seed", ArgType::Number, [number](TarnMeshGradientView& view, const Json& j) {
            view.change([&](MeshGradientSettings& s) { s.seed = number(j, s.seed); });
        });
}

host::ModuleDefinition TarnMeshGradientModule::definition() {
    host::ModuleDefinition d("TarnMeshGradient");
    d.view<TarnMeshGradientView>("TarnMeshGradientView",
                                 [](host::ViewBuilder<TarnMeshGradientView>& v) { TarnMeshGradientView::declare(v); });
    return d;
}

} // namespace tarn::components

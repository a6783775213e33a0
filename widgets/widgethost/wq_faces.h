#pragma once
// The faces the host can show: one per widget kind (the gallery's ten, in
// the bundle's order) and the shared pieces drawn alone for people to look
// at. A widget registers its face under its kind; a kind without one shows
// its gate and header.
#include <QImage>

#include <functional>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "widgethost/widget_theme.h"
#include "widgethost/widget_timeline.h"
#include "widgethost/wq_view.h"

namespace tarn::widgets {

struct WidgetFace {
    std::string kind;
    std::string name;        // Czech, for the gallery
    std::string description; // Czech, for the gallery
    std::set<TarnSize> sizes;
    std::function<WNodePtr(const TarnEntry&, TarnSize)> build;
    std::optional<TarnTint> tint; // the container background's tint
};

// The ten kinds in the bundle's order, with any registered faces.
const std::vector<WidgetFace>& widgetFaces();
const WidgetFace* widgetFace(std::string_view kind);
// Replaces the face of a kind (the widgets call it once at start).
void registerWidgetFace(WidgetFace face);

// "piece.header", "piece.fitlist", … : the shared pieces on the sample.
std::vector<std::string> pieceNames();
std::optional<WidgetFace> pieceFace(std::string_view name);

struct RenderedFace {
    QImage image;
    std::vector<TapTarget> taps;
};
RenderedFace renderFace(const WidgetFace& face, TarnSize size, const TarnEntry& entry, const TarnInk& ink,
                        double devicePixelRatio = 1.0);

} // namespace tarn::widgets

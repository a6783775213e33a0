#pragma once
// The faces the host can show: one per widget kind (the gallery's ten, in
// the bundle's order) and the shared pieces drawn alone for people to look
// at. The ten are the widgets' declarations (wq_widgets.h); a test may
// replace one.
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
    // The container background's tint for an entry and size; a tinted face
    // is drawn in the dark scheme. None: the plain background.
    std::function<std::optional<TarnTint>(const TarnEntry&, TarnSize)> tint;
};

// The ten kinds in the bundle's order.
const std::vector<WidgetFace>& widgetFaces();
const WidgetFace* widgetFace(std::string_view kind);
// Replaces the face of a kind (the widgets call it once at start).
void registerWidgetFace(WidgetFace face);

// "piece.header", "piece.fitlist", … : the shared pieces on the sample.
std::vector<std::string> pieceNames();
std::optional<WidgetFace> pieceFace(std::string_view name);

struct RenderedFace {
    QImage image;
    std::vector<TapTarget> taps; // outermost first
    std::vector<DrawnText> texts;
    bool ticking = false; // a running timer: draw again in a second
};
// What a tap at `at` (face coordinates) does: the innermost target there.
const TapAction* tapAt(const RenderedFace& face, QPointF at);
// `clock` is the moment running timers count from (the entry's date when absent).
RenderedFace renderFace(const WidgetFace& face, TarnSize size, const TarnEntry& entry, const TarnInk& ink,
                        double devicePixelRatio = 1.0, std::optional<double> clock = std::nullopt);

} // namespace tarn::widgets

#pragma once
// The mesh-gradient background's values: colour texts, the default palette,
// and the drifting points for a phase time. No Qt.
#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "paint/mesh_gradient.h"

namespace tarn::components {

struct MeshGradientSettings {
    std::vector<paint::MeshColor> colors; // empty: the default palette
    double speed = 1;
    std::string variant = "waves";
    bool animated = true;
    double seed = 0;
};

// Four pinks, shared.
const std::vector<paint::MeshColor>& meshDefaultPalette();
// "#RRGGBB" or "RRGGBB", white space around ignored; anything else gives none.
std::optional<paint::MeshColor> meshColorFromText(std::string_view text);
// The readable colours of `texts`, or the default palette when none is.
std::vector<paint::MeshColor> meshPaletteFromTexts(const std::vector<std::string>& texts);

// The nine points for `variant` at phase time `t` ("ambient": calm, anything else: waves).
std::array<paint::MeshPoint, 9> meshPointsAt(std::string_view variant, double t);
// Whether every point is a finite number (a phase of infinity gives none that are).
bool meshPointsFinite(const std::array<paint::MeshPoint, 9>& points);
// The phase time: the clock times speed while animated, else the seed.
double meshPhase(const MeshGradientSettings& s, double secondsSince2001);
// The mesh to draw: points at `t`, palette colour i mod its size for point i, no smoothing.
paint::MeshGradient meshGradientAt(const MeshGradientSettings& s, double t);

// Seconds since 1 January 2001, 00:00 UTC, of a Unix time.
inline double meshSecondsSince2001(double unixSeconds) { return unixSeconds - 978307200.0; }

} // namespace tarn::components

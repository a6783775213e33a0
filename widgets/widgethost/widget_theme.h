#pragma once
// The widgets' visual vocabulary: size classes, the ink that adapts accents to
// the rendering mode and colour scheme, colours from hex text and calendar
// names, the tint palette and the container background. Plain values; the
// view layer turns them into Qt colours and brushes.
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace tarn::widgets {

enum class TarnSize { Small, Medium, Large, Tall, Wide };
inline constexpr TarnSize kAllSizes[] = {TarnSize::Small, TarnSize::Medium, TarnSize::Large, TarnSize::Tall,
                                         TarnSize::Wide};
const char* sizeName(TarnSize size);
std::optional<TarnSize> sizeNamed(std::string_view name);
// The sizes a widget offers, in the gallery's fixed order (small, medium,
// large, wide, tall) whatever order the widget named them in.
std::vector<TarnSize> offeredSizes(const std::set<TarnSize>& sizes);
// Face size in pixels at scale 1, as the desktop host draws each class.
struct FaceSize {
    int width = 0, height = 0;
};
FaceSize faceSize(TarnSize size);

// sRGB components 0…1 and opacity.
struct WColor {
    double r = 0, g = 0, b = 0, a = 1;
    bool operator==(const WColor&) const = default;
};

namespace named {
inline constexpr WColor white{1, 1, 1, 1};
inline constexpr WColor black{0, 0, 0, 1};
inline constexpr WColor grey{142 / 255.0, 142 / 255.0, 147 / 255.0, 1};
inline constexpr WColor red{255 / 255.0, 59 / 255.0, 48 / 255.0, 1};
inline constexpr WColor green{52 / 255.0, 199 / 255.0, 89 / 255.0, 1};
inline constexpr WColor blue{0 / 255.0, 122 / 255.0, 255 / 255.0, 1};
inline constexpr WColor orange{255 / 255.0, 149 / 255.0, 0 / 255.0, 1};
inline constexpr WColor purple{175 / 255.0, 82 / 255.0, 222 / 255.0, 1};
inline constexpr WColor pink{255 / 255.0, 45 / 255.0, 85 / 255.0, 1};
inline constexpr WColor teal{48 / 255.0, 176 / 255.0, 199 / 255.0, 1};
inline constexpr WColor indigo{88 / 255.0, 86 / 255.0, 214 / 255.0, 1};
} // namespace named

// "#RRGGBB" read as a hex scanner reads it; grey for unreadable text.
WColor colorFromHex(std::string_view hex);
WColor calendarColor(std::string_view cal, const std::optional<std::string>& hex);
// Perceptual mix in OKLab: `fraction` of the way from `a` toward `b`.
WColor mixOklab(const WColor& a, const WColor& b, double fraction);

enum class RenderingMode { FullColor, Accented, Vibrant };
enum class ColorScheme { Light, Dark };

struct TarnInk {
    RenderingMode mode = RenderingMode::FullColor;
    ColorScheme scheme = ColorScheme::Dark;
    // Foreground marks: white unless full colour; 35 % toward black in light.
    WColor accent(const WColor& c) const;
    // The translucent wash behind such marks.
    WColor fill(const WColor& c) const;
};

struct TarnTint {
    std::string top, bottom, textFrom, textTo;
    bool operator==(const TarnTint&) const = default;
    static std::optional<TarnTint> named(std::string_view name);
};

// The container background: a top-to-bottom gradient for a tint, else plain
// black (dark) or white (light).
struct TarnBackground {
    std::optional<TarnTint> tint;
    ColorScheme scheme = ColorScheme::Dark;
    std::vector<WColor> stops() const;
};

// Content margins: 17 where the desktop gives none, else at least 14.
double contentMargin(double given);

} // namespace tarn::widgets

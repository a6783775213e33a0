#pragma once
// Colour maths of the camera look on the CPU: the matrices between Display P3,
// Rec.709 and Sony's S-Gamut3 / S-Gamut3.Cine, and Hable's piecewise power
// filmic curve used as the display tone curve of scene-linear light.
#include <array>
#include <optional>
#include <string_view>

namespace tarn {

// The filmic curve packed for the kernels (112 bytes): head = (input scale,
// x0, x1, 0); for segment i, seg[2i] = (offsetX, offsetY, scaleX, scaleY) and
// seg[2i+1] = (lnA, b, 0, 0).
struct ToneCurveGpu {
    std::array<float, 4> head{};
    std::array<std::array<float, 4>, 6> seg{};
};
static_assert(sizeof(ToneCurveGpu) == 112);

namespace SLog3Math {

// 3 x 3, row by row; row i gives output channel i of a column vector.
using Matrix3 = std::array<double, 9>;

struct Chromaticity {
    double x;
    double y;
};
struct Primaries {
    Chromaticity red;
    Chromaticity green;
    Chromaticity blue;
};

inline constexpr Primaries rec709{{0.64, 0.33}, {0.30, 0.60}, {0.15, 0.06}};
inline constexpr Primaries displayP3{{0.68, 0.32}, {0.265, 0.69}, {0.15, 0.06}};
inline constexpr Primaries sGamut3Cine{{0.766, 0.275}, {0.225, 0.800}, {0.089, -0.087}};
inline constexpr Primaries sGamut3{{0.730, 0.280}, {0.140, 0.855}, {0.100, -0.050}};
inline constexpr Chromaticity d65{0.3127, 0.3290};

Matrix3 rgbToXyz(const Primaries& primaries, Chromaticity white);
Matrix3 inverse(const Matrix3& m);
Matrix3 multiply(const Matrix3& a, const Matrix3& b);

// Computed once on first use.
const Matrix3& displayP3ToRec709();
const Matrix3& rec709ToDisplayP3();
const Matrix3& rec709ToSGamut3Cine();
const Matrix3& rec709ToSGamut3();

using GamutRows = std::array<std::array<float, 4>, 3>;
// Linear source primaries to the log gamut ("sgamut3" or "sgamut3cine");
// none for any other text.
std::optional<GamutRows> gamutRows(std::string_view gamut, bool displayP3);

struct Hable {
    struct Segment {
        double offsetX = 0;
        double offsetY = 0;
        double scaleX = 1;
        double scaleY = 1;
        double lnA = 0;
        double b = 1;
    };

    double inputScale = 1;
    double x0 = 0;
    double x1 = 0;
    std::array<Segment, 3> segments{}; // toe, linear, shoulder

    // Hable's construction from the user parameters (gamma 1).
    static Hable fromUser(double exposure, double toeStrength, double toeLength, double shoulderStrength,
                          double shoulderLength, double shoulderAngle);
    double eval(double x) const;
    ToneCurveGpu gpuCurve() const;
};

// The built-in display curve of the look, made once.
const Hable& agx();

} // namespace SLog3Math
} // namespace tarn

#pragma once
// The orb: a glassy blue disc of radius 0.46 of the height with a glowing,
// wavy strand of light inside, refraction with a slight colour split at the
// edge, a rim light and a highlight, on a transparent background. One
// formula twice: as GLSL text compiled on the GPU device at run time, and in
// C++ (the reference the GPU is checked against, and the picture drawn when
// there is no GPU).
#include <array>
#include <cstdint>

#include <QImage>

namespace tarn::components {

// The shader's parameters: 16 bytes, as the kernel reads them.
struct OrbUniforms {
    float time = 0; // seconds since the view was made
    float padding = 0;
    float resolution[2] = {0, 0}; // drawable pixels
};
static_assert(sizeof(OrbUniforms) == 16);

inline constexpr float kOrbRadius = 0.46f; // of the height

// The GLSL text of the kernel "tarn_orb_fragment": one invocation a pixel,
// written premultiplied into the rgba8 image at binding 0.
const char* orbShaderSource();

// One pixel (x, y: its centre, origin top left, y down), premultiplied RGBA.
std::array<float, 4> orbPixel(float x, float y, float time, float width, float height);

// The whole picture in C++, premultiplied RGBA8.
QImage renderOrbReference(int width, int height, float time);

} // namespace tarn::components

#pragma once
// A 3 × 3 mesh gradient drawn into a plain pixel buffer: nine control points
// in unit coordinates of the picture, one colour each. Positions and colours
// are interpolated between the points, either bilinearly or smoothed (cubic
// through the neighbours, so the rows and columns meet without creases).
// No toolkit types: views paint the buffer with whatever they draw with.
#include <array>
#include <cstdint>
#include <span>
#include <vector>

namespace tarn::paint {

struct MeshPoint {
    float x = 0;
    float y = 0;
    bool operator==(const MeshPoint&) const = default;
};

// Straight (not premultiplied) colour, each channel 0 to 1.
struct MeshColor {
    float r = 0;
    float g = 0;
    float b = 0;
    float a = 1;
    bool operator==(const MeshColor&) const = default;
};

struct MeshGradient {
    // Row by row from the top left.
    std::array<MeshPoint, 9> points{
        {{0, 0}, {0.5f, 0}, {1, 0}, {0, 0.5f}, {0.5f, 0.5f}, {1, 0.5f}, {0, 1}, {0.5f, 1}, {1, 1}}};
    std::array<MeshColor, 9> colors{};
    bool smoothsColors = true;
    // Pixels the mesh leaves uncovered (a centre pulled far off folds it).
    MeshColor background{0, 0, 0, 0};
};

// The mesh's position and colour at parameter (u, v) in [0, 1]².
MeshPoint meshPosition(const MeshGradient& mesh, float u, float v);
MeshColor meshColor(const MeshGradient& mesh, float u, float v);

// Fills `pixels` (rows of `stride` 32-bit words, `width` × `height` used)
// with the mesh stretched over the whole picture. Each word is premultiplied
// 0xAARRGGBB, the layout of Qt's ARGB32_Premultiplied and Cairo's ARGB32.
void rasterizeMeshGradient(const MeshGradient& mesh, std::uint32_t* pixels, int width, int height, int stride);

// The same into a new tightly packed buffer (width × height words).
std::vector<std::uint32_t> rasterizeMeshGradient(const MeshGradient& mesh, int width, int height);

// Colours for the nine points from fewer or more: the first nine, and when
// fewer are given they repeat in order (none gives clear).
std::array<MeshColor, 9> meshColorsFrom(std::span<const MeshColor> colors);

} // namespace tarn::paint

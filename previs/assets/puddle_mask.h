#pragma once
// A tileable puddle mask for wet floors from two layers of value noise.
#include <cstdint>
#include <functional>
#include <vector>

namespace tarn::previs {

// Tileable value noise over an n × n grid; x and y in grid periods.
std::function<double(double x, double y)> valueNoise(int n, std::uint32_t seed);

// size × size bytes, row by row: 0 dry, 255 full puddle.
std::vector<std::uint8_t> puddleMask(std::uint32_t seed, int size);

} // namespace tarn::previs

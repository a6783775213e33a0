#pragma once
// Failures of the scene layer, as values.
#include <cstdint>
#include <string>

namespace tarn::scene {

struct SceneError {
    enum class Kind : std::uint8_t {
        invalidArgument, // arrays of unlike lengths, an index past the vertices, a bad size
        overLimit,       // a vertex count or texture side past its cap
    };
    Kind kind = Kind::invalidArgument;
    std::string message;
};

// Caps on sizes that come from outside (model files, generated geometry).
inline constexpr std::size_t maxMeshVertices = std::size_t{1} << 24;
inline constexpr int maxTextureSide = 8192;

} // namespace tarn::scene

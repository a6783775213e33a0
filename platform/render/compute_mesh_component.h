#pragma once
// A model whose vertices a compute kernel writes into a device buffer (for
// example falling precipitation): a plain triangle list of interleaved
// vertices, 8 floats each: position xyz, normal xyz, texture uv.
#include <cstddef>

#include "gpu/buffer.h"
#include "scene/bounding_box.h"
#include "scene/material.h"

namespace tarn::render {

struct ComputeMeshComponent {
    gpu::BufferRef vertices;
    std::size_t vertexCount = 0; // a multiple of 3; clamped to what the buffer holds
    scene::Material material;
    scene::BoundingBox bounds; // local; what culling uses
};

inline constexpr std::size_t computeMeshVertexFloats = 8;

} // namespace tarn::render

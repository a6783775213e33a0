#pragma once
// Vertices and triangles collected by the procedural mesh primitives; one
// accumulator per material, turned into a mesh once every shape is in.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

#include <glm/vec2.hpp>
#include <glm/vec3.hpp>

namespace tarn {

struct MeshAccumulator {
    std::vector<glm::vec3> positions;
    std::vector<glm::vec3> normals;     // unit, one per position
    std::vector<glm::vec2> uvs;         // one per position
    std::vector<std::uint32_t> indices; // three per triangle

    // The index the next appended vertex gets.
    std::uint32_t base() const { return static_cast<std::uint32_t>(positions.size()); }
    void addVertex(const glm::vec3& p, const glm::vec3& n, const glm::vec2& uv) {
        positions.push_back(p);
        normals.push_back(n);
        uvs.push_back(uv);
    }
    void addTriangle(std::uint32_t a, std::uint32_t b, std::uint32_t c) {
        indices.push_back(a);
        indices.push_back(b);
        indices.push_back(c);
    }
    // Room for `vertices` and `indices` more, growing at least geometrically
    // so many small shapes still append in amortised constant time.
    void reserveMore(std::size_t vertices, std::size_t indexCount) {
        auto grow = [](auto& v, std::size_t more) {
            const std::size_t need = v.size() + more;
            if (need > v.capacity()) v.reserve(std::max(need, 2 * v.capacity()));
        };
        grow(positions, vertices);
        grow(normals, vertices);
        grow(uvs, vertices);
        grow(indices, indexCount);
    }
    // Without triangles an accumulator makes no entity.
    bool isEmpty() const { return indices.empty(); }
};

} // namespace tarn

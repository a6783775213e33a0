#pragma once
// Reads a model file into an entity tree of the scene layer: glTF and GLB
// through tinygltf, OBJ, FBX and DAE through assimp. USDZ has no reader here.
// glTF is self-contained (files beside it are not followed); an OBJ, FBX or
// DAE file may name material libraries and images beneath its own folder.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "core/expected.h"
#include "scene/entity.h"

namespace tarn::previs {

// The error is a readable text.
using ModelResult = Expected<scene::EntityRef, std::string>;

ModelResult readModelFile(const std::filesystem::path& file);
// `extension` as a file name has it ("glb", "OBJ", ...); GLB is also known by its bytes.
ModelResult readModelBytes(std::span<const std::uint8_t> bytes, std::string_view extension);

namespace detail {
ModelResult readGltf(std::span<const std::uint8_t> bytes, bool binary);
// `folder`: where the model's side files may come from; none for bytes alone.
ModelResult readWithAssimp(std::span<const std::uint8_t> bytes, const std::string& extension,
                           const std::optional<std::filesystem::path>& folder = std::nullopt);
} // namespace detail

} // namespace tarn::previs

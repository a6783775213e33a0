#pragma once
// Reads a model file into an entity tree of the scene layer: glTF and GLB
// through tinygltf, USDZ (and lone USDA or USDC layers) through our own USD
// reader, OBJ, FBX and DAE through assimp.
// glTF is self-contained (files beside it are not followed); an OBJ, FBX or
// DAE file may name material libraries and images beneath its own folder.
#include <atomic>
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

// Where a read that was cancelled ends.
inline constexpr const char* kModelReadCancelled = "Čtení modelu bylo zrušeno";

// `extension` names the format where the file's own name cannot (a local
// file opened as /proc/self/fd/N); empty: the file name's. `cancelled`: the
// read ends with kModelReadCancelled soon after it turns true (USD and the
// assimp program at once; a glTF read goes on to its end).
ModelResult readModelFile(const std::filesystem::path& file, std::string_view extension = {},
                          const std::atomic<bool>* cancelled = nullptr);
// `extension` as a file name has it ("glb", "OBJ", ...). Where it names no
// format read here, the format is recognised by the bytes; GLB always is.
ModelResult readModelBytes(std::span<const std::uint8_t> bytes, std::string_view extension,
                           const std::atomic<bool>* cancelled = nullptr);
// The format the bytes have ("glb", "gltf", "usdz", "usda", "usdc", "dae", "fbx", "obj"), or "" when none of these.
std::string modelFormatOf(std::span<const std::uint8_t> bytes);
// Whether a file that did not read arrived whole by its own framing (a ZIP's
// directory, a GLB's length): downloading it again would give the same bytes.
bool modelFileLooksWhole(const std::filesystem::path& file);

namespace detail {
ModelResult readGltf(std::span<const std::uint8_t> bytes, bool binary);
// A USDZ package, or a USDA or USDC layer alone.
ModelResult readUsd(std::span<const std::uint8_t> bytes, const std::atomic<bool>* cancelled = nullptr);
// How long, and how much result, one read in the reader program may take.
struct AssimpLimits {
    double seconds = 20;
    std::size_t maxResultBytes = std::size_t{512} << 20;
    const std::atomic<bool>* cancelled = nullptr; // the program is ended once it turns true
};
// `folder`: where the model's side files may come from; none for bytes alone.
// assimp reads the bytes in a program of its own, started fresh (never a fork
// of this one): a file that crashes it, or takes longer than the limit, is
// refused instead of taking this program down or holding it; what it read
// comes back whole and is not read again.
ModelResult readWithAssimp(std::span<const std::uint8_t> bytes, const std::string& extension,
                           const std::optional<std::filesystem::path>& folder = std::nullopt,
                           const AssimpLimits& limits = {});
} // namespace detail

} // namespace tarn::previs

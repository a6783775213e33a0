// Reads arbitrary bytes as a downloaded model file (GLB, glTF, OBJ, COLLADA,
// FBX, USDZ, USDA or USDC, chosen by the first byte; the sixth choice names no
// format, so the bytes decide) into the scene layer. Failing is fine; crashing is not, and what
// reads must be a tree with valid meshes. Run with a memory limit
// (-rss_limit_mb, scripts/run-fuzz.sh sets it): a few bytes must not claim
// hundreds of megabytes, however their references fan out.
#include <cstdint>
#include <cstdlib>
#include <span>

#include "assets/asset_library.h"
#include "assets/model_reader.h"
#include "scene/components.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    static constexpr const char* kExtensions[] = {"glb", "gltf", "obj", "dae", "fbx", "", "usdz", "usda", "usdc"};
    const char* ext = kExtensions[data[0] % 9];
    auto model = tarn::previs::readModelBytes(std::span(data + 1, size - 1), ext);
    if (!model) {
        if (model.error().empty()) std::abort(); // every failure says why
        return 0;
    }
    long triangles = 0;
    tarn::previs::AssetLibrary::forEachModel(**model, [&](tarn::scene::Entity& e) {
        const auto* m = e.get<tarn::scene::ModelComponent>();
        if (!m->mesh) std::abort();
        tarn::previs::AssetLibrary::countTriangles(e, triangles);
    });
    if (triangles < 0) std::abort();
    auto copy = (*model)->clone(true);
    tarn::previs::AssetLibrary::wrapModel(copy, 1.0f);
    return 0;
}

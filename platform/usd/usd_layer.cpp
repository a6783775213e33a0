/*
 * Looks up prims by path in a layer's spec tree and chooses the text or binary reader from a
 * layer's first bytes.
 */
#include "usd/usd_layer.h"

namespace tarn::usd {

// In "/Root/Child" the names start at 1 and 6. "/" alone gives this prim, and a missing name ends
// the walk with null.
const PrimSpec* PrimSpec::find(const std::string& path) const {
    if (!path.starts_with('/')) return nullptr;
    const PrimSpec* at = this;
    std::size_t from = 1;
    while (at && from < path.size()) {
        const std::size_t slash = path.find('/', from);
        // Without another slash the length is huge, and substr() cuts it at the end of the path.
        at = at->child(path.substr(from, slash - from));
        from = slash == std::string::npos ? path.size() : slash + 1;
    }
    return at;
}

std::string layerFormatOf(std::string_view bytes) {
    if (bytes.starts_with("#usda")) return "usda";
    if (bytes.starts_with("PXR-USDC")) return "usdc";
    return {};
}

UsdResult<Layer> readLayer(std::string_view bytes, const LayerLimits& limits) {
    const std::string format = layerFormatOf(bytes);
    if (format == "usda") return readUsda(bytes, limits);
    if (format == "usdc") return readUsdc(bytes, limits);
    return unexpected(UsdError{"Vrstva USD má neznámý formát"});
}

} // namespace tarn::usd

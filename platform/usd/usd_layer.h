#pragma once
// One USD layer as authored: prim specs with their properties and the
// composition arcs they name, before anything is composed. The text (USDA)
// and binary (USDC) readers both fill it.
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/expected.h"
#include "usd/named_list.h"

namespace tarn::usd {

// A readable reason; the model reader hands it on as it stands.
struct UsdError {
    std::string message;
};

template <class T>
using UsdResult = Expected<T, UsdError>;

// Caps every reader checks before it allocates.
inline constexpr std::size_t kMaxValuesPerAttribute = std::size_t{1} << 26; // numbers in one value
inline constexpr std::size_t kMaxLayerBytes = std::size_t{1} << 30;
inline constexpr std::size_t kMaxSpecs = std::size_t{1} << 22;
inline constexpr std::size_t kMaxTokens = std::size_t{1} << 22;
inline constexpr int kMaxNesting = 64; // prims, values and composition arcs

// What one layer may build, counted as it is read so that the first cap
// passed ends the read: its prims, and the memory of its spec tree and (for a
// crate) of its tables, values apart. The defaults are composition's own: a
// layer holding more than the composed model may could never compose.
struct LayerLimits {
    std::size_t maxPrims = std::size_t{1} << 20;
    std::size_t maxBytes = std::size_t{48} << 20;
    // The read ends, with a reason, once this turns true.
    const std::atomic<bool>* cancelled = nullptr;
};

// What a text adds to a tree: its own bytes once past the inline buffer, and the allocator's share.
inline std::size_t textCost(const std::string& text) {
    constexpr std::size_t kInline = 15, kPerAllocation = 16;
    return sizeof(std::string) + (text.size() > kInline ? text.size() + 1 + kPerAllocation : 0);
}
// An entry of a name index: the name, its node and its bucket.
inline constexpr std::size_t kIndexEntryCost = 64;
inline constexpr const char* kReadCancelled = "Čtení modelu bylo zrušeno";

// An attribute value: numbers flattened (`tuple` of them per element), or
// texts (tokens, strings, asset paths). Matrices are 16 numbers, row by row.
struct Value {
    std::string type; // "float3[]", "token", "matrix4d", ... as a layer names it
    bool array = false;
    int tuple = 1;
    std::vector<double> numbers;
    std::vector<std::string> texts;
    std::size_t size() const { return texts.empty() ? numbers.size() / static_cast<std::size_t>(tuple) : texts.size(); }
};

struct Property {
    std::string name; // "points", "xformOp:translate", "material:binding"
    bool relationship = false;
    std::optional<Value> value;
    std::vector<std::string> targets; // relationship targets, or the attribute's connections
    std::string interpolation;        // primvars: "constant", "uniform", "vertex", "varying", "faceVarying"
    int elementSize = 1;
};

// A reference or payload: `asset` empty for one inside the same layer;
// `primPath` empty for the target layer's default prim.
struct Arc {
    std::string asset;
    std::string primPath;
};

inline const std::string& listName(const Property& p) { return p.name; }

enum class Specifier : std::uint8_t { def, over, klass };

struct PrimSpec;
inline const std::string& listName(const PrimSpec& p);

struct PrimSpec {
    std::string name;
    Specifier specifier = Specifier::def;
    std::string typeName;
    NamedList<PrimSpec> children;
    NamedList<Property> properties;
    std::vector<Arc> references;
    std::vector<Arc> payloads;
    std::map<std::string, std::string> variantSelection;
    // Set name → variant name → the variant's opinions (its name is the variant's).
    std::map<std::string, std::map<std::string, PrimSpec>> variantSets;

    PrimSpec* child(std::string_view childName) { return children.find(childName); }
    const PrimSpec* child(std::string_view childName) const { return children.find(childName); }
    Property* property(std::string_view propertyName) { return properties.find(propertyName); }
    const Property* property(std::string_view propertyName) const { return properties.find(propertyName); }
    // Finds a prim by an absolute path ("/Root/Child"), from the pseudo-root.
    const PrimSpec* find(const std::string& path) const;
};

inline const std::string& listName(const PrimSpec& p) { return p.name; }

struct Layer {
    std::optional<double> metersPerUnit;
    std::string upAxis;
    std::string defaultPrim;
    PrimSpec root; // the pseudo-root: its children are the layer's top prims
};

// The layer's format from its first bytes: "usda", "usdc", or "".
std::string layerFormatOf(std::string_view bytes);
UsdResult<Layer> readUsda(std::string_view text, const LayerLimits& limits = {});
UsdResult<Layer> readUsdc(std::string_view bytes, const LayerLimits& limits = {});
// Either, by the bytes.
UsdResult<Layer> readLayer(std::string_view bytes, const LayerLimits& limits = {});

} // namespace tarn::usd

#pragma once
// Composition of a package's layers into one prim tree, as far as a
// single-file model needs: references and payloads inside the package,
// overs, and variant sets with their authored selection. References to
// files outside the package are noted, not followed.
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "usd/usd_layer.h"
#include "usd/usdz_package.h"

namespace tarn::usd {

struct ComposedProperty {
    Property property;            // without its value; targets and connections mapped to composed paths
    const Value* value = nullptr; // the strongest value, in the layer that holds it
    std::string layerPath;        // the package path of that layer (for asset paths)
};

inline const std::string& listName(const ComposedProperty& p) { return p.property.name; }

struct Prim {
    std::string name;
    std::string path;
    std::string typeName;
    NamedList<ComposedProperty> properties;
    std::vector<Prim> children;
    const ComposedProperty* property(std::string_view propertyName) const;
    const Value* value(std::string_view propertyName) const;
};

struct Stage {
    double metersPerUnit = 0.01; // USD's own default
    std::string upAxis = "Y";
    std::vector<Prim> roots;
    std::vector<std::string> notes;
    std::map<std::string, const Prim*> byPath;  // filled by compose, into `roots`
    std::vector<std::unique_ptr<Layer>> layers; // the layers referenced inside the package, which values point into
    const Prim* find(const std::string& path) const;
};

// What composition may build; counted as it goes, and the first cap passed ends it.
// Each layer read on the way gets the same caps (LayerLimits).
struct ComposeLimits {
    std::size_t maxPrims = std::size_t{1} << 20;  // composed prims, each reference counted every time it is followed
    std::size_t maxBytes = std::size_t{48} << 20; // the composed tree's own memory (values stay in their layers)
    const std::atomic<bool>* cancelled = nullptr; // the composition ends, with a reason, once it turns true
};

// `package` may be null for a lone layer; `root` must outlive the stage.
UsdResult<std::unique_ptr<Stage>> compose(const Layer& root, const UsdzPackage* package, const ComposeLimits& limits);

} // namespace tarn::usd

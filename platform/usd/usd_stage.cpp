/*
 * Flattens a root layer and the layers it references into one prim tree, in which each property
 * holds the strongest opinion found for it. For each prim, expand turns the opinions handed down
 * by its parent into a list ordered strongest first, following variants, references and payloads,
 * and composePrim merges that list and recurses into the children. Counters, notes and the first
 * error are shared by the whole run, so a limit passed anywhere ends it. Property values are
 * pointers into the layers, so the layers must live as long as the stage.
 */
#include "usd/usd_stage.h"

#include <algorithm>
#include <set>

namespace tarn::usd {

namespace {

// A parsed layer with its package path, against which the asset paths of its arcs are resolved.
// The layer is held by reference and must outlive this.
struct StageLoaded {
    const Layer& layer;
    std::string path;
};

// The arcs followed to reach an opinion, to find cycles.
struct StageArcChain {
    // Layer path, "@" and prim path of the arc's target.
    std::string key;
    std::shared_ptr<const StageArcChain> parent;
};

// One layer's say about a composed prim. Children inherit the mapping and the chain of their
// parent's opinion, so a path prefix set at a reference holds for the whole subtree below it.
struct StageOpinion {
    const PrimSpec* spec;
    const StageLoaded* layer;
    std::string mapFrom; // a path prefix in the opinion's layer ...
    std::string mapTo;   // ... and where it lands in the composed tree
    std::shared_ptr<const StageArcChain> chain;
};

class StageComposer {
public:
    StageComposer(const UsdzPackage* package, const ComposeLimits& limits) : package_(package), limits_(limits) {}

    UsdResult<std::unique_ptr<Stage>> run(const Layer& rootLayer) {
        auto stage = std::make_unique<Stage>();
        const std::string rootPath = package_ ? package_->root().name : std::string();
        // Registering the root under its own package path lets an arc that names that file find
        // this layer instead of parsing it a second time.
        const StageLoaded* root =
            (loaded_[rootPath] = std::make_unique<StageLoaded>(StageLoaded{rootLayer, rootPath})).get();
        if (rootLayer.metersPerUnit && *rootLayer.metersPerUnit > 0) stage->metersPerUnit = *rootLayer.metersPerUnit;
        if (!rootLayer.upAxis.empty()) stage->upAxis = rootLayer.upAxis;
        for (const auto& top : rootLayer.root.children) {
            std::vector<StageOpinion> opinions{{&top, root, "", "", nullptr}};
            Prim prim;
            if (!composePrim(top.name, "/" + top.name, opinions, prim, 0)) return unexpected(UsdError{error_});
            // defined_ is composePrim's second result: overs without a def, and classes, compose
            // successfully but are dropped here.
            if (defined_) stage->roots.push_back(std::move(prim));
        }
        stage->notes = std::move(notes_);
        // Moving the unique_ptrs leaves the layers at their addresses, so the value pointers in
        // the prims stay valid.
        stage->layers = std::move(owned_);
        // The index stores the addresses of prims inside vectors, so it can be built only once the
        // tree has stopped growing.
        index(*stage, stage->roots);
        return stage;
    }

private:
    static void index(Stage& stage, const std::vector<Prim>& prims) {
        for (const auto& p : prims) {
            stage.byPath[p.path] = &p;
            index(stage, p.children);
        }
    }

    // Keeps the first message, so a later failure while unwinding can't hide the cause.
    bool fail(const std::string& what) {
        if (error_.empty()) error_ = what;
        return false;
    }

    // Counts memory the composed tree takes as it is built; false once the budget is passed.
    bool charge(std::size_t bytes) {
        bytes_ += bytes;
        return bytes_ <= limits_.maxBytes || fail("Model je po složení příliš velký");
    }

    // Returns the layer at a package path, parsed once and then shared. Null means either that the
    // package has no such file or that parsing failed; only the latter sets error_, which the
    // caller must check.
    const StageLoaded* load(const std::string& path) {
        if (auto it = loaded_.find(path); it != loaded_.end()) return it->second.get();
        const PackageEntry* entry = package_ ? package_->find(path) : nullptr;
        if (!entry) return nullptr;
        auto layer = readLayer(entry->data, LayerLimits{limits_.maxPrims, limits_.maxBytes, limits_.cancelled});
        if (!layer) {
            fail("Vrstva " + path + ": " + layer.error().message);
            return nullptr;
        }
        const Layer& kept = *owned_.emplace_back(std::make_unique<Layer>(std::move(*layer)));
        return (loaded_[path] = std::make_unique<StageLoaded>(StageLoaded{kept, entry->name})).get();
    }

    // Moves a path from the opinion's layer into the composed tree. With mapFrom "/Chair" and
    // mapTo "/Set/Seat", "/Chair/Mat" becomes "/Set/Seat/Mat", while "/ChairLeg" is left alone
    // because the prefix must end at a "/" or a ".".
    static std::string mapPath(const std::string& path, const StageOpinion& o) {
        if (o.mapFrom.empty() || !path.starts_with(o.mapFrom)) return path;
        const std::size_t n = o.mapFrom.size();
        if (path.size() > n && path[n] != '/' && path[n] != '.') return path;
        return o.mapTo + path.substr(n);
    }

    // The opinion, then its selected variants, references and payloads, strongest first.
    bool expand(const StageOpinion& o, const std::string& composedPath, std::map<std::string, std::string>& selections,
                std::vector<StageOpinion>& out, int depth) {
        if (depth > kMaxNesting) return fail("Skládání modelu je vnořené příliš hluboko");
        // References fanning out at every level would multiply without end: each opinion counts.
        if (++opinions_ > limits_.maxPrims * 4) return fail("Model má příliš mnoho odkazů");
        out.push_back(o);
        // emplace keeps an existing entry, so a stronger opinion's selection beats a weaker one,
        // also for variant sets that only the weaker one defines.
        for (const auto& [set, sel] : o.spec->variantSelection) selections.emplace(set, sel);
        for (const auto& [set, variants] : o.spec->variantSets) {
            auto chosen = selections.find(set);
            if (chosen == selections.end()) continue;
            auto body = variants.find(chosen->second);
            if (body == variants.end()) continue;
            // A variant body lives in the same layer and namespace, so only the spec changes.
            StageOpinion v = o;
            v.spec = &body->second;
            if (!expand(v, composedPath, selections, out, depth + 1)) return false;
        }
        for (const auto* arcs : {&o.spec->references, &o.spec->payloads}) {
            for (const Arc& arc : *arcs) {
                // An arc without an asset points into the opinion's own layer.
                const StageLoaded* target = o.layer;
                if (!arc.asset.empty()) {
                    const std::string path = resolvePackagePath(o.layer->path, arc.asset);
                    target = path.empty() ? nullptr : load(path);
                    if (!error_.empty()) return false;
                    if (!target) {
                        notes_.push_back("Odkaz mimo balíček se nenačítá: " + arc.asset);
                        continue;
                    }
                }
                std::string primPath = arc.primPath;
                // Without a prim path the arc means the layer's default prim, or failing that its
                // first top-level prim.
                if (primPath.empty()) {
                    if (!target->layer.defaultPrim.empty())
                        primPath = "/" + target->layer.defaultPrim;
                    else if (!target->layer.root.children.empty())
                        primPath = "/" + target->layer.root.children.front().name;
                }
                const PrimSpec* spec = target->layer.root.find(primPath);
                if (!spec || spec == &target->layer.root) {
                    notes_.push_back("Odkaz na chybějící prvek: " + arc.asset + primPath);
                    continue;
                }
                const std::string key = target->path + "@" + primPath;
                int length = 0;
                // The chain is passed on to children, so it also catches a prim that references
                // its own ancestor: /A/B pointing to /A meets the same key again one level down.
                // It bounds arcs across prims too, where expand's depth restarts at 0.
                for (auto c = o.chain; c; c = c->parent, ++length)
                    if (c->key == key) return fail("Odkazy v modelu tvoří cyklus: " + key);
                if (length > kMaxNesting) return fail("Odkazy v modelu jsou vnořené příliš hluboko");
                StageOpinion r{spec, target, primPath, composedPath,
                               std::make_shared<const StageArcChain>(StageArcChain{key, o.chain})};
                if (!expand(r, composedPath, selections, out, depth + 1)) return false;
            }
        }
        return true;
    }

    bool composePrim(const std::string& name, const std::string& path, const std::vector<StageOpinion>& direct,
                     Prim& prim, int depth) {
        if (depth > kMaxNesting) return fail("Prvky modelu jsou vnořené příliš hluboko");
        if (++prims_ > limits_.maxPrims) return fail("Model má příliš mnoho prvků");
        // Polled once per prim; relaxed order is enough because no other data is read on the
        // strength of this flag.
        if (limits_.cancelled && limits_.cancelled->load(std::memory_order_relaxed)) return fail(kReadCancelled);
        // The prim, its name, path and type, and its entry in the stage's index.
        if (!charge(sizeof(Prim) + textCost(name) + 2 * textCost(path) + kIndexEntryCost)) return false;
        std::map<std::string, std::string> selections;
        std::vector<StageOpinion> opinions;
        for (const auto& o : direct)
            if (!expand(o, path, selections, opinions, 0)) return false;
        prim.name = name;
        prim.path = path;
        bool defined = false;
        bool abstract = false;
        for (const auto& o : opinions) {
            defined = defined || o.spec->specifier == Specifier::def;
            abstract = abstract || o.spec->specifier == Specifier::klass;
            if (prim.typeName.empty()) prim.typeName = o.spec->typeName;
            for (const auto& p : o.spec->properties) {
                ComposedProperty* it = prim.properties.find(p.name);
                if (!it) {
                    if (!charge(sizeof(ComposedProperty) + textCost(p.name) + textCost(o.layer->path) +
                                textCost(p.interpolation) + kIndexEntryCost))
                        return false;
                    // Values stay in their layers: a model's arrays are not copied.
                    ComposedProperty made;
                    made.property.name = p.name;
                    made.property.relationship = p.relationship;
                    made.layerPath = o.layer->path;
                    it = &prim.properties.add(std::move(made));
                }
                auto& into = it->property;
                // The first opinion with a value wins, and layerPath follows it: a stronger
                // opinion may have created the property without a value, leaving its own layer's
                // path there.
                if (!it->value && p.value) {
                    it->value = &*p.value;
                    it->layerPath = o.layer->path;
                }
                // The strongest non-empty target list is taken whole; lists aren't merged. Targets
                // are mapped here, while the opinion that wrote them is known.
                if (into.targets.empty() && !p.targets.empty())
                    for (const auto& t : p.targets) {
                        into.targets.push_back(mapPath(t, o));
                        if (!charge(textCost(into.targets.back()))) return false;
                    }
                if (into.interpolation.empty()) into.interpolation = p.interpolation;
                if (into.elementSize == 1) into.elementSize = p.elementSize;
            }
        }
        // One def among the opinions is enough to define the prim, but one class anywhere makes it
        // abstract. If it isn't kept, its children are never visited.
        defined_ = defined && !abstract;
        if (!defined_) return true;
        // Children: each name once, in the order the strongest opinion gives.
        std::vector<std::string> names;
        // If the strongest opinion lists B, A and a weaker one A, C, the order is B, A, C.
        std::set<std::string> seen;
        for (const auto& o : opinions)
            for (const auto& c : o.spec->children)
                if (seen.insert(c.name).second) names.push_back(c.name);
        for (const auto& childName : names) {
            // Collected in the parent's order, so the child's opinions are again strongest first.
            std::vector<StageOpinion> childOpinions;
            for (const auto& o : opinions)
                if (const PrimSpec* c = o.spec->child(childName))
                    childOpinions.push_back({c, o.layer, o.mapFrom, o.mapTo, o.chain});
            Prim child;
            if (!composePrim(childName, path + "/" + childName, childOpinions, child, depth + 1)) return false;
            if (defined_) prim.children.push_back(std::move(child));
        }
        // The recursion above overwrote defined_ with the last child's result; the caller needs
        // this prim's.
        defined_ = true;
        return true;
    }

    const UsdzPackage* package_;
    ComposeLimits limits_;
    std::size_t bytes_ = 0;
    std::size_t prims_ = 0;
    std::size_t opinions_ = 0;
    bool defined_ = false;
    // Held by pointer so that a layer's address survives growth of the vector; loaded_ and the
    // opinions refer to it.
    std::vector<std::unique_ptr<Layer>> owned_;
    std::map<std::string, std::unique_ptr<StageLoaded>> loaded_;
    std::vector<std::string> notes_;
    std::string error_;
};

} // namespace

const ComposedProperty* Prim::property(std::string_view propertyName) const { return properties.find(propertyName); }

// Null both when the property is absent and when no opinion gave it a value.
const Value* Prim::value(std::string_view propertyName) const {
    const auto* p = property(propertyName);
    return p ? p->value : nullptr;
}

const Prim* Stage::find(const std::string& path) const {
    auto it = byPath.find(path);
    return it == byPath.end() ? nullptr : it->second;
}

// The stage owns the layers loaded through arcs but not root, which the caller must keep alive as
// long as the stage. Without a package, arcs to other files are noted and skipped.
UsdResult<std::unique_ptr<Stage>> compose(const Layer& root, const UsdzPackage* package, const ComposeLimits& limits) {
    return StageComposer(package, limits).run(root);
}

} // namespace tarn::usd

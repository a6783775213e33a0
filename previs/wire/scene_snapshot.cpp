/*
 * Reads and writes whole scenes and scene changes, and applies a change to a scene in memory.
 * Conversion runs through constexpr tables; the node list of a pose update has its own reader
 * because it tolerates values that the usual one would refuse. Applying a change works on the
 * object vector directly and finds objects through a temporary map from id to position.
 */
#include "wire/scene_snapshot.h"

#include <algorithm>
#include <unordered_map>
#include <unordered_set>

#include "core/json_record.h"

namespace tarn {

using json::JsonResult;
using json::ObjectReader;

namespace {

// "nodes" must be there, but any value reads: a non-array gives an empty list.
void readNodes(ObjectReader& r, std::string_view key, LossyList<NativeNodePose>& out) {
    const Json* n = r.find(key);
    if (!n) return r.fail(key, "chybí povinný klíč");
    if (auto nodes = LossyList<NativeNodePose>::fromJson(*n, r.pathOf(key))) out = std::move(nodes).value();
}

// The custom reader lets "nodes": null through as an empty list; only a missing key fails the
// update.
constexpr auto kNodeUpdate = json::record(json::required("id", &NativeNodeUpdate::id),
                                          json::required("nodes", &NativeNodeUpdate::nodes).readWith(readNodes));

constexpr auto kSnapshot =
    json::record(json::required("env", &NativeSnapshot::env), json::required("objects", &NativeSnapshot::objects));

constexpr auto kDiff =
    json::record(json::optional("upsert", &NativeDiff::upsert), json::optional("remove", &NativeDiff::remove),
                 json::optional("env", &NativeDiff::env), json::optional("poses", &NativeDiff::poses));

} // namespace

JsonResult<NativeNodeUpdate> NativeNodeUpdate::fromJson(const Json& v, const std::string& path) {
    return kNodeUpdate.read(v, path);
}
JsonResult<Json> NativeNodeUpdate::toJson() const { return kNodeUpdate.write(*this); }

JsonResult<NativeSnapshot> NativeSnapshot::fromJson(const Json& v, const std::string& path) {
    return kSnapshot.read(v, path);
}
JsonResult<Json> NativeSnapshot::toJson() const { return kSnapshot.write(*this); }

JsonResult<NativeDiff> NativeDiff::fromJson(const Json& v, const std::string& path) { return kDiff.read(v, path); }
JsonResult<Json> NativeDiff::toJson() const { return kDiff.write(*this); }

void applyDiff(NativeSnapshot& scene, const NativeDiff& diff) {
    if (diff.env) scene.env = *diff.env;
    auto& objects = scene.objects;
    if (diff.remove && !diff.remove->empty()) {
        // A set makes each lookup cheap, and one pass over the objects drops all matches while
        // keeping the order of the rest.
        std::unordered_set<std::string> gone(diff.remove->begin(), diff.remove->end());
        std::erase_if(objects, [&](const NativeObject& o) { return gone.count(o.id) > 0; });
    }
    // Must be built after the removal, which shifts positions. If two objects share an id, emplace
    // keeps the first, so upserts and poses reach only that one.
    std::unordered_map<std::string, std::size_t> index;
    index.reserve(objects.size());
    for (std::size_t i = 0; i < objects.size(); ++i) index.emplace(objects[i].id, i);
    if (diff.upsert) {
        for (const auto& o : *diff.upsert) {
            if (auto it = index.find(o.id); it != index.end()) {
                objects[it->second] = o;
            } else {
                // The position is taken before push_back, so it is that of the new object.
                // Recording it lets a repeated id later in the upsert list replace this object,
                // and lets poses find it.
                index.emplace(o.id, objects.size());
                objects.push_back(o);
            }
        }
    }
    if (diff.poses) {
        for (const auto& u : diff.poses->items) {
            // The whole list is replaced, so an empty one clears the object's poses. An id not in
            // the scene is skipped.
            if (auto it = index.find(u.id); it != index.end()) objects[it->second].nodes = u.nodes;
        }
    }
}

} // namespace tarn

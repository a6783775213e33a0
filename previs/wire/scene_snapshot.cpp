#include "wire/scene_snapshot.h"

#include <algorithm>
#include <unordered_map>
#include <unordered_set>

namespace tarn {

using json::JsonResult;
using json::ObjectReader;
using json::ObjectWriter;

JsonResult<NativeNodeUpdate> NativeNodeUpdate::fromJson(const Json& v, const std::string& path) {
    NativeNodeUpdate u;
    ObjectReader r(v, path);
    r.required("id", u.id);
    if (r.ok() && !r.find("nodes")) r.fail("nodes", "chybí povinný klíč");
    if (const Json* n = r.find("nodes"); r.ok() && n) {
        auto nodes = LossyList<NativeNodePose>::fromJson(*n, r.pathOf("nodes"));
        if (!nodes) return unexpected(std::move(nodes).error());
        u.nodes = std::move(nodes).value();
    }
    return r.finish(std::move(u));
}

JsonResult<Json> NativeNodeUpdate::toJson() const { return ObjectWriter().put("id", id).put("nodes", nodes).finish(); }

JsonResult<NativeSnapshot> NativeSnapshot::fromJson(const Json& v, const std::string& path) {
    NativeSnapshot s;
    ObjectReader r(v, path);
    r.required("env", s.env).required("objects", s.objects);
    return r.finish(std::move(s));
}

JsonResult<Json> NativeSnapshot::toJson() const { return ObjectWriter().put("env", env).put("objects", objects).finish(); }

JsonResult<NativeDiff> NativeDiff::fromJson(const Json& v, const std::string& path) {
    NativeDiff d;
    ObjectReader r(v, path);
    r.optional("upsert", d.upsert).optional("remove", d.remove).optional("env", d.env).optional("poses", d.poses);
    return r.finish(std::move(d));
}

JsonResult<Json> NativeDiff::toJson() const {
    return ObjectWriter()
        .putOptional("upsert", upsert)
        .putOptional("remove", remove)
        .putOptional("env", env)
        .putOptional("poses", poses)
        .finish();
}

void applyDiff(NativeSnapshot& scene, const NativeDiff& diff) {
    if (diff.env) scene.env = *diff.env;
    auto& objects = scene.objects;
    if (diff.remove && !diff.remove->empty()) {
        std::unordered_set<std::string> gone(diff.remove->begin(), diff.remove->end());
        std::erase_if(objects, [&](const NativeObject& o) { return gone.count(o.id) > 0; });
    }
    std::unordered_map<std::string, std::size_t> index;
    index.reserve(objects.size());
    for (std::size_t i = 0; i < objects.size(); ++i) index.emplace(objects[i].id, i);
    if (diff.upsert) {
        for (const auto& o : *diff.upsert) {
            if (auto it = index.find(o.id); it != index.end()) {
                objects[it->second] = o;
            } else {
                index.emplace(o.id, objects.size());
                objects.push_back(o);
            }
        }
    }
    if (diff.poses) {
        for (const auto& u : diff.poses->items) {
            if (auto it = index.find(u.id); it != index.end()) objects[it->second].nodes = u.nodes;
        }
    }
}

} // namespace tarn

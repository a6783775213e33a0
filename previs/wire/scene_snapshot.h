#pragma once
// A whole scene, and one change to a loaded scene.
#include <optional>
#include <string>
#include <vector>

#include "core/json_fields.h"
#include "wire/environment.h"
#include "wire/lossy_list.h"
#include "wire/node_records.h"
#include "wire/scene_object.h"

namespace tarn {

// New poses for the model nodes of one object. "nodes" must be present, but
// any value reads: a non-array gives an empty list.
struct NativeNodeUpdate {
    std::string id;
    LossyList<NativeNodePose> nodes;

    static json::JsonResult<NativeNodeUpdate> fromJson(const Json& v, const std::string& path);
    json::JsonResult<Json> toJson() const;
    bool operator==(const NativeNodeUpdate&) const = default;
};

struct NativeSnapshot {
    NativeEnv env;
    std::vector<NativeObject> objects;

    static json::JsonResult<NativeSnapshot> fromJson(const Json& v, const std::string& path);
    json::JsonResult<Json> toJson() const;
};

struct NativeDiff {
    std::optional<std::vector<NativeObject>> upsert;
    std::optional<std::vector<std::string>> remove;
    std::optional<NativeEnv> env;
    std::optional<LossyList<NativeNodeUpdate>> poses;

    static json::JsonResult<NativeDiff> fromJson(const Json& v, const std::string& path);
    json::JsonResult<Json> toJson() const;
};

// Applies a diff to a scene in its fixed order: the environment is replaced
// whole, then objects are removed, then upserted (replaced in place or
// appended), then node poses replace the "nodes" of existing objects. So an
// id removed and upserted in one diff ends up present, and poses may address
// objects the same diff created.
void applyDiff(NativeSnapshot& scene, const NativeDiff& diff);

} // namespace tarn

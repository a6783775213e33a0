#pragma once
// The lenient list of the wire model: elements that fail to read are dropped,
// and a value that is not an array reads as an empty list.
#include <vector>

#include "core/json_fields.h"
#include "wire/wire_limits.h"

namespace tarn {

template <class T>
struct LossyList {
    std::vector<T> items;

    // Never fails for bad elements; only an array longer than the node-list
    // bound is refused, so that one huge list cannot take the memory.
    static json::JsonResult<LossyList> fromJson(const Json& v, const std::string& path) {
        LossyList out;
        if (!v.is_array()) return out;
        if (v.size() > kMaxNodeListItems)
            return unexpected(json::makeError(path, "příliš mnoho prvků (nejvýše " +
                                                        std::to_string(kMaxNodeListItems) + ")"));
        out.items = json::lenientList<T>(v, path);
        return out;
    }
    // Written as the bare array of its items.
    json::JsonResult<Json> toJson() const { return json::encodeValue(items, {}); }

    bool operator==(const LossyList&) const = default;
};

} // namespace tarn

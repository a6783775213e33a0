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

    // Never fails. So that one huge list cannot take the memory, only the
    // first kMaxNodeListItems entries are read; the rest are dropped and logged.
    static json::JsonResult<LossyList> fromJson(const Json& v, const std::string& path) {
        return LossyList{json::lenientList<T>(v, path, kMaxNodeListItems)};
    }
    // Written as the bare array of its items.
    json::JsonResult<Json> toJson() const { return json::encodeValue(items, {}); }

    bool operator==(const LossyList&) const = default;
};

} // namespace tarn

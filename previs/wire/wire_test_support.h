#pragma once
// Small helpers shared by the wire record tests.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/json_fields.h"
#include "wire/scene_json.h"

namespace tarn::wiretest {

template <class T>
json::JsonResult<T> read(const std::string& text) {
    return SceneJSON::decode<T>(text);
}

// The keys of the record's written object, in order.
template <class T>
std::vector<std::string> writtenKeys(const T& record) {
    std::vector<std::string> keys;
    auto w = json::encodeValue(record, {});
    EXPECT_TRUE(w) << (w ? "" : w.error().describe());
    if (w)
        for (auto it = w->begin(); it != w->end(); ++it) keys.push_back(it.key());
    return keys;
}

template <class T>
std::string written(const T& record) {
    auto w = json::encodeValue(record, {});
    return w ? json::dumpJson(*w) : "<" + w.error().describe() + ">";
}

// Writes and reads back.
template <class T>
T roundTrip(const T& record) {
    auto back = SceneJSON::decode<T>(written(record));
    EXPECT_TRUE(back) << (back ? "" : back.error().describe());
    return back ? *back : T{};
}

// The error path of a failed read, or "<ok>".
template <class T>
std::string errorPath(const std::string& text) {
    auto r = SceneJSON::decode<T>(text);
    return r ? "<ok>" : r.error().path;
}

using Keys = std::vector<std::string>;

} // namespace tarn::wiretest

#pragma once
// What a header needs to name JSON values and results. The whole nlohmann
// header costs seconds per object in the sanitizer build, so headers that
// only declare readers and writers include this and their .cpp the rest
// ("core/json_fields.h").
#include <string>

#include <nlohmann/json_fwd.hpp>

#include "core/expected.h"

namespace tarn {

using Json = nlohmann::ordered_json;

namespace json {

struct JsonError {
    std::string path;    // e.g. "objects[1].kind"; empty for the document itself
    std::string message; // short, Czech
    std::string describe() const { return path.empty() ? message : path + ": " + message; }
};

template <class T>
using JsonResult = Expected<T, JsonError>;

} // namespace json
} // namespace tarn

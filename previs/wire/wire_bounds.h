#pragma once
// Checks of the bounds in wire_limits.h, shared by the record readers.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json_fields.h"

namespace tarn::wire {

// Refuses an array longer than `max` before its elements are read.
inline void checkArrayLength(json::ObjectReader& r, std::string_view key, std::size_t max) {
    if (!r.ok()) return;
    const Json* v = r.find(key);
    if (v && v->is_array() && v->size() > max) r.fail(key, "příliš mnoho prvků (nejvýše " + std::to_string(max) + ")");
}

inline void checkRange(json::ObjectReader& r, std::string_view key, std::optional<std::int64_t> value,
                       std::int64_t min, std::int64_t max) {
    if (r.ok() && value && (*value < min || *value > max))
        r.fail(key, "hodnota mimo rozsah " + std::to_string(min) + "–" + std::to_string(max));
}

inline void checkAtMost(json::ObjectReader& r, std::string_view key, std::optional<std::int64_t> value,
                        std::int64_t max) {
    if (r.ok() && value && *value > max) r.fail(key, "hodnota větší než " + std::to_string(max));
}

} // namespace tarn::wire

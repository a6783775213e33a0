/*
 * Builds the Czech error texts for arrays with too many items and integers outside their bounds,
 * such as "hodnota mimo rozsah 1–99".
 */
#include "core/json_record.h"

namespace tarn::json::detail {

std::string tooManyItemsMessage(std::size_t max) { return "příliš mnoho prvků (nejvýše " + std::to_string(max) + ")"; }

std::string outOfRangeMessage(std::int64_t min, std::int64_t max) {
    return "hodnota mimo rozsah " + std::to_string(min) + "–" + std::to_string(max);
}

} // namespace tarn::json::detail

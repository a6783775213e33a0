/*
 * Looks up one representation by its type name; an absent type gives none.
 */
#include "editor/sp_pasteboard.h"

namespace tarn {

std::optional<std::string> SPMemoryPasteboard::data(const std::string& type) const {
    auto it = item_.find(type);
    if (it == item_.end()) return std::nullopt;
    return it->second;
}

} // namespace tarn

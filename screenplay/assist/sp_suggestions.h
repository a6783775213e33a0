#pragma once
// The ranked completions at the caret: cast members in cues and mentions,
// locations, and the source's plain lists, the exact match first.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "editor/sp_assist.h"

namespace tarn {

// Both folded: 0 when the name starts with the query (or it is empty), 1 when
// a later word does, -1 otherwise.
int spMatchScore(std::u16string_view name, std::u16string_view query);
// Matching cast members in rank order; the actor counts in cues only.
std::vector<SPSmartEntity> spRankCast(const std::vector<SPSmartEntity>& cast, std::u16string_view query,
                                      bool characterMode);
std::vector<SPSmartEntity> spRankLocations(const std::vector<SPSmartEntity>& locations, std::u16string_view query);
// The name as a mention inserts it: in capitals after two or more capitals,
// else with a capital at each word start.
std::u16string spMentionInsert(std::u16string_view query, std::u16string_view name);

std::vector<SPSuggestion> spSuggestions(SPElementType type, const std::u16string& text, std::int64_t caret,
                                        const SPSmartSource& source, int limit);

} // namespace tarn

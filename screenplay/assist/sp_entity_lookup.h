#pragma once
// Which words of a paragraph name a cast member or a location, and how often
// an entity occurs in the screenplay: the pieces of the cards' hit test and
// statistics. Offsets count UTF-16 units of the paragraph's text.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "document/sp_element.h"
#include "editor/sp_assist.h"

namespace tarn {

struct SPEntityHit {
    SPEntityKind kind = SPEntityKind::character;
    std::string name; // as written in the text
    std::int64_t from = 0;
    std::int64_t to = 0;
    std::optional<SPSmartEntity> entity;
    bool operator==(const SPEntityHit&) const = default;
};

struct SPEntityStats {
    std::int64_t scenes = 0;
    std::int64_t lines = 0;
    bool operator==(const SPEntityStats&) const = default;
};

struct SPNameRange {
    std::u16string name;
    std::int64_t from = 0;
    std::int64_t to = 0;
    bool operator==(const SPNameRange&) const = default;
};

// Parenthesised parts removed, trimmed, in capitals, folded.
std::u16string spCleanCueName(std::u16string_view name);
std::optional<SPNameRange> spCharacterNameRange(std::u16string_view cue);
std::optional<SPNameRange> spLocationRange(std::u16string_view heading);
bool spLinkFits(const std::optional<SPLink>& link, SPElementType type, std::u16string_view text);
std::optional<SPSmartEntity> spFindCastMember(std::u16string_view name, const std::vector<SPSmartEntity>& cast);
// The same folded name, else the longest name continued by "/", ",", "(" or a dash.
std::optional<SPSmartEntity> spFindLocation(std::u16string_view text, const std::vector<SPSmartEntity>& locations);
// Whole-word occurrences, longer names first, sorted by start.
std::vector<SPNameRange> spFindMentions(std::u16string_view text, const std::vector<std::u16string>& names);
std::optional<SPEntityHit> spEntityHit(SPElementType type, std::u16string_view text, std::int64_t offset,
                                       const SPSmartSource& source, const std::optional<SPLink>& link);

SPEntityStats spCharacterStats(const std::vector<SPPlain>& document, std::u16string_view name);
std::int64_t spLocationScenes(const std::vector<SPPlain>& document, const std::optional<SPSmartEntity>& entity,
                              std::u16string_view name);

} // namespace tarn

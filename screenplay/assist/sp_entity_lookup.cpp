/*
 * Finds the span of a screenplay paragraph that names a cast member or a location, and counts
 * where such an entity occurs. spEntityHit chooses the path by paragraph type: a cue or heading
 * gives one range, matched to an entity by link first and by name second, while action text is
 * searched for whole-word mentions. Names are compared by folded keys, but the offsets returned
 * refer to the text as written. The statistics use the same range and mention helpers, walking the
 * document in order because headings number the scenes.
 */
#include "assist/sp_entity_lookup.h"

#include <unicode/uchar.h>
#include <unicode/utf16.h>

#include <algorithm>
#include <set>

#include "assist/sp_folded_source.h"
#include "assist/sp_smart_text.h"
#include "core/utf.h"

namespace tarn {

namespace {

bool whiteSpace(char16_t c) { return u_hasBinaryProperty(c, UCHAR_WHITE_SPACE); }

// The result is a view into the caller's buffer, so it must not outlive it; an all-white string
// gives an empty view.
std::u16string_view trimWhite(std::u16string_view s) {
    std::size_t b = 0, e = s.size();
    while (b < e && whiteSpace(s[b])) ++b;
    while (e > b && whiteSpace(s[e - 1])) --e;
    return s.substr(b, e - b);
}

// Parenthesised parts removed; "(" is what both patterns need to match.
std::u16string withoutExtensions(std::u16string_view name) {
    // Most names have no bracket, and they skip both pattern passes.
    if (name.find(u'(') == std::u16string_view::npos) return std::u16string(name);
    return spRemoveMatches(SPPattern::extension, spRemoveMatches(SPPattern::trailingExtension, name));
}

// Names prepared once for many texts.
class MentionFinder {
public:
    // Names of one unit or less after trimming are dropped, so a single letter is never a mention.
    // Duplicates are detected by exact trimmed spelling; "Eva" and "EVA" both stay, and the taken
    // marks in find keep them from claiming the same span twice.
    explicit MentionFinder(const std::vector<std::u16string>& names) {
        std::set<std::u16string> seen;
        for (const std::u16string& n : names) {
            const std::u16string trimmed(trimWhite(n));
            if (trimmed.size() <= 1 || !seen.insert(trimmed).second) continue;
            names_.push_back({trimmed, spFoldedUnits(trimmed)});
        }
        // Longer keys must come first so that find gives them their span before a shorter name
        // inside it is tried. Names of equal length keep the caller's order.
        std::stable_sort(names_.begin(), names_.end(),
                         [](const Name& a, const Name& b) { return a.key.size() > b.key.size(); });
    }

    // Stops at the first mention when `firstOnly`.
    std::vector<SPNameRange> find(std::u16string_view text, bool firstOnly = false) const {
        std::vector<SPNameRange> out;
        if (names_.empty() || text.size() < 2) return out;
        // Positions found in the folded string are used directly as indexes into text and taken,
        // so this relies on spFoldedUnits giving exactly one unit for each unit of text.
        const std::u16string folded = spFoldedUnits(text);
        std::vector<char> taken(text.size(), 0);
        // A surrogate half counts as a boundary, so a name right after an emoji is still a whole
        // word: in "😀eva" the emoji fills units 0 and 1 and Eva is found at 2 to 5.
        auto boundary = [&](std::size_t i) { return U16_IS_SURROGATE(text[i]) || !spIsWordUnit(text[i]); };
        for (const Name& n : names_) {
            const std::size_t len = n.key.size();
            // The search resumes one unit further on, not past the key, so a rejected position
            // cannot hide an overlapping one that is valid.
            for (std::size_t pos = folded.find(n.key); pos != std::u16string::npos; pos = folded.find(n.key, pos + 1)) {
                // Units claimed by an earlier, longer name are off limits. In "EVA NOVÁ a eva" the
                // name "Eva Nová" takes 0 to 8, so "Eva" is refused at 0 and accepted at 11.
                if (std::any_of(taken.begin() + static_cast<std::ptrdiff_t>(pos),
                                taken.begin() + static_cast<std::ptrdiff_t>(pos + len), [](char t) { return t != 0; }))
                    continue;
                if (pos > 0 && !boundary(pos - 1)) continue;
                if (pos + len < text.size() && !boundary(pos + len)) continue;
                out.push_back({n.trimmed, static_cast<std::int64_t>(pos), static_cast<std::int64_t>(pos + len)});
                // This is the first hit in name order, longest name first, which need not be the
                // leftmost one in the text.
                if (firstOnly) return out;
                std::fill(taken.begin() + static_cast<std::ptrdiff_t>(pos),
                          taken.begin() + static_cast<std::ptrdiff_t>(pos + len), 1);
            }
        }
        // Hits were gathered name by name, so they need sorting into text order; they never
        // overlap, which keeps their starts distinct.
        std::stable_sort(out.begin(), out.end(),
                         [](const SPNameRange& a, const SPNameRange& b) { return a.from < b.from; });
        return out;
    }

private:
    struct Name {
        std::u16string trimmed;
        std::u16string key;
    };
    std::vector<Name> names_;
};

// An entity without an id cannot be found here; callers fall back to the name.
std::optional<SPSmartEntity> byId(const std::vector<SPSmartEntity>& list, const std::string& id) {
    for (const SPSmartEntity& e : list)
        if (e.id && *e.id == id) return e;
    return std::nullopt;
}

} // namespace

// Brackets go before trimming, so a space left in front of one is trimmed too. A name that is only
// an extension, such as "(V.O.)", gives an empty key, which callers treat as no name.
std::u16string spCleanCueName(std::u16string_view name) {
    return spFold(spUpperCz(trimWhite(withoutExtensions(name))));
}

// Everything from the first "(" is ignored. For "  KAREL (V.O.)" the part before it is "  KAREL ",
// two units are skipped and the name has five, giving 2 to 7.
std::optional<SPNameRange> spCharacterNameRange(std::u16string_view cue) {
    const std::size_t open = cue.find(u'(');
    const std::u16string_view before = open == std::u16string_view::npos ? cue : cue.substr(0, open);
    std::size_t skipped = 0;
    while (skipped < before.size() && whiteSpace(before[skipped])) ++skipped;
    const std::u16string_view name = spTrimSpaces(before.substr(skipped));
    if (name.empty()) return std::nullopt;
    const auto from = static_cast<std::int64_t>(skipped);
    return SPNameRange{std::u16string(name), from, from + static_cast<std::int64_t>(name.size())};
}

// The prefix must stand at the very start, so "KUCHYŇ - DEN" has no location. The name runs from
// the prefix to the first separator, or to the end without one.
std::optional<SPNameRange> spLocationRange(std::u16string_view heading) {
    const auto prefix = spFirstMatch(SPPattern::headingPrefix, heading);
    if (!prefix || prefix->start != 0) return std::nullopt;
    const std::u16string_view rest = heading.substr(static_cast<std::size_t>(prefix->end));
    const auto separator = spFirstMatch(SPPattern::locationSeparator, rest);
    // The separator's offsets count from the start of rest, not of the heading, so they may only
    // cut rest.
    const std::u16string_view part = separator ? rest.substr(0, static_cast<std::size_t>(separator->start)) : rest;
    std::size_t skipped = 0;
    while (skipped < part.size() && (part[skipped] == u'\t' || u_charType(part[skipped]) == U_SPACE_SEPARATOR))
        ++skipped;
    const std::u16string_view name = spTrimSpaces(part.substr(skipped));
    if (name.empty()) return std::nullopt;
    // Adding the prefix length turns the position back into a heading offset: "int.  KUCHYŇ - DEN"
    // gives 6 to 12.
    const std::int64_t from = prefix->end + static_cast<std::int64_t>(skipped);
    return SPNameRange{std::u16string(name), from, from + static_cast<std::int64_t>(name.size())};
}

// A link holds only while its kind suits the paragraph type and the name in the text still folds
// to the name stored in the link. Editing a cue to another name therefore disables the link
// without touching it.
bool spLinkFits(const std::optional<SPLink>& link, SPElementType type, std::u16string_view text) {
    if (!link) return false;
    std::optional<SPNameRange> r;
    if (type == SPElementType::character) {
        if (link->kind != "cast") return false;
        r = spCharacterNameRange(text);
    } else if (type == SPElementType::scene) {
        if (link->kind != "location") return false;
        r = spLocationRange(text);
    } else {
        return false;
    }
    return r && spFold(r->name) == spFold(link->name);
}

std::optional<SPSmartEntity> spFindCastMember(std::u16string_view name, const std::vector<SPSmartEntity>& cast) {
    const std::u16string key = spCleanCueName(name);
    if (key.empty()) return std::nullopt;
    // The reference points into a per-thread cache that a later call with another list may
    // overwrite, so the entity is returned as a copy. Among equal names the first in the list
    // wins.
    const SPFoldedEntities& f = spFoldedEntities(cast, SPEntityList::cast);
    for (std::size_t i = 0; i < f.names.size(); ++i)
        if (f.names[i] == key) return f.entities[i];
    return std::nullopt;
}

std::optional<SPSmartEntity> spFindLocation(std::u16string_view text, const std::vector<SPSmartEntity>& locations) {
    const std::u16string k = spFold(text);
    if (k.empty()) return std::nullopt;
    const SPFoldedEntities& f = spFoldedEntities(locations, SPEntityList::locations);
    // The whole list is tried for an equal name before any prefix, so an exact match wins wherever
    // it stands.
    for (std::size_t i = 0; i < f.names.size(); ++i)
        if (f.names[i] == k) return f.entities[i];
    std::optional<std::size_t> best;
    for (std::size_t i = 0; i < f.names.size(); ++i) {
        const std::u16string& n = f.names[i];
        // One-unit names are left out, otherwise a place called "D" would claim "D/sklep".
        if (n.size() <= 1 || n.size() >= k.size() || k.compare(0, n.size(), n) != 0) continue;
        // Only a strictly longer name replaces the best so far, so the earlier of two equally long
        // names stays.
        if (best && f.names[*best].size() >= n.size()) continue;
        // What follows the name must read as a continuation: "DŮMEK" leaves "ek" after "dum" and
        // is refused.
        if (spFirstMatch(SPPattern::nameContinuation, std::u16string_view(k).substr(n.size()))) best = i;
    }
    if (!best) return std::nullopt;
    return f.entities[*best];
}

// Prepares the names anew on each call; a loop over many paragraphs should keep one MentionFinder,
// as spCharacterStats does.
std::vector<SPNameRange> spFindMentions(std::u16string_view text, const std::vector<std::u16string>& names) {
    return MentionFinder(names).find(text);
}

std::optional<SPEntityHit> spEntityHit(SPElementType type, std::u16string_view text, std::int64_t offset,
                                       const SPSmartSource& source, const std::optional<SPLink>& link) {
    if (type == SPElementType::character || type == SPElementType::scene) {
        const bool cue = type == SPElementType::character;
        const auto r = cue ? spCharacterNameRange(text) : spLocationRange(text);
        // Both ends are inclusive, so a caret just behind the last letter still hits: with a range
        // of 2 to 7, offset 7 hits and 8 does not.
        if (!r || offset < r->from || offset > r->to) return std::nullopt;
        const auto& list = cue ? source.characters : source.locations;
        std::optional<SPSmartEntity> entity;
        if (spLinkFits(link, type, text)) entity = byId(list, link->id);
        // Reached when the link no longer fits or its id is gone from the list. If the name is
        // unknown too, the hit is still returned, with no entity.
        if (!entity) entity = cue ? spFindCastMember(r->name, list) : spFindLocation(r->name, list);
        return SPEntityHit{cue ? SPEntityKind::character : SPEntityKind::location, utf16ToUtf8(r->name), r->from, r->to,
                           std::move(entity)};
    }
    if (type != SPElementType::action) return std::nullopt;
    std::vector<std::u16string> names;
    names.reserve(source.characters.size());
    for (const SPSmartEntity& e : source.characters) names.push_back(utf8ToUtf16(e.name));
    for (const SPNameRange& m : spFindMentions(text, names)) {
        if (m.from > offset || offset > m.to) continue;
        // The hit carries the spelling in the text, while the lookup below uses the list's
        // spelling in m.name.
        const std::u16string written(
            text.substr(static_cast<std::size_t>(m.from), static_cast<std::size_t>(m.to - m.from)));
        return SPEntityHit{SPEntityKind::character, utf16ToUtf8(written), m.from, m.to,
                           spFindCastMember(m.name, source.characters)};
    }
    return std::nullopt;
}

SPEntityStats spCharacterStats(const std::vector<SPPlain>& document, std::u16string_view name) {
    const std::u16string key = spCleanCueName(name);
    if (key.empty()) return {};
    const MentionFinder mention({spUpperCz(trimWhite(withoutExtensions(name)))});
    // Scene 0 is whatever precedes the first heading, and it counts as a scene if the character
    // occurs there.
    std::int64_t scene = 0, lines = 0;
    std::set<std::int64_t> scenes;
    for (const SPPlain& p : document) {
        switch (p.type) {
        case SPElementType::scene: ++scene; break;
        case SPElementType::character:
            if (spCleanCueName(utf8ToUtf16(p.text)) == key) {
                ++lines;
                scenes.insert(scene);
            }
            break;
        case SPElementType::action:
            // A scene already counted skips the text search, and one mention is enough to count
            // it.
            if (!scenes.count(scene) && !mention.find(utf8ToUtf16(p.text), true).empty()) scenes.insert(scene);
            break;
        default: break;
        }
    }
    return {static_cast<std::int64_t>(scenes.size()), lines};
}

std::int64_t spLocationScenes(const std::vector<SPPlain>& document, const std::optional<SPSmartEntity>& entity,
                              std::u16string_view name) {
    // A given entity's name takes precedence over the name argument.
    const std::u16string key = spFold(entity ? utf8ToUtf16(entity->name) : std::u16string(name));
    if (key.empty()) return 0;
    // With an entity, a heading counts as the lookup in a list of that one
    // entity would find it: the same name, or the name continued.
    auto found = [&](std::u16string_view location) {
        const std::u16string k = spFold(location);
        if (k == key) return true;
        // Without an entity only an equal name counts, so "DŮM/ZAHRADA" is not a scene of "DŮM"
        // then.
        if (!entity || key.size() <= 1 || key.size() >= k.size() || k.compare(0, key.size(), key) != 0) return false;
        return spFirstMatch(SPPattern::nameContinuation, std::u16string_view(k).substr(key.size())).has_value();
    };
    std::int64_t count = 0;
    for (const SPPlain& p : document) {
        if (p.type != SPElementType::scene) continue;
        const auto r = spLocationRange(utf8ToUtf16(p.text));
        if (r && !r->name.empty() && found(r->name)) ++count;
    }
    return count;
}

} // namespace tarn

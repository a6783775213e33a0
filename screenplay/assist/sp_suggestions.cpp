/*
 * Builds the ranked completions for the text being typed at the caret. spSuggestions first finds
 * the mode, query and replacement range, trying a cast mention when action text gives no other
 * context. Cast and locations are then scored by spMatchScore through rank, while plain lists are
 * filtered by folded prefix. Both ways yield an order of indices and two closures, one giving the
 * key for the exact match and one building an entry, so the ending is shared: exact match first,
 * cut to the limit, range filled in. spRankCast and spRankLocations give the same ranking as whole
 * entities, without a caret.
 */
#include "assist/sp_suggestions.h"

#include <unicode/uchar.h>
#include <unicode/utf16.h>

#include <algorithm>
#include <functional>
#include <optional>

#include "assist/sp_folded_source.h"
#include "assist/sp_smart_text.h"
#include "core/utf.h"

namespace tarn {

namespace {

// An empty prefix fits any text, which is how an empty query keeps a whole plain list.
bool startsWith(std::u16string_view s, std::u16string_view prefix) {
    return s.size() >= prefix.size() && s.substr(0, prefix.size()) == prefix;
}

// Works on single UTF-16 units, so a surrogate is never a break. ASCII is settled by the first
// test without a Unicode lookup; tabs are listed there because they are not in the space separator
// category, and a newline does not count as a break.
bool wordBreak(char16_t c) {
    if (c < 0x80) {
        return c == u' ' || c == u'\t' || c == u'.' || c == u',' || c == u'\'' || c == u'-' || c == u'/' || c == u'(' ||
               c == u')';
    }
    // Catches spaces beyond ASCII, such as the no-break space U+00A0.
    if (u_charType(c) == U_SPACE_SEPARATOR) return true;
    return std::u16string_view(u".,'’-–—/()").find(c) != std::u16string_view::npos;
}

struct Ranked {
    std::size_t index;
    int score;
};

// Returns indices into f, best score first. Names score 0 or 1; an actor adds 2 to its own score,
// giving 2 or 3, and an address gives a flat 2, so a match by name comes before a match by extra.
// For "ka", "Karel Novák" gets 0, "Anna Karenina" 1, and "Petr" played by "Kamil" 2. The query
// must already be folded.
std::vector<std::size_t> rank(const SPFoldedEntities& f, std::u16string_view foldedQuery, bool useExtra,
                              bool locations) {
    std::vector<Ranked> kept;
    for (std::size_t i = 0; i < f.entities.size(); ++i) {
        // Entries not flagged as first are left out, so a name that folds to the same key as an
        // earlier one is offered once.
        if (!f.first[i]) continue;
        int s = spMatchScore(f.names[i], foldedQuery);
        if (s < 0 && useExtra) {
            const SPSmartEntity& e = f.entities[i];
            if (!locations && e.actor) {
                const int a = spMatchScore(f.extras[i], foldedQuery);
                if (a >= 0) s = a + 2;
            } else if (locations && foldedQuery.size() > 1 && e.address) {
                if (spMatchScore(f.extras[i], foldedQuery) >= 0) s = 2;
            }
        }
        if (s >= 0) kept.push_back({i, s});
    }
    // The sort must be stable: entities with equal scores keep their order in the source list, and
    // with an empty query, where all score 0, that is the whole order.
    std::stable_sort(kept.begin(), kept.end(), [](const Ranked& a, const Ranked& b) { return a.score < b.score; });
    std::vector<std::size_t> out;
    out.reserve(kept.size());
    for (const Ranked& r : kept) out.push_back(r.index);
    return out;
}

std::vector<SPSmartEntity> pick(const SPFoldedEntities& f, const std::vector<std::size_t>& order) {
    std::vector<SPSmartEntity> out;
    out.reserve(order.size());
    for (std::size_t i : order) out.push_back(f.entities[i]);
    return out;
}

bool nonEmpty(const std::optional<std::string>& s) { return s && !s->empty(); }

// An entity without an id is identified by its folded name, as in "c:anna karenina".
std::string key(const char* prefix, const SPSmartEntity& e, const std::u16string& folded) {
    return prefix + (e.id ? *e.id : utf16ToUtf8(folded));
}

} // namespace

// The start test sees the name with any leading breaks, and the loop then passes over the first
// word without comparing it. So "(x) karel" gives -1 for "x" but 1 for "kar".
int spMatchScore(std::u16string_view name, std::u16string_view query) {
    if (query.empty() || startsWith(name, query)) return 0;
    bool firstWord = true;
    std::size_t i = 0;
    while (i < name.size()) {
        while (i < name.size() && wordBreak(name[i])) ++i;
        if (i >= name.size()) break;
        // Compares with the rest of the name and not just one word, so a query with a space can
        // match across words: "novak m" fits "karel novak ml".
        if (!firstWord && startsWith(name.substr(i), query)) return 1;
        firstWord = false;
        while (i < name.size() && !wordBreak(name[i])) ++i;
    }
    return -1;
}

std::vector<SPSmartEntity> spRankCast(const std::vector<SPSmartEntity>& cast, std::u16string_view query,
                                      bool characterMode) {
    const SPFoldedEntities& f = spFoldedEntities(cast, SPEntityList::cast);
    // The actor is searched only in character mode. pick copies the entities out, so the result
    // does not depend on the folded list.
    return pick(f, rank(f, spFold(query), characterMode, false));
}

std::vector<SPSmartEntity> spRankLocations(const std::vector<SPSmartEntity>& locations, std::u16string_view query) {
    const SPFoldedEntities& f = spFoldedEntities(locations, SPEntityList::locations);
    return pick(f, rank(f, spFold(query), true, true));
}

std::u16string spMentionInsert(std::u16string_view query, std::u16string_view name) {
    const std::u16string letters = spLettersOnly(query);
    // Only letters decide: "KA-R" reduces to "KAR" and gives capitals, while a lone "J" is too
    // short to tell and gives the capitalised form.
    if (letters.size() > 1 && letters == spUpperCz(letters)) return spUpperCz(name);
    // Lowering the whole name first lets a name stored as "JANA" come out as "Jana".
    const std::u16string lower = spLowerCz(name);
    std::u16string out;
    out.reserve(lower.size());
    bool wordStart = true;
    const auto n = static_cast<std::int32_t>(lower.size());
    for (std::int32_t i = 0; i < n;) {
        const std::int32_t b = i;
        UChar32 c;
        // Steps by whole code point and moves i past it, so a surrogate pair is never split
        // between two pieces.
        U16_NEXT(lower.data(), i, n, c);
        const std::u16string_view unit(lower.data() + b, static_cast<std::size_t>(i - b));
        // wordStart stays set until a letter uses it up, so in " (x" the x is raised, and so is
        // the first letter after a leading digit. An apostrophe does not set it, although
        // wordBreak counts it as a break.
        if ((U_GET_GC_MASK(c) & U_GC_L_MASK) && wordStart) {
            out += spUpperCz(unit);
            wordStart = false;
        } else {
            if (u_hasBinaryProperty(c, UCHAR_WHITE_SPACE) || c == u'-' || c == u'–' || c == u'—' || c == u'/' ||
                c == u'(')
                wordStart = true;
            out += unit;
        }
    }
    return out;
}

std::vector<SPSuggestion> spSuggestions(SPElementType type, const std::u16string& text, std::int64_t caret,
                                        const SPSmartSource& source, int limit) {
    std::optional<SPSmartContext> ctx = spDetectContext(type, text, caret);
    // Kept when a mention was looked for, so the cast case below reuses the list already fetched.
    const SPFoldedEntities* cast = nullptr;
    if (!ctx && type == SPElementType::action) {
        cast = &spFoldedEntities(source.characters, SPEntityList::cast);
        ctx = spDetectMentionKeys(text, caret, cast->names);
    }
    // The limit has to be positive from here on: a negative one cast to size_t below would turn
    // into a huge count.
    if (!ctx || limit <= 0) return {};

    // q drops one closing parenthesis and serves the empty check, the plain lists and the exact
    // test; entity ranking folds the full query instead.
    std::u16string_view trimmed = ctx->query;
    if (!trimmed.empty() && trimmed.back() == u')') trimmed.remove_suffix(1);
    const std::u16string q = spFold(trimmed);

    // Candidates stay indices until the few shown are built.
    std::vector<std::size_t> order;
    std::function<const std::u16string&(std::size_t)> exactKey;
    std::function<SPSuggestion(std::size_t)> make;
    // Declared at this level because exactKey refers to it until the final loop; inside the plain
    // branch it would be gone by then.
    std::vector<std::u16string> plainKeys;
    const std::vector<std::string>* plain = nullptr;
    const char* plainPrefix = "";
    const SPSmartLabels& labels = source.labels;
    const bool location = ctx->mode == SPSmartMode::location;

    switch (ctx->mode) {
    case SPSmartMode::character:
    case SPSmartMode::mention: {
        // Nothing typed offers nothing here, whereas an empty location query lists every location.
        if (q.empty()) return {};
        const bool cue = ctx->mode == SPSmartMode::character;
        if (!cast) cast = &spFoldedEntities(source.characters, SPEntityList::cast);
        const SPFoldedEntities& f = *cast;
        order = rank(f, spFold(ctx->query), cue, false);
        // The explicit reference return type matters: without it the lambda would return a copy,
        // and the reference handed out by exactKey would dangle.
        exactKey = [&f](std::size_t i) -> const std::u16string& { return f.upperKeys[i]; };
        make = [&f, &labels, &ctx, cue](std::size_t i) {
            const SPSmartEntity& e = f.entities[i];
            SPSuggestion s;
            s.id = key("c:", e, f.names[i]);
            s.kind = SPSuggestionKind::character;
            s.title = utf16ToUtf8(f.upperNames[i]);
            // A cue takes the name in capitals, while a mention follows the case of what was
            // typed.
            s.insert = cue ? s.title : utf16ToUtf8(spMentionInsert(ctx->query, utf8ToUtf16(e.name)));
            // The role comes first; the label is only for entities without an id, so one with an
            // id and no role has no subtitle.
            if (nonEmpty(e.role))
                s.subtitle = e.role;
            else if (!e.id)
                s.subtitle = labels.inScript;
            s.actor = e.actor;
            s.photo = e.photo;
            s.colorIndex = e.colorIndex;
            s.entityId = e.id;
            return s;
        };
        break;
    }
    case SPSmartMode::location: {
        const SPFoldedEntities& f = spFoldedEntities(source.locations, SPEntityList::locations);
        order = rank(f, spFold(ctx->query), true, true);
        exactKey = [&f](std::size_t i) -> const std::u16string& { return f.upperKeys[i]; };
        make = [&f, &labels](std::size_t i) {
            const SPSmartEntity& e = f.entities[i];
            SPSuggestion s;
            s.id = key("l:", e, f.names[i]);
            s.kind = SPSuggestionKind::location;
            s.title = utf16ToUtf8(f.upperNames[i]);
            // The separator goes in with the name, so the caret then stands in the time part of
            // the heading.
            s.insert = s.title + " - ";
            if (nonEmpty(e.address))
                s.subtitle = e.address;
            else if (!e.id)
                s.subtitle = labels.inScript;
            s.photo = e.photo;
            s.entityId = e.id;
            return s;
        };
        break;
    }
    case SPSmartMode::extensionSuffix:
        plain = &source.extensions;
        plainPrefix = "x:";
        break;
    case SPSmartMode::intro:
        if (q.empty()) return {};
        plain = &source.sceneIntros;
        plainPrefix = "i:";
        break;
    case SPSmartMode::time:
        plain = &source.times;
        plainPrefix = "t:";
        break;
    case SPSmartMode::transition:
        if (q.empty()) return {};
        plain = &source.transitions;
        plainPrefix = "tr:";
        break;
    }
    // Plain entries are not scored: those whose folded text starts with q stay in list order.
    if (plain) {
        plainKeys.reserve(plain->size());
        for (std::size_t i = 0; i < plain->size(); ++i) {
            plainKeys.push_back(spFold((*plain)[i]));
            if (startsWith(plainKeys.back(), q)) order.push_back(i);
        }
        exactKey = [&plainKeys](std::size_t i) -> const std::u16string& { return plainKeys[i]; };
        const SPSmartMode mode = ctx->mode;
        make = [plain, plainPrefix, mode](std::size_t i) {
            const std::string& entry = (*plain)[i];
            SPSuggestion s;
            s.id = plainPrefix + entry;
            s.kind = SPSuggestionKind::plain;
            // The replaced range begins at the typed "(", so the inserted text must bring its own
            // pair.
            if (mode == SPSmartMode::extensionSuffix)
                s.title = s.insert = "(" + entry + ")";
            else {
                s.title = entry;
                // The space completes the heading prefix, after which the caret stands in the
                // location part.
                s.insert = mode == SPSmartMode::intro ? entry + " " : entry;
            }
            return s;
        };
    }

    // The exact match goes first; a lone exact plain or cast entry means the text is complete.
    std::optional<std::size_t> exact;
    for (std::size_t p = 0; p < order.size(); ++p)
        if (exactKey(order[p]) == q) {
            exact = p;
            break;
        }
    // A location is still offered when exact, since accepting it adds the " - " that is not typed
    // yet.
    if (exact && order.size() == 1 && !location) return {};
    // Rotating moves the exact entry to the front and keeps the others in order: for "INT.", the
    // order INT./EXT., INT. becomes INT., INT./EXT.
    if (exact)
        std::rotate(order.begin(), order.begin() + static_cast<std::ptrdiff_t>(*exact),
                    order.begin() + static_cast<std::ptrdiff_t>(*exact) + 1);
    std::vector<SPSuggestion> out;
    const std::size_t count = std::min(order.size(), static_cast<std::size_t>(limit));
    out.reserve(count);
    for (std::size_t p = 0; p < count; ++p) {
        SPSuggestion s = make(order[p]);
        s.from = ctx->from;
        s.to = ctx->to;
        // After the rotation the exact entry can only be at position 0.
        s.exact = exact && p == 0;
        out.push_back(std::move(s));
    }
    return out;
}

} // namespace tarn

/*
 * Turns typing, pasting and deleting into replacements of whole paragraphs, and repairs a storage
 * that the text system changed directly. spMakeEdit only computes a replacement and leaves
 * applying it to the caller, while spNormalizeEdit and spEnsureUniqueIds write to the storage and
 * the tail themselves. A paragraph's metadata is read from the attributes at its first character;
 * the empty last paragraph has no character to carry any, so the tail stands in for it. Both
 * repairs walk from front to back, so the earlier of two paragraphs that share an id keeps it.
 */
#include "document/sp_edit.h"

#include <algorithm>
#include <deque>
#include <unordered_set>

#include "document/sp_build.h"
#include "document/sp_read_back.h"
#include "text/standard_attributes.h"

namespace tarn {

using text::AttrDict;
using text::AttributedString;
using text::TextRange;

namespace {

// The range limited to the text, with a sum that cannot overflow.
std::pair<std::int64_t, std::int64_t> limits(TextRange r, std::int64_t L) {
    // The end is summed from the unclamped location, so the part of a range before the text is
    // lost: with L = 3, {-5, 1000} gives 0 to 3 and {-5, 2} gives 0 to 0.
    const std::int64_t start = std::clamp<std::int64_t>(r.location, 0, L);
    std::int64_t end = 0;
    // With the length raised to at least 0, the sum can overflow only upwards, so INT64_MAX is the
    // right cap.
    if (__builtin_add_overflow(r.location, std::max<std::int64_t>(r.length, 0), &end)) end = INT64_MAX;
    return {start, std::max(start, std::min(end, L))};
}

// The length test keeps an empty paragraph at position 0 from reading index -1.
bool endsWithLineFeed(TextRange para, const AttributedString& t) {
    return para.length > 0 && t.characterAt(para.end() - 1) == u'\n';
}

// The view points into the string held by attrs, so it is valid only while that string lives.
std::optional<std::string_view> noteOf(const AttrDict& attrs) {
    if (const std::string* n = attrs.string(spKeys().note)) return std::string_view(*n);
    return std::nullopt;
}

// Dialogue follows a character or a parenthetical, and a scene follows a transition. Other types
// repeat, and with no paragraph before it the tail is an action.
SPElementType tailTypeAfter(const std::optional<SPParaMeta>& previous) {
    if (!previous) return SPElementType::action;
    switch (previous->type) {
    case SPElementType::character:
    case SPElementType::parenthetical: return SPElementType::dialogue;
    case SPElementType::transition: return SPElementType::scene;
    default: return previous->type;
    }
}

} // namespace

// Sets nothing but id and type, so a paragraph split off by spMakeEdit does not take over
// alignment, page break, dual or link.
SPParaMeta spNewParaMeta(SPIdGenerator& ids, SPElementType type) {
    SPParaMeta m;
    m.id = ids.nextElementId();
    m.type = type;
    return m;
}

// Marks and note come from the run's old attributes, everything else from current. That is how
// text joined to another paragraph takes its id and type without losing its formatting.
void spAppendRestyledRun(const AttrDict& attrs, std::u16string_view runText, AttributedString& replacement,
                         const SPParaMeta& current, const SPStyler& styler) {
    replacement.append(runText, styler.attributes(current, spMarkFromAttributes(attrs), noteOf(attrs)));
}

std::optional<SPEdit> spMakeEdit(const AttributedString& storage, TextRange range, std::u16string_view typed,
                                 const SPMark& marks, const std::optional<SPParaMeta>& tail, SPIdGenerator& ids,
                                 const SPStyler& styler) {
    const AttributedString& t = storage;
    const std::int64_t L = storage.length();
    const auto [start, end] = limits(range, L);

    const TextRange startPara = spParagraphAt(start, t);
    const TextRange endPara = spParagraphAt(end, t); // after a line feed: the next paragraph

    // The paragraph where the edit starts decides the metadata of the first resulting paragraph,
    // even when the range reaches into later ones.
    const std::optional<SPParaMeta> meta =
        startPara.length > 0 ? SPParaMeta::fromAttributes(storage.attributes(startPara.location)) : tail;
    if (!meta) return std::nullopt;

    // Inserting at 1 in "abc\nx" replaces {0, 4}; deleting the line feed of "abc\ndef\nx" replaces
    // {0, 8}, since the end then lies in the second paragraph.
    const TextRange replaced{startPara.location, endPara.end() - startPara.location};
    const bool endHasLineFeed = endsWithLineFeed(endPara, t);
    const std::int64_t contentEnd = endPara.end() - (endHasLineFeed ? 1 : 0);

    // Typed line breaks of every kind become line feeds, then lines.
    std::u16string normal;
    normal.reserve(typed.size());
    for (std::size_t i = 0; i < typed.size(); ++i) {
        const char16_t c = typed[i];
        // The CR of a CR LF pair is skipped and its LF is kept on the next pass, so the pair
        // counts as one break.
        if (c == u'\r' && i + 1 < typed.size() && typed[i + 1] == u'\n') continue;
        normal.push_back(c == u'\r' || c == 0x2029 ? u'\n' : c);
    }
    // The lines are views into normal, which must not change from here on.
    std::vector<std::u16string_view> lines;
    {
        std::u16string_view rest(normal);
        while (true) {
            const auto lf = rest.find(u'\n');
            // On the last piece lf is npos and substr takes the rest. Empty input still gives one
            // empty line, so lines.back() below is valid.
            lines.push_back(rest.substr(0, lf));
            if (lf == std::u16string_view::npos) break;
            rest.remove_prefix(lf + 1);
        }
    }

    SPEdit edit;
    AttributedString& out = edit.replacement;
    // The text before the edit keeps its attributes as they are, because its paragraph keeps its
    // metadata.
    if (startPara.location < start) out.append(storage.substring({startPara.location, start - startPara.location}));

    SPParaMeta current = *meta;
    const SPMark plain;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        if (i > 0) {
            // The line feed belongs to the paragraph it ends, so it must be appended before
            // current is replaced.
            out.append(u"\n", styler.attributes(current, plain, std::nullopt));
            current = spNewParaMeta(ids, meta->type);
        }
        if (!lines[i].empty()) {
            std::u16string line(lines[i]);
            spConvertElementText(line);
            out.append(line, styler.attributes(current, marks, std::nullopt));
        }
    }

    // What is left of the last touched paragraph, without its line feed, joins the last typed line
    // and takes that line's metadata.
    const TextRange suffix{end, contentEnd - end};
    if (suffix.length > 0) {
        storage.enumerateAttributes(suffix, [&](const AttrDict& attrs, TextRange run) {
            spAppendRestyledRun(attrs, storage.text(run), out, current, styler);
        });
    }
    if (endHasLineFeed) out.append(u"\n", styler.attributes(current, plain, std::nullopt));

    edit.range = replaced;
    // The caret counts units of normal, so spConvertElementText has to keep the length of each
    // line.
    edit.selection = TextRange{start + static_cast<std::int64_t>(normal.size()), 0};
    // The tail changes only when the edit leaves an empty last paragraph: a break typed at the
    // very end, or a last paragraph deleted completely. Typing "x" there gives it a character that
    // carries the metadata instead.
    if (!endHasLineFeed && replaced.end() == L && suffix.length <= 0 && lines.back().empty() &&
        (lines.size() >= 2 || out.length() == 0))
        edit.tail = current;
    return edit;
}

// The flag is only cleared here, so the caller must start it at true.
void spRunHasAttribute(const text::AttrValue* value, bool& all, bool& stop) {
    if (!value) {
        all = false;
        stop = true;
    }
}

bool spParagraphTagged(const AttributedString& storage, TextRange para, const SPParaMeta& meta) {
    const SPAttributeKeys& k = spKeys();
    // The value at the first character, when it (or its absence) spans the whole paragraph.
    struct Uniform {
        bool whole;
        const text::AttrValue* value;
    };
    auto read = [&](const text::AttrKey& key) {
        TextRange stretch;
        // The search is limited to para, so a stretch equal to para means that one value, or its
        // absence, covers the whole paragraph.
        const text::AttrValue* v = storage.attribute(key, para.location, &stretch, para);
        return Uniform{stretch == para, v};
    };
    auto isText = [](const Uniform& u, std::string_view want) {
        const std::string* s = u.value ? u.value->asString() : nullptr;
        return u.whole && s && *s == want;
    };
    auto isAbsent = [](const Uniform& u) { return u.whole && !u.value; };
    auto isFlag = [](const Uniform& u, bool want) {
        const bool* b = u.value ? u.value->asBool() : nullptr;
        // A missing flag counts as false, so a paragraph without the attribute still matches a
        // false setting.
        return u.whole && (b && *b) == want;
    };
    const auto link = meta.validLink();
    const Uniform align = read(k.align), linkValue = read(k.link);
    return isText(read(k.id), meta.id) && isText(read(k.type), rawName(meta.type)) &&
           (meta.align ? isText(align, rawName(*meta.align)) : isAbsent(align)) && isFlag(read(k.pb), meta.pageBreak) &&
           isFlag(read(k.dual), meta.dual && meta.type == SPElementType::character) &&
           (link ? isText(linkValue, link->joined()) : isAbsent(linkValue));
}

std::optional<TextRange> spNormalizeEdit(AttributedString& storage, TextRange changed, std::optional<SPParaMeta>& tail,
                                         SPIdGenerator& ids, const SPStyler& styler) {
    const std::int64_t L = storage.length();
    const auto [start, end] = limits(changed, L);

    // 1. Carriage returns and paragraph separators become line feeds in place.
    // Every other writer of the storage converts them, so outside the range
    // the text system just changed there are none: searching that range is
    // searching the whole text, at the cost of the change instead of the
    // document. Each replacement keeps the length, so the range stays valid.
    {
        std::vector<std::int64_t> at;
        for (std::int64_t i = start; i < end; ++i) {
            const char16_t c = storage.characterAt(i);
            if (c == u'\r' || c == char16_t(0x2029)) at.push_back(i);
        }
        for (std::int64_t i : at) storage.replaceCharacters({i, 1}, std::u16string_view(u"\n"));
    }

    const AttributedString& t = storage;
    const std::int64_t first = spParagraphAt(start, t).location;
    const std::int64_t limit = spParagraphAt(end, t).end();

    std::optional<SPParaMeta> previous;
    // The paragraph before the change is only read, so that the first examined one can be compared
    // with its id and take its type.
    if (first > 0) previous = SPParaMeta::fromAttributes(storage.attributes(spParagraphAt(first - 1, t).location));

    std::optional<TextRange> examined;
    // One paragraph past the change is examined too, because its id must also differ from that of
    // its possibly renewed predecessor.
    bool extraUsed = false;
    TextRange para = spParagraphAt(first, t);
    while (true) {
        if (para.length == 0) {
            // The empty last paragraph: its metadata is the tail.
            if (!tail || (previous && tail->id == previous->id)) tail = spNewParaMeta(ids, tailTypeAfter(previous));
            return examined;
        }
        std::optional<SPParaMeta> found = SPParaMeta::fromAttributes(storage.attributes(para.location));
        SPParaMeta meta = found ? *found : spNewParaMeta(ids, previous ? previous->type : SPElementType::action);
        // Only the id is renewed. The second half of a split paragraph keeps the type, alignment
        // and other metadata it was copied with.
        if (previous && meta.id == previous->id) meta.id = ids.nextElementId();

        if (spParagraphTagged(storage, para, meta)) {
            bool allStyled = true;
            storage.enumerateAttribute(text::kFontKey(), para, [&](const text::AttrValue* v, TextRange, bool& stop) {
                spRunHasAttribute(v, allStyled, stop);
            });
            // The tags are right but some run has no font, so styling alone is enough.
            if (!allStyled) spRestyle(storage, para, styler);
        } else {
            meta.apply(storage, para);
            spRestyle(storage, para, styler);
        }

        examined = examined ? TextRange{examined->location, para.end() - examined->location} : para;
        previous = meta;

        const std::int64_t next = para.end();
        // Without a final line feed there is no empty last paragraph, so the tail is left alone.
        if (next >= L && !endsWithLineFeed(para, t)) return examined;
        if (next >= limit) {
            if (extraUsed) return examined;
            extraUsed = true;
        }
        para = spParagraphAt(next, t);
    }
}

void spEnsureUniqueIds(AttributedString& storage, std::optional<SPParaMeta>& tail, SPIdGenerator& ids,
                       const SPStyler& styler) {
    // Seen ids point into the paragraphs' own attribute values, which stay
    // alive: renewing a later paragraph never touches an earlier one's runs.
    // Renewed ids live in a deque, whose strings never move.
    std::unordered_set<std::string_view> seen;
    std::deque<std::string> renewed;
    const SPAttributeKeys& k = spKeys();
    for (const TextRange& para : spParagraphRanges(storage)) {
        if (para.length == 0) {
            // The empty paragraph comes last, so by now seen holds the ids of all tagged
            // paragraphs.
            if (tail && seen.count(tail->id)) tail->id = ids.nextElementId();
            continue;
        }
        const text::AttrValue* idValue = storage.attribute(k.id, para.location);
        const std::string* id = idValue ? idValue->asString() : nullptr;
        if (!id || id->empty()) continue; // no metadata
        if (seen.insert(*id).second) continue;
        auto meta = SPParaMeta::fromAttributes(storage.attributes(para.location));
        meta->id = ids.nextElementId();
        // This replaces the attribute that id points into, so id must not be read after this call.
        meta->apply(storage, para);
        spRestyle(storage, para, styler);
        styler.refreshTextParagraphStyles(storage, para);
        // The new id is recorded as well, so a later paragraph that already carries it is renewed
        // in turn.
        seen.insert(renewed.emplace_back(meta->id));
    }
}

} // namespace tarn

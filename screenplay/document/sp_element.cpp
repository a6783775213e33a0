/*
 * Converts screenplay elements between JSON, their typed names and one canonical form. The record
 * tables drive fromJson and toJson, and reading an element is forgiving, so sanitized does the
 * real checking afterwards: it normalizes text and line breaks first, because the offsets of spans
 * and notes depend on the resulting text. Spans that are not yet canonical are spread into one
 * mark per UTF-16 unit and gathered again, which resolves overlaps and merges equal neighbours.
 * Values that mean nothing for an element's type, or equal the default, are left out instead of
 * being stored.
 */
#include "document/sp_element.h"
#include "core/json_fields.h"

#include <algorithm>
#include <cstring>

#include "core/json_record.h"
#include "core/utf.h"
#include "document/sp_palette.h"

namespace tarn {

// A boxed field reads and writes as the optional it stands for.
namespace json {
namespace detail {
// Both specializations must come before the record tables below, since a specialization has to be
// declared before the first use that would instantiate the general template.
template <class T>
struct OptionalOf<SPOptionalBox<T>> {
    static constexpr bool value = true;
    using type = T;
};
} // namespace detail

template <class T>
struct Codec<SPOptionalBox<T>> {
    // Decodes as a plain optional, hands its error on unchanged, and only then boxes the value.
    static JsonResult<SPOptionalBox<T>> decode(const Json& v, const std::string& path) {
        auto r = Codec<std::optional<T>>::decode(v, path);
        if (!r) return unexpected(std::move(r).error());
        return SPOptionalBox<T>(std::move(r).value());
    }
};
} // namespace json

namespace {

// The order must match the values of SPElementType, because rawName indexes this array with the
// enum and spElementTypeFromRaw casts the index back.
constexpr std::array<std::string_view, 8> kTypeNames = {"scene",    "action",     "character", "parenthetical",
                                                        "dialogue", "transition", "shot",      "text"};
// Tied to the values of SPAlign in the same way.
constexpr std::array<std::string_view, 3> kAlignNames = {"left", "center", "right"};
// A control character that ordinary names do not contain, so three fields fit into one string
// attribute without escaping.
constexpr char kLinkSeparator = '\x1F';

} // namespace

std::string_view rawName(SPElementType type) { return kTypeNames[static_cast<std::size_t>(type)]; }

// Matches exact names only and reports an unknown one as none; spParseElementType is the variant
// that always gives a type.
std::optional<SPElementType> spElementTypeFromRaw(std::string_view name) {
    for (std::size_t i = 0; i < kTypeNames.size(); ++i)
        if (kTypeNames[i] == name) return static_cast<SPElementType>(i);
    return std::nullopt;
}

// Also accepts the two quick names, with the same types as spQuickType, and turns any unknown name
// into an action, so that parsing cannot fail.
SPElementType spParseElementType(std::string_view name) {
    if (name == "cut") return SPElementType::transition;
    if (name == "silence") return SPElementType::parenthetical;
    return spElementTypeFromRaw(name).value_or(SPElementType::action);
}

SPElementType spParseElementType(const std::string* name) {
    return name ? spParseElementType(std::string_view(*name)) : SPElementType::action;
}

std::string_view rawName(SPAlign align) { return kAlignNames[static_cast<std::size_t>(align)]; }

std::optional<SPAlign> spAlignFromRaw(std::string_view name) {
    for (std::size_t i = 0; i < kAlignNames.size(); ++i)
        if (kAlignNames[i] == name) return static_cast<SPAlign>(i);
    return std::nullopt;
}

std::string_view rawName(SPQuick quick) { return quick == SPQuick::cut ? "cut" : "silence"; }

std::optional<SPQuick> spQuickFromRaw(std::string_view name) {
    if (name == "cut") return SPQuick::cut;
    if (name == "silence") return SPQuick::silence;
    return std::nullopt;
}

SPElementType spQuickType(SPQuick quick) {
    return quick == SPQuick::cut ? SPElementType::transition : SPElementType::parenthetical;
}

std::string_view spQuickText(SPQuick quick) { return quick == SPQuick::cut ? "STŘIH:" : "(ticho)"; }

// The caret offset is in UTF-16 units, not bytes: "STŘIH:" has 7 bytes in UTF-8 but 6 units. Both
// texts give 6, the cut as its full length and "(ticho)" as 7 - 1.
std::int64_t spQuickCaretOffset(SPQuick quick) {
    const auto length = static_cast<std::int64_t>(utf8ToUtf16(spQuickText(quick)).size());
    // After the colon of a cut; before the closing parenthesis of a silence.
    return quick == SPQuick::cut ? length : length - 1;
}

// Returns the length of the multi-byte sequence starting at i, or 0 when it is ill-formed or cut
// off. An ASCII byte also gives 0, so the caller has to handle those first. For the bytes C5 98
// the lead asks for one more byte, and the result is 2.
std::size_t spUtf8SequenceLength(std::string_view s, std::size_t i) {
    const auto b = static_cast<unsigned char>(s[i]);
    std::size_t need;
    // The usual range of a continuation byte; some lead bytes narrow it for the byte right after
    // them.
    unsigned char lo = 0x80, hi = 0xBF;
    // C0 and C1 are excluded because they could only start overlong forms of ASCII.
    if (b >= 0xC2 && b <= 0xDF) {
        need = 1;
    } else if (b >= 0xE0 && b <= 0xEF) {
        need = 2;
        // A smaller second byte would be an overlong form of a two-byte character.
        if (b == 0xE0) lo = 0xA0;
        // Keeps out the surrogates: ED A0 80 would be U+D800, and A0 is above 9F.
        if (b == 0xED) hi = 0x9F;
    } else if (b >= 0xF0 && b <= 0xF4) {
        need = 3;
        // Again excludes overlong forms, here of three-byte characters.
        if (b == 0xF0) lo = 0x90;
        // Keeps the result at or below U+10FFFF.
        if (b == 0xF4) hi = 0x8F;
    } else {
        return 0;
    }
    // The last byte needed is at i + need, so a sequence cut off by the end of the string fails
    // before anything past it is read.
    if (i + need >= s.size()) return 0;
    for (std::size_t k = 1; k <= need; ++k) {
        const auto c = static_cast<unsigned char>(s[i + k]);
        if (c < (k == 1 ? lo : 0x80) || c > (k == 1 ? hi : 0xBF)) return 0;
    }
    return need + 1;
}

bool spIsWellFormedUtf8(std::string_view s) {
    std::size_t i = 0;
    while (i < s.size()) {
        // Skip ASCII eight bytes at a time.
        while (i + 8 <= s.size()) {
            std::uint64_t word;
            std::memcpy(&word, s.data() + i, 8);
            // A set top bit in any of the eight bytes means non-ASCII. The test does not depend on
            // byte order, and the copy above avoids an unaligned read.
            if (word & 0x8080808080808080ULL) break;
            i += 8;
        }
        // The fast loop may stop exactly at the end, where s[i] would be out of range.
        if (i >= s.size()) break;
        const auto b = static_cast<unsigned char>(s[i]);
        if (b < 0x80) {
            ++i;
            continue;
        }
        const std::size_t length = spUtf8SequenceLength(s, i);
        if (length == 0) return false;
        i += length;
    }
    return true;
}

// --- Records

namespace {

constexpr auto kLink = json::record(json::required("kind", &SPLink::kind), json::required("id", &SPLink::id),
                                    json::required("name", &SPLink::name));

// Only the offsets are required. A missing flag stays absent, which is not the same as false:
// spansAreCanonical rejects a stored false.
constexpr auto kSpan =
    json::record(json::required("s", &SPSpan::s), json::required("e", &SPSpan::e), json::optional("b", &SPSpan::b),
                 json::optional("i", &SPSpan::i), json::optional("u", &SPSpan::u), json::optional("hl", &SPSpan::hl),
                 json::optional("strike", &SPSpan::strike), json::optional("size", &SPSpan::size),
                 json::optional("color", &SPSpan::color));

constexpr auto kNote =
    json::record(json::required("id", &SPNote::id), json::required("s", &SPNote::s), json::required("e", &SPNote::e),
                 json::required("color", &SPNote::color), json::required("text", &SPNote::text),
                 json::optional("by", &SPNote::by), json::optional("at", &SPNote::at));

// Lenient: only a value that is not an object fails; each key falls back on
// its own, and spans and notes that do not read are dropped from their lists.
constexpr auto kElement =
    json::record(json::lenient("id", &SPElement::id), json::lenient("type", &SPElement::type),
                 json::lenient("text", &SPElement::text), json::lenient("align", &SPElement::align),
                 json::lenientList("spans", &SPElement::spans), json::lenientList("notes", &SPElement::notes),
                 json::lenient("pageBreak", &SPElement::pageBreak), json::lenient("dual", &SPElement::dual),
                 json::lenient("link", &SPElement::link));

} // namespace

json::JsonResult<SPLink> SPLink::fromJson(const Json& v, const std::string& path) { return kLink.read(v, path); }
json::JsonResult<Json> SPLink::toJson() const { return kLink.write(*this); }

json::JsonResult<SPSpan> SPSpan::fromJson(const Json& v, const std::string& path) { return kSpan.read(v, path); }
json::JsonResult<Json> SPSpan::toJson() const { return kSpan.write(*this); }

json::JsonResult<SPNote> SPNote::fromJson(const Json& v, const std::string& path) { return kNote.read(v, path); }
json::JsonResult<Json> SPNote::toJson() const { return kNote.write(*this); }

json::JsonResult<SPElement> SPElement::fromJson(const Json& v, const std::string& path) {
    return kElement.read(v, path);
}
json::JsonResult<Json> SPElement::toJson() const { return kElement.write(*this); }

// --- SPLink

std::string SPLink::joined() const {
    // The two extra units are for the separators. A cast link gives kind, id and name in this
    // fixed order, and spParagraphTagged compares this exact string with the stored attribute.
    std::string out;
    out.reserve(kind.size() + id.size() + name.size() + 2);
    out.append(kind).push_back(kLinkSeparator);
    out.append(id).push_back(kLinkSeparator);
    out.append(name);
    return out;
}

// Accepts exactly two separators and an id that is not empty; kind and name may be empty. A third
// separator makes the split ambiguous, so the string is refused.
std::optional<SPLink> SPLink::fromJoined(std::string_view joined) {
    const auto first = joined.find(kLinkSeparator);
    if (first == std::string_view::npos) return std::nullopt;
    const auto second = joined.find(kLinkSeparator, first + 1);
    if (second == std::string_view::npos) return std::nullopt;
    if (joined.find(kLinkSeparator, second + 1) != std::string_view::npos) return std::nullopt;
    SPLink l{std::string(joined.substr(0, first)), std::string(joined.substr(first + 1, second - first - 1)),
             std::string(joined.substr(second + 1))};
    if (l.id.empty()) return std::nullopt;
    return l;
}

namespace {

// Line breaks in element text are canonical line feeds: CR LF, CR, U+2028 and
// U+2029 all become LF, so that an element read back from the storage equals
// the element that built it. Dropping the CR of a CR LF pair moves every
// offset after it one unit left.
struct CanonicalText {
    std::u16string text;
    std::vector<std::int64_t> dropped; // positions (in the old text) removed, ascending
    // Cannot be told from dropped: a lone CR becomes a line feed without removing anything, and
    // the text must still be encoded again.
    bool changed = false;
};

CanonicalText canonicalLineBreaks(std::u16string utf16) {
    CanonicalText out;
    out.text = std::move(utf16);
    std::u16string& t = out.text;
    // A first scan lets text without such breaks pass through untouched, so the caller can keep
    // its UTF-8 as it is.
    bool needs = false;
    for (char16_t c : t)
        if (c == u'\r' || c == 0x2028 || c == 0x2029) {
            needs = true;
            break;
        }
    if (!needs) return out;
    out.changed = true;
    // Compacts in place; w never gets ahead of i, so no unit is overwritten before it is read.
    // "a\r\nb" becomes "a\nb" with position 1 dropped.
    std::size_t w = 0;
    for (std::size_t i = 0; i < t.size(); ++i) {
        char16_t c = t[i];
        if (c == u'\r' && i + 1 < t.size() && t[i + 1] == u'\n') {
            out.dropped.push_back(static_cast<std::int64_t>(i));
            continue;
        }
        if (c == u'\r' || c == 0x2028 || c == 0x2029) c = u'\n';
        t[w++] = c;
    }
    t.resize(w);
    return out;
}

std::int64_t remapOffset(std::int64_t o, const std::vector<std::int64_t>& dropped) {
    if (dropped.empty()) return o;
    // Counts the dropped positions strictly before o. With position 1 dropped, offset 3 becomes 2
    // and offset 2 becomes 1, while offset 1, the CR itself, stays 1 and now names the line feed.
    const auto before = std::lower_bound(dropped.begin(), dropped.end(), o) - dropped.begin();
    return o - before;
}

// An absent flag and an explicit false give the same mark, so comparing marks ignores that
// difference.
SPMark markOf(const SPSpan& sp) {
    SPMark m;
    m.b = sp.b == true;
    m.i = sp.i == true;
    m.u = sp.u == true;
    m.x = sp.strike == true;
    m.hl = sp.hl;
    m.size = sp.size;
    m.color = sp.color;
    return m;
}

// Whether spSpansFromMarks(spMarksFromSpans(spans)) would give the spans back
// unchanged: in order, inside the text, not overlapping, each carrying
// formatting, flags only as true, neighbours that touch differing, and size
// and colour only on text paragraphs in their stored form.
bool spansAreCanonical(const std::vector<SPSpan>& spans, std::int64_t L, bool isText) {
    std::int64_t previousEnd = 0;
    const SPSpan* previous = nullptr;
    for (const SPSpan& sp : spans) {
        // Since previousEnd starts at 0, this also rejects negative starts, besides overlaps,
        // wrong order, empty spans and spans past the end.
        if (sp.s < previousEnd || sp.s >= sp.e || sp.e > L) return false;
        if (sp.b == false || sp.i == false || sp.u == false || sp.strike == false) return false;
        if (sp.size &&
            (!isText || *sp.size == kSPNormalTextSize || *sp.size < kSPMinTextSize || *sp.size > kSPMaxTextSize))
            return false;
        // The stored form is the one spPaletteColor maps to itself; another spelling has to go
        // through the marks to be converted.
        if (sp.color && (!isText || spPaletteColor(*sp.color) != sp.color)) return false;
        const SPMark mark = markOf(sp);
        if (mark.isDefault()) return false;
        // Spans that touch and look the same would come back from the marks as one, so they are
        // not canonical.
        if (previous && previous->e == sp.s && markOf(*previous) == mark) return false;
        previous = &sp;
        previousEnd = sp.e;
    }
    return true;
}

} // namespace

SPElement SPElement::sanitized(std::u16string* cleanTextUtf16) const {
    // U+FFFD can also be a genuine character of the text, so finding one only calls for the full
    // check and does not prove the text ill-formed.
    std::u16string utf16 = utf8ToUtf16(text);
    // The decoder turns every ill-formed sequence into U+FFFD, so text without
    // one was well-formed.
    if (std::find(utf16.begin(), utf16.end(), char16_t(0xFFFD)) == utf16.end() || spIsWellFormedUtf8(text))
        return sanitized(std::move(utf16), cleanTextUtf16);
    // Ill-formed UTF-8 becomes U+FFFD here, as it would in the storage.
    SPElement canonical = *this;
    // The text must be encoded again so that it agrees with utf16, because the other overload
    // keeps text as it is when no line break changes.
    canonical.text = utf16ToUtf8(utf16);
    return canonical.sanitized(std::move(utf16), cleanTextUtf16);
}

// Expects textUtf16 to be the UTF-16 form of text. If a pointer is given, it receives the cleaned
// UTF-16, which spares the caller another conversion.
SPElement SPElement::sanitized(std::u16string textUtf16, std::u16string* cleanTextUtf16) const {
    SPElement out;
    out.id = id;

    // 1. Text and its UTF-16 length.
    CanonicalText canon = canonicalLineBreaks(std::move(textUtf16));
    // All offsets below are checked against the length after CRs were dropped, not the original
    // one.
    const auto L = static_cast<std::int64_t>(canon.text.size());
    out.text = canon.changed ? utf16ToUtf8(canon.text) : text;

    // 2. Type, 3. alignment.
    const SPElementType t = spParseElementType(std::string_view(type));
    // Writes the canonical name, so "cut" becomes "transition" and an unknown type becomes
    // "action".
    out.type = std::string(rawName(t));
    if (align && spAlignFromRaw(*align)) out.align = align;

    // 4. Spans; spans read back from the storage are usually canonical already.
    if (spans && !spans->empty() && spansAreCanonical(*spans, L, t == SPElementType::text) && canon.dropped.empty()) {
        // The shortcut also needs dropped to be empty, since otherwise the offsets would still
        // refer to the old text.
        out.spans = spans;
    } else if (spans && !spans->empty()) {
        // Offsets must be moved before the marks are built, because the marks are indexed by the
        // new text. If no formatting remains, the result is absent and not an empty list.
        std::vector<SPSpan> remapped = *spans;
        for (auto& sp : remapped) {
            sp.s = remapOffset(sp.s, canon.dropped);
            sp.e = remapOffset(sp.e, canon.dropped);
        }
        out.spans = spSpansFromMarks(spMarksFromSpans(remapped, L, t == SPElementType::text));
    }

    // 5. Notes.
    if (notes) {
        std::vector<SPNote> kept;
        for (const SPNote& n : *notes) {
            SPNote c = n;
            c.s = std::clamp<std::int64_t>(remapOffset(n.s, canon.dropped), 0, L);
            c.e = std::clamp<std::int64_t>(remapOffset(n.e, canon.dropped), 0, L);
            // A note left without any text after moving and clamping is dropped. Overlapping notes
            // are kept, unlike overlapping spans.
            if (c.s < c.e) kept.push_back(std::move(c));
        }
        // Sorted by start, then by id, and stable for full ties, so equal notes always come out in
        // the order they went in.
        std::stable_sort(kept.begin(), kept.end(),
                         [](const SPNote& a, const SPNote& b) { return a.s != b.s ? a.s < b.s : a.id < b.id; });
        if (!kept.empty()) out.notes = std::move(kept);
    }

    // 6.-8. Page break, dual, link.
    if (pageBreak == true) out.pageBreak = true;
    // Uses the parsed type, so dual is dropped from an element whose type fell back to action.
    if (dual == true && t == SPElementType::character) out.dual = true;
    // A link needs an id and a kind that fits the type: cast on a character, location on a scene.
    if (link && !link->id.empty() &&
        ((t == SPElementType::character && link->kind == "cast") ||
         (t == SPElementType::scene && link->kind == "location")))
        out.link = link;
    // Moved out last, because the length and the encoded text above are taken from it.
    if (cleanTextUtf16) *cleanTextUtf16 = std::move(canon.text);
    return out;
}

// --- Marks

std::vector<SPMark> spMarksFromSpans(const std::vector<SPSpan>& spans, std::int64_t length, bool isText) {
    // Also keeps a negative length from turning into a huge vector size.
    if (length <= 0) return {};
    // One mark per UTF-16 unit. For length 5, bold on 0–3 and italic on 2–5 give two bold units,
    // one with both and two italic ones, which spSpansFromMarks turns into three spans.
    std::vector<SPMark> marks(static_cast<std::size_t>(length));
    for (const SPSpan& sp : spans) {
        const std::int64_t lo = std::clamp<std::int64_t>(sp.s, 0, length);
        const std::int64_t hi = std::clamp<std::int64_t>(sp.e, 0, length);
        if (lo >= hi) continue;
        std::optional<std::int64_t> size;
        std::optional<std::string> color;
        if (isText) {
            // The normal size is stored as no size, so a span that carries it does not reset a
            // size set by an earlier span.
            if (sp.size && *sp.size != kSPNormalTextSize) size = std::clamp(*sp.size, kSPMinTextSize, kSPMaxTextSize);
            if (sp.color) color = spPaletteColor(*sp.color);
        }
        for (std::int64_t k = lo; k < hi; ++k) {
            SPMark& m = marks[static_cast<std::size_t>(k)];
            // Flags add up where spans overlap, while for highlight, size and colour the later
            // span wins.
            if (sp.b == true) m.b = true;
            if (sp.i == true) m.i = true;
            if (sp.u == true) m.u = true;
            if (sp.strike == true) m.x = true;
            if (sp.hl) m.hl = sp.hl;
            if (size) m.size = size;
            if (color) m.color = color;
        }
    }
    return marks;
}

// Joins each run of equal marks into one span and skips default ones: bold, bold, default, italic
// gives 0–2 bold and 3–4 italic. The spans come out in order and without overlap.
std::optional<std::vector<SPSpan>> spSpansFromMarks(const std::vector<SPMark>& marks) {
    std::vector<SPSpan> spans;
    std::size_t k = 0;
    while (k < marks.size()) {
        if (marks[k].isDefault()) {
            ++k;
            continue;
        }
        std::size_t end = k + 1;
        while (end < marks.size() && marks[end] == marks[k]) ++end;
        const SPMark& m = marks[k];
        SPSpan sp;
        sp.s = static_cast<std::int64_t>(k);
        sp.e = static_cast<std::int64_t>(end);
        if (m.b) sp.b = true;
        if (m.i) sp.i = true;
        if (m.u) sp.u = true;
        if (m.x) sp.strike = true;
        sp.hl = m.hl;
        sp.size = m.size;
        sp.color = m.color;
        spans.push_back(std::move(sp));
        k = end;
    }
    // No formatting is reported as none, so an element never stores an empty span list from here.
    if (spans.empty()) return std::nullopt;
    return spans;
}

} // namespace tarn

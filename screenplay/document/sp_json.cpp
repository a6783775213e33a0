/*
 * Turns JSON text into screenplay elements or layout information, and elements and patches back
 * into text. Elements are decoded in up to three attempts, each starting again from the beginning
 * of the text: a strict direct parser that writes straight into the element, then an event reader
 * over repaired text, and last a full tree, which also supplies the error. SPElementsReader offers
 * the direct parser one element at a time and keeps the cursor and state between calls. Layout
 * goes through the repair and the tree alone.
 */
#include "document/sp_json.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <optional>

#include "core/utf.h"

namespace tarn {

namespace {

int hexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// The code unit of a "\uXXXX" escape at s[i], or -1.
int escapedUnit(std::string_view s, std::size_t i) {
    // The length is tested first, so i may stand at the end of the text, as it does when the
    // repair looks behind a high surrogate that closes it.
    if (i + 6 > s.size() || s[i] != '\\' || s[i + 1] != 'u') return -1;
    int v = 0;
    for (std::size_t k = 2; k < 6; ++k) {
        const int d = hexDigit(s[i + k]);
        if (d < 0) return -1;
        v = v * 16 + d;
    }
    return v;
}

} // namespace

std::string spRepairJsonText(std::string_view in) {
    std::string text = spIsWellFormedUtf8(in) ? std::string(in) : utf16ToUtf8(utf8ToUtf16(in));
    if (text.find("\\u") == std::string::npos) return text;
    std::string out;
    out.reserve(text.size());
    std::size_t i = 0;
    while (i < text.size()) {
        if (text[i] != '\\') {
            out.push_back(text[i++]);
            continue;
        }
        // Outside strings a backslash is invalid anyway; inside, escapes come in whole.
        const int unit = escapedUnit(text, i);
        if (unit >= 0xD800 && unit <= 0xDBFF) {
            const int low = escapedUnit(text, i + 6);
            if (low >= 0xDC00 && low <= 0xDFFF) {
                // Both escapes of a pair are copied as they stand, six characters each; the JSON
                // parser joins them later.
                out.append(text, i, 12);
                i += 12;
            } else {
                out.append("\\ufffd");
                i += 6;
            }
        } else if (unit >= 0xDC00 && unit <= 0xDFFF) {
            out.append("\\ufffd");
            i += 6;
        } else {
            // Taking the backslash together with the next character keeps an escaped backslash
            // followed by "ud800" from being read as a surrogate escape. The minimum covers a
            // backslash that ends the text.
            const std::size_t n = std::min<std::size_t>(2, text.size() - i);
            out.append(text, i, n);
            i += n;
        }
    }
    return out;
}

namespace {

// Reads the top-level array one element at a time: each element's value is
// built alone, decoded and dropped, so no tree of the whole document is ever
// held. Anything but a well-formed array stops it (false), and the caller
// takes the whole-tree path, which words the error.
class ElementsReader final : public nlohmann::json_sax<Json> {
public:
    std::vector<SPElement> elements;

    bool null() override { return value(Json()); }
    bool boolean(bool v) override { return value(Json(v)); }
    bool number_integer(number_integer_t v) override { return value(Json(v)); }
    bool number_unsigned(number_unsigned_t v) override { return value(Json(v)); }
    bool number_float(number_float_t v, const string_t&) override { return value(Json(v)); }
    bool string(string_t& v) override { return value(Json(std::move(v))); }
    bool binary(binary_t& v) override { return value(Json::binary(std::move(v))); }
    bool start_object(std::size_t) override { return open(Json::object()); }
    bool end_object() override { return close(); }
    bool start_array(std::size_t) override {
        // The outermost array is only counted, not built; its elements are built one by one in
        // element_.
        if (depth_ == 0) {
            depth_ = 1;
            return true;
        }
        return open(Json::array());
    }
    bool end_array() override {
        if (depth_ == 1) {
            depth_ = 0;
            return true;
        }
        return close();
    }
    bool key(string_t& k) override {
        // The key is used up when its value is placed. A nested container is placed on opening,
        // before its own keys overwrite this one.
        key_ = std::move(k);
        return true;
    }
    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override { return false; }

private:
    // A value where the builder stands: the element itself, or inside it.
    Json* place(Json v) {
        if (open_.empty()) {
            element_ = std::move(v);
            return &element_;
        }
        // The pointers in open_ stay valid because only the innermost open container grows, and
        // none of its children is still open at that time.
        Json& top = *open_.back();
        if (top.is_array()) {
            top.push_back(std::move(v));
            return &top.back();
        }
        // A key that comes twice in one object keeps the later value.
        Json& slot = top[key_];
        slot = std::move(v);
        return &slot;
    }
    bool value(Json v) {
        if (depth_ == 0) return false; // not an array
        place(std::move(v));
        // At depth 1 a plain value is a whole element by itself, so it is decoded at once.
        if (depth_ == 1) finish();
        return true;
    }
    bool open(Json v) {
        if (depth_ == 0 || depth_ >= json::kMaxJsonDepth) return false;
        open_.push_back(place(std::move(v)));
        ++depth_;
        return true;
    }
    bool close() {
        open_.pop_back();
        // For [{"spans":[]}] the depth goes 1, 2, 3, 2, 1, and the element is decoded on the
        // return to 1. The outer array never gets here, since end_array handles it.
        if (--depth_ == 1) finish();
        return true;
    }
    void finish() {
        // An element that fails to decode is dropped and reading goes on. The index rises all the
        // same, so the path names the position in the source array.
        auto r = SPElement::fromJson(element_, json::indexPath("", index_++));
        if (r) elements.push_back(std::move(r).value());
        element_ = Json();
    }

    // 0 outside the array, 1 between elements, 2 and more inside an element. Above 1 it is one
    // more than the size of open_.
    std::size_t depth_ = 0;
    std::size_t index_ = 0;
    Json element_;
    std::vector<Json*> open_;
    string_t key_;
};

} // namespace

namespace {

// The bytes a string value runs on without a closer look: ASCII but the
// quote, the backslash and the controls.
constexpr std::array<bool, 256> kStringRunByte = [] {
    std::array<bool, 256> t{};
    for (int c = 0x20; c < 0x80; ++c) t[static_cast<std::size_t>(c)] = c != '"' && c != '\\';
    return t;
}();

// The parsing behind SPElementsReader: a cursor over the text.
class DirectParser {
public:
    DirectParser(const char*& p, const char* end) : p_(p), end_(end) {}

public:
    bool finished() {
        space();
        return p_ == end_;
    }
    void space() {
        while (p_ < end_ && (*p_ == ' ' || *p_ == '\n' || *p_ == '\r' || *p_ == '\t')) ++p_;
    }
    bool take(char c) {
        if (p_ < end_ && *p_ == c) {
            ++p_;
            return true;
        }
        return false;
    }
    bool word(std::string_view w) {
        // The cursor moves only on a full match, so a caller can try one word after another from
        // the same place.
        if (static_cast<std::size_t>(end_ - p_) < w.size() || std::string_view(p_, w.size()) != w) return false;
        p_ += w.size();
        return true;
    }
    int hex4() {
        if (end_ - p_ < 4) return -1;
        int v = 0;
        for (int k = 0; k < 4; ++k) {
            const int d = hexDigit(p_[k]);
            if (d < 0) return -1;
            v = v * 16 + d;
        }
        p_ += 4;
        return v;
    }
    // Encodes one code point in one to four bytes: U+00E9 gives C3 A9. The caller must already
    // have joined or refused surrogates, as nothing here checks for them.
    static void putUtf8(std::string& out, std::uint32_t cp) {
        if (cp < 0x80) {
            out.push_back(static_cast<char>(cp));
        } else if (cp < 0x800) {
            out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
            out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
        } else if (cp < 0x10000) {
            out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
            out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
        } else {
            out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
            out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
        }
    }
    // The length of the well-formed UTF-8 sequence at p_ (its first byte at
    // least 0x80), or 0.
    std::size_t sequence() const {
        return spUtf8SequenceLength(std::string_view(p_, static_cast<std::size_t>(end_ - p_)), 0);
    }
    // A string value. Ill-formed UTF-8 stops it: the general reader repairs it.
    bool string(std::string& out) {
        if (!take('"')) return false;
        out.clear();
        for (;;) {
            // A local cursor: the bytes read could alias p_, which would be
            // stored and loaded again for every byte.
            const char* p = p_;
            // The start of the run, which is appended in one piece instead of byte by byte.
            const char* const from = p;
            for (;;) {
                while (p < end_ && kStringRunByte[static_cast<unsigned char>(*p)]) ++p;
                if (p >= end_ || static_cast<unsigned char>(*p) < 0x80) break;
                // Two-byte sequences (most accented letters) checked in place.
                const auto lead = static_cast<unsigned char>(*p);
                // Leads C0 and C1 could only begin overlong forms, so they are left to sequence(),
                // as are the longer sequences.
                if (lead >= 0xC2 && lead <= 0xDF && end_ - p >= 2 &&
                    (static_cast<unsigned char>(p[1]) & 0xC0) == 0x80) {
                    p += 2;
                    continue;
                }
                // sequence() reads at p_, so the local cursor has to be stored first.
                p_ = p;
                const std::size_t n = sequence();
                if (n == 0) return false;
                p += n;
            }
            p_ = p;
            out.append(from, static_cast<std::size_t>(p - from));
            // The run stops at the end, a control, a quote or a backslash. The first two fail
            // here, so the next line consumes one of the other two.
            if (p_ >= end_ || static_cast<unsigned char>(*p_) < 0x20) return false;
            if (*p_++ == '"') return true;
            if (p_ >= end_) return false;
            switch (*p_++) {
            case '"': out.push_back('"'); break;
            case '\\': out.push_back('\\'); break;
            case '/': out.push_back('/'); break;
            case 'b': out.push_back('\b'); break;
            case 'f': out.push_back('\f'); break;
            case 'n': out.push_back('\n'); break;
            case 'r': out.push_back('\r'); break;
            case 't': out.push_back('\t'); break;
            case 'u': {
                const int unit = hex4();
                // A low surrogate cannot come first. Failing here hands the text to the repair,
                // which replaces the lone half.
                if (unit < 0 || (unit >= 0xDC00 && unit <= 0xDFFF)) return false;
                if (unit >= 0xD800 && unit <= 0xDBFF) {
                    if (!word("\\u")) return false;
                    const int low = hex4();
                    if (low < 0xDC00 || low > 0xDFFF) return false;
                    putUtf8(out, 0x10000u + ((static_cast<std::uint32_t>(unit) - 0xD800u) << 10) +
                                     (static_cast<std::uint32_t>(low) - 0xDC00u));
                } else {
                    putUtf8(out, static_cast<std::uint32_t>(unit));
                }
                break;
            }
            default: return false;
            }
        }
    }
    template <class Optional>
        requires(!std::same_as<Optional, std::string>)
    bool string(Optional& out) {
        // Read into a plain string first, so out is left alone on failure. A JSON null is no
        // string and stops the direct parser too.
        std::string v;
        if (!string(v)) return false;
        out = std::move(v);
        return true;
    }
    bool boolean(std::optional<bool>& out) {
        if (word("true")) {
            out = true;
            return true;
        }
        if (word("false")) {
            out = false;
            return true;
        }
        return false;
    }
    // Integers of up to 18 digits; a fraction or an exponent is left to the general reader.
    bool integer(std::int64_t& out) {
        const bool negative = take('-');
        const char* from = p_;
        std::int64_t v = 0;
        // Digits past the 18th are only counted: the value would overflow.
        for (; p_ < end_ && *p_ >= '0' && *p_ <= '9'; ++p_)
            if (p_ - from < 18) v = v * 10 + (*p_ - '0');
        const auto digits = p_ - from;
        // Eighteen digits always fit in 64 bits. JSON allows no leading zero, so "0" passes and
        // "007" does not.
        if (digits == 0 || digits > 18 || (digits > 1 && *from == '0')) return false;
        if (p_ < end_ && (*p_ == '.' || *p_ == 'e' || *p_ == 'E')) return false;
        out = negative ? -v : v;
        return true;
    }
    bool integer(std::optional<std::int64_t>& out) {
        std::int64_t v = 0;
        if (!integer(v)) return false;
        out = v;
        return true;
    }
    // An object of the given keys: `member(index)` reads the value of
    // keys[index]; another key, or one seen twice, stops it. Returns the
    // keys seen, one bit each, or -1.
    template <class F>
    std::int64_t object(std::initializer_list<std::string_view> keys, F&& member) {
        // The result is a bit set by key position, so a span with "s" and "e" alone gives 1 + 2 =
        // 3, and an empty object gives 0. The caller decides which keys it requires; the list must
        // be short enough for its bits to fit below the sign.
        if (!take('{')) return -1;
        space();
        std::int64_t seen = 0;
        if (take('}')) return seen;
        std::string key;
        for (;;) {
            if (!string(key)) return -1;
            const auto at = std::find(keys.begin(), keys.end(), std::string_view(key));
            if (at == keys.end()) return -1;
            const auto index = static_cast<int>(at - keys.begin());
            if (seen & (std::int64_t{1} << index)) return -1;
            seen |= std::int64_t{1} << index;
            space();
            if (!take(':')) return -1;
            space();
            if (!member(index)) return -1;
            space();
            if (take('}')) return seen;
            if (!take(',')) return -1;
            // After a comma the loop expects a key again, so a trailing comma fails.
            space();
        }
    }
    template <class T, class F>
    bool list(SPOptionalBox<std::vector<T>>& out, F&& item) {
        if (!take('[')) return false;
        // Filled aside and handed over only once the bracket closes. An empty array therefore
        // gives a list that is present but empty, unlike a missing key.
        std::vector<T> v;
        space();
        if (!take(']')) {
            for (;;) {
                T t;
                if (!item(t)) return false;
                v.push_back(std::move(t));
                space();
                if (take(']')) break;
                if (!take(',')) return false;
                space();
            }
        }
        out = std::move(v);
        return true;
    }
    bool span(SPSpan& sp) {
        // The case numbers are positions in this key list, so the two must change together, along
        // with the mask of required keys below.
        const std::int64_t seen = object({"s", "e", "b", "i", "u", "strike", "hl", "color", "size"}, [&](int k) {
            switch (k) {
            case 0: return integer(sp.s);
            case 1: return integer(sp.e);
            case 2: return boolean(sp.b);
            case 3: return boolean(sp.i);
            case 4: return boolean(sp.u);
            case 5: return boolean(sp.strike);
            case 6: return string(sp.hl);
            case 7: return string(sp.color);
            default: return integer(sp.size);
            }
        });
        // Bits 0 and 1 are "s" and "e": a span needs both, and its styles may be missing.
        return seen >= 0 && (seen & 3) == 3;
    }
    bool note(SPNote& n) {
        const std::int64_t seen = object({"id", "s", "e", "color", "text", "by", "at"}, [&](int k) {
            switch (k) {
            case 0: return string(n.id);
            case 1: return integer(n.s);
            case 2: return integer(n.e);
            case 3: return string(n.color);
            case 4: return string(n.text);
            case 5: return string(n.by);
            default: return string(n.at);
            }
        });
        // 31 covers the first five keys, "id" to "text"; "by" and "at" are optional.
        return seen >= 0 && (seen & 31) == 31;
    }
    bool link(SPOptionalBox<SPLink>& out) {
        SPLink l;
        const std::int64_t seen = object({"kind", "id", "name"}, [&](int k) {
            switch (k) {
            case 0: return string(l.kind);
            case 1: return string(l.id);
            default: return string(l.name);
            }
        });
        // 7 means that all three keys were seen.
        if (seen != 7) return false;
        out = std::move(l);
        return true;
    }
    bool element(SPElement& e) {
        // No key is required here, so a missing one keeps what SPElementsReader::next set
        // beforehand.
        return object({"id", "type", "text", "align", "spans", "notes", "pageBreak", "dual", "link"}, [&](int k) {
                   switch (k) {
                   case 0: return string(e.id);
                   case 1: return string(e.type);
                   case 2: return string(e.text);
                   case 3: return string(e.align);
                   case 4: return list(e.spans, [&](SPSpan& sp) { return span(sp); });
                   case 5: return list(e.notes, [&](SPNote& n) { return note(n); });
                   case 6: return boolean(e.pageBreak);
                   case 7: return boolean(e.dual);
                   default: return link(e.link);
                   }
               }) >= 0;
    }

private:
    // A reference to the reader's own cursor: what is consumed here stays consumed, and a failed
    // parse is not rewound.
    const char*& p_;
    const char* end_;
};

} // namespace

// Only pointers into the text are kept, so the text must outlive the reader.
SPElementsReader::SPElementsReader(std::string_view text)
    : begin_(text.data()), p_(text.data()), end_(text.data() + text.size()) {}

// Moves to the start of the next element: 1 when there is one, 0 at the end of the array, -1 on a
// failure. Calling it again before the element is read or skipped moves nothing, and the end and a
// failure both last.
int SPElementsReader::seekElement() {
    if (state_ == State::atElement) return 1;
    if (state_ == State::failed || state_ == State::done) return state_ == State::done ? 0 : -1;
    DirectParser parse(p_, end_);
    const auto fail = [&] {
        state_ = State::failed;
        return -1;
    };
    parse.space();
    if (state_ == State::start && !parse.take('[')) return fail();
    if (state_ == State::start) parse.space();
    if (parse.take(']')) {
        // Only white space may follow the closing bracket.
        if (!parse.finished()) return fail();
        state_ = State::done;
        return 0;
    }
    if (state_ == State::inside) {
        if (!parse.take(',')) return fail();
        parse.space();
    }
    // What comes after the comma is not examined, so for [{},] this returns 1 and the failure
    // shows when next() looks for the opening brace.
    state_ = State::atElement;
    return 1;
}

// Passes over an element whose text the caller already knows, without parsing it. It works only
// after seekElement has returned 1. The bytes must be one whole element, because the next seek
// expects a comma or the closing bracket right behind them. On false neither the cursor nor the
// state has changed.
bool SPElementsReader::skipElement(std::string_view bytes) {
    if (state_ != State::atElement || bytes.empty() || static_cast<std::size_t>(end_ - p_) < bytes.size() ||
        std::memcmp(p_, bytes.data(), bytes.size()) != 0)
        return false;
    p_ += bytes.size();
    state_ = State::inside;
    return true;
}

int SPElementsReader::next(SPElement& into) {
    if (const int at = seekElement(); at <= 0) return at;
    DirectParser parse(p_, end_);
    // The caller may pass the same element each time, even one just moved from, so every field the
    // parser can fill is reset. An element without a "type" key stays "action".
    into.id.clear();
    into.type = "action";
    into.text.clear();
    into.align.reset();
    into.spans.reset();
    into.notes.reset();
    into.pageBreak.reset();
    into.dual.reset();
    into.link.reset();
    if (!parse.element(into)) {
        state_ = State::failed;
        return -1;
    }
    state_ = State::inside;
    return 1;
}

json::JsonResult<std::vector<SPElement>> spDecodeElements(std::string_view jsonText, std::size_t expectedCount) {
    {
        // The direct reader checks the UTF-8 and the escapes itself.
        std::vector<SPElement> direct;
        // The count only sizes the reservation; a wrong one does not change the result.
        direct.reserve(expectedCount);
        SPElementsReader reader(jsonText);
        SPElement e;
        int got = 0;
        while ((got = reader.next(e)) > 0) direct.push_back(std::move(e));
        // 0 means the array was read to its end. After -1 the elements gathered so far are dropped
        // and the whole text is read again below.
        if (got == 0) return direct;
    }
    const bool clean = spIsWellFormedUtf8(jsonText) && jsonText.find("\\u") == std::string_view::npos;
    const std::string repaired = clean ? std::string() : spRepairJsonText(jsonText);
    const std::string_view text = clean ? jsonText : std::string_view(repaired);
    // Text nested too deeply skips the event reader and goes straight to parseJson.
    if (json::nestingDepth(text) <= json::kMaxJsonDepth) {
        ElementsReader reader;
        reader.elements.reserve(expectedCount);
        bool read = false;
        try {
            read = Json::sax_parse(text.begin(), text.end(), &reader);
        } catch (const std::exception&) {
            // An exception counts as an ordinary failure, so the tree still gets its turn.
            read = false;
        }
        if (read) return std::move(reader.elements);
    }
    auto parsed = json::parseJson(text);
    if (!parsed) return unexpected(parsed.error());
    // Valid JSON of another kind, such as an object, ends here with an error naming the type
    // found.
    if (!parsed->is_array())
        return unexpected(json::makeError("", std::string("očekáváno pole, je ") + json::typeName(*parsed)));
    return json::lenientList<SPElement>(*parsed, "");
}

json::JsonResult<SPLayoutInfo> spDecodeLayout(std::string_view jsonText) {
    // The repair runs before parsing, so a lone surrogate escape does not reach the parser.
    auto parsed = json::parseJson(spRepairJsonText(jsonText));
    if (!parsed) return unexpected(parsed.error());
    return SPLayoutInfo::fromJson(*parsed, "");
}

json::JsonResult<std::string> spEncodeElements(const std::vector<SPElement>& elements) {
    // Encoding can fail, and its error is passed on before any text is made.
    auto encoded = json::encodeValue(elements, "");
    if (!encoded) return unexpected(encoded.error());
    return json::dumpJson(*encoded);
}

json::JsonResult<std::string> spEncodePatch(const SPPatch& patch) {
    auto encoded = patch.toJson();
    if (!encoded) return unexpected(encoded.error());
    return json::dumpJson(*encoded);
}

} // namespace tarn

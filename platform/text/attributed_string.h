#pragma once
#include <algorithm>
#include <climits>
#include <cstdint>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "text/attr_dict.h"

namespace tarn::text {

// A half-open range of UTF-16 code units.
struct TextRange {
    std::int64_t location = 0;
    std::int64_t length = 0;

    // Saturates instead of overflowing on absurd values.
    std::int64_t end() const {
        std::int64_t e;
        if (__builtin_add_overflow(location, length, &e)) return length > 0 ? INT64_MAX : INT64_MIN;
        return e;
    }
    bool empty() const { return length <= 0; }
    bool contains(std::int64_t i) const { return i >= location && i < end(); }
    bool operator==(const TextRange&) const = default;
};

// What an edit changed.
enum EditMask : unsigned { kEditedAttributes = 1u, kEditedCharacters = 2u };

// UTF-16 text with runs of attribute dictionaries. Adjacent runs always
// differ, so a run is the longest stretch of identical attributes. Ranges
// outside the text are limited to it; nothing here throws on a bad range.
//
// The text is a gap buffer and the runs sit in blocks of a few dozen, so an
// edit costs the distance from the previous edit plus a block, not the
// length of the text. string() flattens the text on demand and keeps it until
// the next change: code on the typing path reads through characterAt, text,
// find and rfind instead. Const readers may refresh that cached copy, so one
// string is not read from several threads at once.
class AttributedString {
public:
    AttributedString() = default;
    explicit AttributedString(std::u16string text, const AttrDict& attrs = {});
    AttributedString(const AttributedString& o);
    AttributedString(AttributedString&& o) noexcept;
    AttributedString& operator=(const AttributedString& o);
    AttributedString& operator=(AttributedString&& o) noexcept;
    virtual ~AttributedString() = default;

    // The whole text, contiguous. The reference stays valid until the string
    // is destroyed; its content is that of the last call, so call again after
    // a change.
    const std::u16string& string() const;
    std::int64_t length() const { return length_; }
    TextRange clamped(TextRange r) const;

    // The unit at a position; 0 outside the text.
    char16_t characterAt(std::int64_t at) const {
        if (at < 0 || at >= length_) return 0;
        return at < gapStart_ ? buf_[static_cast<std::size_t>(at)] : buf_[static_cast<std::size_t>(at + gapLength_)];
    }
    // A copy of the text in the range (limited to the text).
    std::u16string text(TextRange range) const;
    // The first position in [from, to) holding c, or -1.
    std::int64_t find(char16_t c, std::int64_t from, std::int64_t to = INT64_MAX) const;
    // The last position in [floor, before) holding c, or -1.
    std::int64_t rfind(char16_t c, std::int64_t before, std::int64_t floor = 0) const;

    // --- Reading. Positions outside the text give the empty dictionary (or
    // no value) and an empty effective range.

    AttrDict attributes(std::int64_t at, TextRange* effective = nullptr) const;
    // Runs are coalesced, so the longest effective range is the run within limit.
    AttrDict attributes(std::int64_t at, TextRange* longestEffective, TextRange limit) const;
    // The pointer stays valid until the string is next changed.
    const AttrValue* attribute(AttrKey key, std::int64_t at, TextRange* effective = nullptr) const;
    // The longest stretch within limit over which the value (or its absence) is the same.
    const AttrValue* attribute(AttrKey key, std::int64_t at, TextRange* longestEffective, TextRange limit) const;

    // Calls f(const AttrDict&, TextRange[, bool& stop]) for each run within
    // the range, front to back. f must not change this string.
    template <class F>
    void enumerateAttributes(TextRange range, F&& f) const;
    // Calls f(const AttrValue* value or null, TextRange[, bool& stop]) for each
    // longest stretch of one value of key within the range, front to back.
    template <class F>
    void enumerateAttribute(AttrKey key, TextRange range, F&& f) const;

    AttributedString substring(TextRange range) const;
    std::size_t runCount() const { return runCount_; }

    // --- Writing.

    void setAttributes(const AttrDict& attrs, TextRange range);
    void addAttribute(AttrKey key, AttrValue value, TextRange range);
    void addAttributes(const AttrDict& attrs, TextRange range);
    void removeAttribute(AttrKey key, TextRange range);

    // Plain text takes the attributes of the first replaced character, else of
    // the character before the range, else of the one after it.
    void replaceCharacters(TextRange range, std::u16string_view text);
    void replaceCharacters(TextRange range, const AttributedString& text);
    void insert(std::int64_t at, const AttributedString& text);
    void append(const AttributedString& text);
    void append(std::u16string_view text, const AttrDict& attrs);
    void deleteCharacters(TextRange range);

    bool operator==(const AttributedString& o) const;

protected:
    // Called after every change: oldRange in the coordinates before it, and
    // the length that range has now.
    virtual void edited(unsigned /*mask*/, TextRange /*oldRange*/, std::int64_t /*newLength*/) {}

private:
    struct Run {
        std::int64_t length;
        AttrDict attrs;
    };
    struct Block {
        std::vector<Run> runs;
        std::int64_t length = 0;
    };
    // A run's place: its block, its index there and its first position.
    struct Cursor {
        std::size_t block = 0;
        std::size_t run = 0;
        std::int64_t start = 0;
    };

    Cursor cursorAt(std::int64_t pos) const; // pos inside the text
    bool valid(const Cursor& c) const { return c.block < blocks_.size(); }
    const Run& runOf(const Cursor& c) const { return blocks_[c.block].runs[c.run]; }
    std::int64_t endOf(const Cursor& c) const { return c.start + runOf(c).length; }
    void advance(Cursor& c) const;
    void retreat(Cursor& c) const; // c must not be the first run

    // Replaces the runs over [a, b) by `inserted` (lengths summing to the new
    // stretch), coalescing with the neighbours.
    void spliceRuns(std::int64_t a, std::int64_t b, std::vector<Run> inserted);
    void spliceText(std::int64_t a, std::int64_t removed, std::u16string_view inserted);
    void moveGap(std::int64_t to);
    // One run after the last, at position `at` (the text is in place already).
    void appendRun(std::int64_t at, std::int64_t n, const AttrDict& attrs);
    void recountFrom(std::size_t block);
    std::vector<Run> runsIn(TextRange range) const; // clamped, non-empty range
    template <class F>
    void modifyAttributes(TextRange range, F&& change);

    // Text: buf_ holds [0, gapStart_) then a gap of gapLength_ units, then the rest.
    std::u16string buf_;
    std::int64_t gapStart_ = 0;
    std::int64_t gapLength_ = 0;
    std::int64_t length_ = 0;
    mutable std::u16string flat_;
    mutable bool flatValid_ = true;

    std::vector<Block> blocks_;            // none exactly when the text is empty; none empty
    std::vector<std::int64_t> blockStart_; // first position of each block
    std::size_t runCount_ = 0;
};

template <class F>
void AttributedString::enumerateAttributes(TextRange range, F&& f) const {
    range = clamped(range);
    if (range.empty()) return;
    bool stop = false;
    for (Cursor c = cursorAt(range.location); valid(c) && !stop; advance(c)) {
        const std::int64_t s = std::max(c.start, range.location);
        const std::int64_t e = std::min(endOf(c), range.end());
        if (s >= e) break;
        const AttrDict attrs = runOf(c).attrs;
        if constexpr (std::is_invocable_v<F, const AttrDict&, TextRange, bool&>)
            f(attrs, TextRange{s, e - s}, stop);
        else
            f(attrs, TextRange{s, e - s});
    }
}

template <class F>
void AttributedString::enumerateAttribute(AttrKey key, TextRange range, F&& f) const {
    range = clamped(range);
    if (range.empty()) return;
    bool stop = false;
    Cursor c = cursorAt(range.location);
    while (valid(c) && !stop) {
        const std::int64_t s = std::max(c.start, range.location);
        if (s >= range.end()) break;
        const AttrDict attrs = runOf(c).attrs;
        const AttrValue* v = attrs.get(key);
        std::int64_t e = endOf(c);
        advance(c);
        while (valid(c) && c.start < range.end()) {
            const AttrValue* w = runOf(c).attrs.get(key);
            if ((v == nullptr) != (w == nullptr) || (v && !(*v == *w))) break;
            e = endOf(c);
            advance(c);
        }
        e = std::min(e, range.end());
        if constexpr (std::is_invocable_v<F, const AttrValue*, TextRange, bool&>)
            f(v, TextRange{s, e - s}, stop);
        else
            f(v, TextRange{s, e - s});
    }
}

} // namespace tarn::text

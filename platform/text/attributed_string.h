#pragma once
#include <cstdint>
#include <climits>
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
class AttributedString {
public:
    AttributedString() = default;
    explicit AttributedString(std::u16string text, const AttrDict& attrs = {});
    AttributedString(const AttributedString&) = default;
    AttributedString(AttributedString&&) = default;
    AttributedString& operator=(const AttributedString&) = default;
    AttributedString& operator=(AttributedString&&) = default;
    virtual ~AttributedString() = default;

    const std::u16string& string() const { return text_; }
    std::int64_t length() const { return static_cast<std::int64_t>(text_.size()); }
    TextRange clamped(TextRange r) const;

    // --- Reading. Positions outside the text give the empty dictionary (or
    // no value) and an empty effective range.

    AttrDict attributes(std::int64_t at, TextRange* effective = nullptr) const;
    // Runs are coalesced, so the longest effective range is the run within limit.
    AttrDict attributes(std::int64_t at, TextRange* longestEffective, TextRange limit) const;
    // The pointer stays valid until the string is next changed.
    const AttrValue* attribute(AttrKey key, std::int64_t at, TextRange* effective = nullptr) const;
    // The longest stretch within limit over which the value (or its absence) is the same.
    const AttrValue* attribute(AttrKey key, std::int64_t at, TextRange* longestEffective,
                               TextRange limit) const;

    // Calls f(const AttrDict&, TextRange[, bool& stop]) for each run within
    // the range, front to back. f must not change this string.
    template <class F>
    void enumerateAttributes(TextRange range, F&& f) const;
    // Calls f(const AttrValue* value or null, TextRange[, bool& stop]) for each
    // longest stretch of one value of key within the range, front to back.
    template <class F>
    void enumerateAttribute(AttrKey key, TextRange range, F&& f) const;

    AttributedString substring(TextRange range) const;
    std::size_t runCount() const { return runs_.size(); }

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
        std::int64_t start;
        AttrDict attrs;
    };

    std::size_t runIndexAt(std::int64_t pos) const;  // pos inside the text
    std::int64_t runEnd(std::size_t i) const {
        return i + 1 < runs_.size() ? runs_[i + 1].start : length();
    }
    std::size_t splitAt(std::int64_t pos);  // index of the run starting at pos
    void coalesce(std::size_t lo, std::size_t hi);
    template <class F>
    void modifyAttributes(TextRange range, F&& change);

    std::u16string text_;
    std::vector<Run> runs_;  // empty exactly when the text is; runs_[0].start == 0
};

template <class F>
void AttributedString::enumerateAttributes(TextRange range, F&& f) const {
    range = clamped(range);
    if (range.empty()) return;
    bool stop = false;
    for (std::size_t i = runIndexAt(range.location); i < runs_.size() && !stop; ++i) {
        const std::int64_t s = std::max(runs_[i].start, range.location);
        const std::int64_t e = std::min(runEnd(i), range.end());
        if (s >= e) break;
        const AttrDict attrs = runs_[i].attrs;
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
    std::size_t i = runIndexAt(range.location);
    while (i < runs_.size() && !stop) {
        const std::int64_t s = std::max(runs_[i].start, range.location);
        if (s >= range.end()) break;
        const AttrDict attrs = runs_[i].attrs;
        const AttrValue* v = attrs.get(key);
        std::size_t j = i + 1;
        while (j < runs_.size() && runs_[j].start < range.end()) {
            const AttrValue* w = runs_[j].attrs.get(key);
            if ((v == nullptr) != (w == nullptr) || (v && !(*v == *w))) break;
            ++j;
        }
        const std::int64_t e = std::min(runEnd(j - 1), range.end());
        if constexpr (std::is_invocable_v<F, const AttrValue*, TextRange, bool&>)
            f(v, TextRange{s, e - s}, stop);
        else
            f(v, TextRange{s, e - s});
        i = j;
    }
}

} // namespace tarn::text

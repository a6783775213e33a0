#include "text/attributed_string.h"

#include <algorithm>
#include <cstdint>

namespace tarn::text {

AttributedString::AttributedString(std::u16string text, const AttrDict& attrs) : text_(std::move(text)) {
    if (!text_.empty()) runs_.push_back({0, attrs});
}

TextRange AttributedString::clamped(TextRange r) const {
    const std::int64_t len = length();
    std::int64_t end = 0;
    if (__builtin_add_overflow(r.location, std::max<std::int64_t>(r.length, 0), &end))
        end = INT64_MAX;
    const std::int64_t s = std::clamp<std::int64_t>(r.location, 0, len);
    const std::int64_t e = std::clamp<std::int64_t>(end, s, len);
    return TextRange{s, e - s};
}

std::size_t AttributedString::runIndexAt(std::int64_t pos) const {
    auto it = std::upper_bound(runs_.begin(), runs_.end(), pos,
                               [](std::int64_t p, const Run& r) { return p < r.start; });
    return static_cast<std::size_t>(it - runs_.begin()) - 1;
}

std::size_t AttributedString::splitAt(std::int64_t pos) {
    if (pos >= length()) return runs_.size();
    const std::size_t k = runIndexAt(pos);
    if (runs_[k].start == pos) return k;
    runs_.insert(runs_.begin() + static_cast<std::ptrdiff_t>(k + 1), Run{pos, runs_[k].attrs});
    return k + 1;
}

void AttributedString::coalesce(std::size_t lo, std::size_t hi) {
    if (runs_.empty()) return;
    hi = std::min(hi, runs_.size() - 1);
    if (lo >= hi) return;
    std::size_t w = lo;
    for (std::size_t k = lo + 1; k <= hi; ++k) {
        if (runs_[k].attrs == runs_[w].attrs) continue;
        ++w;
        if (w != k) runs_[w] = std::move(runs_[k]);
    }
    runs_.erase(runs_.begin() + static_cast<std::ptrdiff_t>(w + 1),
                runs_.begin() + static_cast<std::ptrdiff_t>(hi + 1));
}

AttrDict AttributedString::attributes(std::int64_t at, TextRange* effective) const {
    if (at < 0 || at >= length()) {
        if (effective) *effective = TextRange{std::clamp<std::int64_t>(at, 0, length()), 0};
        return AttrDict();
    }
    const std::size_t k = runIndexAt(at);
    if (effective) *effective = TextRange{runs_[k].start, runEnd(k) - runs_[k].start};
    return runs_[k].attrs;
}

AttrDict AttributedString::attributes(std::int64_t at, TextRange* longestEffective, TextRange limit) const {
    TextRange run;
    AttrDict d = attributes(at, &run);
    if (longestEffective) {
        limit = clamped(limit);
        const std::int64_t s = std::max(run.location, limit.location);
        const std::int64_t e = std::min(run.end(), limit.end());
        *longestEffective = e > s ? TextRange{s, e - s} : TextRange{run.location, 0};
    }
    return d;
}

const AttrValue* AttributedString::attribute(AttrKey key, std::int64_t at, TextRange* effective) const {
    if (at < 0 || at >= length()) {
        if (effective) *effective = TextRange{std::clamp<std::int64_t>(at, 0, length()), 0};
        return nullptr;
    }
    const std::size_t k = runIndexAt(at);
    if (effective) *effective = TextRange{runs_[k].start, runEnd(k) - runs_[k].start};
    return runs_[k].attrs.get(key);
}

const AttrValue* AttributedString::attribute(AttrKey key, std::int64_t at, TextRange* longestEffective,
                                             TextRange limit) const {
    limit = clamped(limit);
    if (at < 0 || at >= length()) {
        if (longestEffective) *longestEffective = TextRange{std::clamp<std::int64_t>(at, 0, length()), 0};
        return nullptr;
    }
    const std::size_t k = runIndexAt(at);
    const AttrValue* v = runs_[k].attrs.get(key);
    if (longestEffective) {
        auto same = [&](std::size_t j) {
            const AttrValue* w = runs_[j].attrs.get(key);
            return (v == nullptr) == (w == nullptr) && (!v || *v == *w);
        };
        std::size_t lo = k, hi = k;
        while (lo > 0 && runs_[lo].start > limit.location && same(lo - 1)) --lo;
        while (hi + 1 < runs_.size() && runs_[hi + 1].start < limit.end() && same(hi + 1)) ++hi;
        std::int64_t s = std::max(runs_[lo].start, limit.location);
        std::int64_t e = std::min(runEnd(hi), limit.end());
        if (!limit.contains(at)) {  // the run itself lies outside the limit
            s = runs_[k].start;
            e = runEnd(k);
        }
        *longestEffective = TextRange{s, e - s};
    }
    return v;
}

AttributedString AttributedString::substring(TextRange range) const {
    range = clamped(range);
    AttributedString out;
    if (range.empty()) return out;
    out.text_ = text_.substr(static_cast<std::size_t>(range.location), static_cast<std::size_t>(range.length));
    for (std::size_t i = runIndexAt(range.location); i < runs_.size() && runs_[i].start < range.end(); ++i)
        out.runs_.push_back({std::max(runs_[i].start, range.location) - range.location, runs_[i].attrs});
    return out;
}

template <class F>
void AttributedString::modifyAttributes(TextRange range, F&& change) {
    range = clamped(range);
    if (range.empty()) return;
    const std::size_t i = splitAt(range.location);
    const std::size_t j = splitAt(range.end());
    for (std::size_t k = i; k < j; ++k) runs_[k].attrs = change(runs_[k].attrs);
    coalesce(i > 0 ? i - 1 : 0, j);
    edited(kEditedAttributes, range, range.length);
}

void AttributedString::setAttributes(const AttrDict& attrs, TextRange range) {
    modifyAttributes(range, [&](const AttrDict&) { return attrs; });
}

void AttributedString::addAttribute(AttrKey key, AttrValue value, TextRange range) {
    AttrDict cached, result;  // neighbouring runs often share a dictionary
    modifyAttributes(range, [&](const AttrDict& d) {
        if (!(cached == d) || result.empty()) {
            cached = d;
            result = d.setting(key, value);
        }
        return result;
    });
}

void AttributedString::addAttributes(const AttrDict& attrs, TextRange range) {
    if (attrs.empty()) return;
    modifyAttributes(range, [&](const AttrDict& d) { return d.merging(attrs); });
}

void AttributedString::removeAttribute(AttrKey key, TextRange range) {
    modifyAttributes(range, [&](const AttrDict& d) { return d.removing(key); });
}

void AttributedString::replaceCharacters(TextRange range, std::u16string_view text) {
    range = clamped(range);
    AttrDict attrs;
    if (range.length > 0) attrs = attributes(range.location);
    else if (range.location > 0) attrs = attributes(range.location - 1);
    else attrs = attributes(range.location);
    replaceCharacters(range, AttributedString(std::u16string(text), attrs));
}

void AttributedString::replaceCharacters(TextRange range, const AttributedString& s) {
    if (&s == this) {
        const AttributedString copy(s);
        replaceCharacters(range, copy);
        return;
    }
    range = clamped(range);
    if (range.empty() && s.text_.empty()) return;
    const std::int64_t a = range.location, b = range.end();
    const std::int64_t delta = s.length() - range.length;

    const std::size_t i = splitAt(a);
    const std::size_t j = splitAt(b);
    runs_.erase(runs_.begin() + static_cast<std::ptrdiff_t>(i), runs_.begin() + static_cast<std::ptrdiff_t>(j));
    for (std::size_t k = i; k < runs_.size(); ++k) runs_[k].start += delta;
    std::vector<Run> inserted;
    inserted.reserve(s.runs_.size());
    for (const Run& r : s.runs_) inserted.push_back({r.start + a, r.attrs});
    runs_.insert(runs_.begin() + static_cast<std::ptrdiff_t>(i), inserted.begin(), inserted.end());
    text_.replace(static_cast<std::size_t>(a), static_cast<std::size_t>(range.length), s.text_);
    if (text_.empty()) runs_.clear();
    else coalesce(i > 0 ? i - 1 : 0, i + inserted.size());

    edited(kEditedCharacters | kEditedAttributes, range, s.length());
}

void AttributedString::insert(std::int64_t at, const AttributedString& s) {
    replaceCharacters(TextRange{at, 0}, s);
}

void AttributedString::append(const AttributedString& s) { replaceCharacters(TextRange{length(), 0}, s); }

void AttributedString::append(std::u16string_view s, const AttrDict& attrs) {
    if (s.empty()) return;
    const std::int64_t at = length();
    text_.append(s);
    if (runs_.empty() || !(runs_.back().attrs == attrs)) runs_.push_back({at, attrs});
    edited(kEditedCharacters | kEditedAttributes, TextRange{at, 0}, static_cast<std::int64_t>(s.size()));
}

void AttributedString::deleteCharacters(TextRange range) { replaceCharacters(range, AttributedString()); }

bool AttributedString::operator==(const AttributedString& o) const {
    if (text_ != o.text_ || runs_.size() != o.runs_.size()) return false;
    for (std::size_t i = 0; i < runs_.size(); ++i)
        if (runs_[i].start != o.runs_[i].start || !(runs_[i].attrs == o.runs_[i].attrs)) return false;
    return true;
}

} // namespace tarn::text

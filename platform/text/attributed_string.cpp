/*
 * Holds editable UTF-16 text in a gap buffer, beside a list of attribute runs grouped in blocks. A
 * text position below gapStart_ is its own index in buf_; from there on gapLength_ is added, and
 * buf_ holds length_ + gapLength_ units. Run lengths add up to the text's length, and neighbouring
 * runs differ in attributes. A character edit calls spliceText, then spliceRuns or appendRun, and
 * edited() last, when both sides agree; an attribute edit touches only the runs. Lookups find a
 * run through blockStart_, and string() joins the text into a cache that character edits
 * invalidate.
 */
#include "text/attributed_string.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <utility>

namespace tarn::text {

namespace {

// Runs per block: a block is rebuilt whole on every edit inside it, and the
// block starts after it are counted again, so neither side may grow large.
constexpr std::size_t kMaxRunsPerBlock = 64;
// Blocks made by a split hold at most this many runs, which leaves them room to grow before they
// pass the limit and split again.
constexpr std::size_t kRunsPerNewBlock = 40;

std::size_t toSize(std::int64_t v) { return static_cast<std::size_t>(v); }

} // namespace

// The buffer starts closed, with a gap of no width at its end. Empty text has no blocks at all, so
// attrs is dropped then, and code that looks up a run must first rule out empty text.
AttributedString::AttributedString(std::u16string text, const AttrDict& attrs)
    : buf_(std::move(text)),
      gapStart_(static_cast<std::int64_t>(buf_.size())),
      length_(static_cast<std::int64_t>(buf_.size())),
      flatValid_(buf_.empty()) {
    if (length_ > 0) {
        blocks_.push_back(Block{{Run{length_, attrs}}, length_});
        blockStart_.push_back(0);
        runCount_ = 1;
    }
}

// The joined cache is not copied; the copy builds its own when string() is first called.
AttributedString::AttributedString(const AttributedString& o)
    : buf_(o.buf_),
      gapStart_(o.gapStart_),
      gapLength_(o.gapLength_),
      length_(o.length_),
      flatValid_(o.length_ == 0),
      blocks_(o.blocks_),
      blockStart_(o.blockStart_),
      runCount_(o.runCount_) {}

AttributedString::AttributedString(AttributedString&& o) noexcept
    : buf_(std::move(o.buf_)),
      gapStart_(o.gapStart_),
      gapLength_(o.gapLength_),
      length_(o.length_),
      flat_(std::move(o.flat_)),
      flatValid_(o.flatValid_),
      blocks_(std::move(o.blocks_)),
      blockStart_(std::move(o.blockStart_)),
      runCount_(o.runCount_) {
    // The numbers above were only copied, so o would still claim a length over buffers that have
    // been moved away; this makes it an empty text again.
    o = AttributedString();
}

AttributedString& AttributedString::operator=(const AttributedString& o) {
    if (this == &o) return *this;
    buf_ = o.buf_;
    gapStart_ = o.gapStart_;
    gapLength_ = o.gapLength_;
    length_ = o.length_;
    flatValid_ = false;
    blocks_ = o.blocks_;
    blockStart_ = o.blockStart_;
    runCount_ = o.runCount_;
    return *this;
}

AttributedString& AttributedString::operator=(AttributedString&& o) noexcept {
    if (this == &o) return *this;
    buf_ = std::move(o.buf_);
    // Each count is zeroed as it is taken and the containers are cleared below, so o ends as a
    // valid empty text.
    gapStart_ = std::exchange(o.gapStart_, 0);
    gapLength_ = std::exchange(o.gapLength_, 0);
    length_ = std::exchange(o.length_, 0);
    flat_ = std::move(o.flat_);
    flatValid_ = std::exchange(o.flatValid_, true);
    blocks_ = std::move(o.blocks_);
    blockStart_ = std::move(o.blockStart_);
    runCount_ = std::exchange(o.runCount_, 0);
    o.buf_.clear();
    o.flat_.clear();
    o.blocks_.clear();
    o.blockStart_.clear();
    return *this;
}

// The reference names the cache, whose contents the first call after a character edit replaces.
const std::u16string& AttributedString::string() const {
    if (!flatValid_) {
        flat_.assign(buf_, 0, toSize(gapStart_));
        flat_.append(buf_, toSize(gapStart_ + gapLength_));
        flatValid_ = true;
    } else if (length_ == 0) {
        // An edit that empties the text marks the cache valid without touching it, so old
        // characters may still be there.
        flat_.clear();
    }
    return flat_;
}

// Copies up to two stretches, one from each side of the gap. With gapStart_ 4 and gapLength_ 10,
// the range [2, 7) takes buffer units 2 to 3 and then 14 to 16.
std::u16string AttributedString::text(TextRange range) const {
    range = clamped(range);
    std::u16string out;
    if (range.empty()) return out;
    out.reserve(toSize(range.length));
    const std::int64_t a = range.location, b = range.end();
    if (a < gapStart_) out.append(buf_, toSize(a), toSize(std::min(b, gapStart_) - a));
    if (b > gapStart_) {
        const std::int64_t s = std::max(a, gapStart_);
        out.append(buf_, toSize(s + gapLength_), toSize(b - s));
    }
    return out;
}

// Searches [from, to) and returns a text position, not a buffer index, or -1. Bounds outside the
// text are trimmed, and an empty or reversed range finds nothing.
std::int64_t AttributedString::find(char16_t c, std::int64_t from, std::int64_t to) const {
    from = std::max<std::int64_t>(from, 0);
    to = std::min(to, length_);
    for (std::int64_t i = from; i < to;) {
        // One contiguous stretch at a time: before the gap, then after it.
        const bool before = i < gapStart_;
        const std::int64_t stop = before ? std::min(to, gapStart_) : to;
        const std::int64_t offset = before ? 0 : gapLength_;
        const char16_t* p = buf_.data() + i + offset;
        const char16_t* e = buf_.data() + stop + offset;
        const char16_t* hit = std::find(p, e, c);
        if (hit != e) return (hit - buf_.data()) - offset;
        i = stop;
    }
    return -1;
}

// Searches [floor, before) backwards, so the unit at before itself is not looked at. The stretch
// after the gap comes first, then the one in front of it.
std::int64_t AttributedString::rfind(char16_t c, std::int64_t before, std::int64_t floor) const {
    floor = std::max<std::int64_t>(floor, 0);
    before = std::min(before, length_);
    for (std::int64_t i = before; i > floor;) {
        const bool after = i > gapStart_;
        const std::int64_t stop = after ? std::max(floor, gapStart_) : floor;
        const std::int64_t offset = after ? gapLength_ : 0;
        for (std::int64_t k = i - 1; k >= stop; --k)
            if (buf_[toSize(k + offset)] == c) return k;
        i = stop;
    }
    return -1;
}

// Both ends are trimmed separately: in a text of 10 units, {-2, 5} becomes {0, 3} and {12, 4}
// becomes {10, 0}. A negative length counts as zero.
TextRange AttributedString::clamped(TextRange r) const {
    const std::int64_t len = length();
    std::int64_t end = 0;
    // The length added is never negative, so a sum that overflows can only be too large, and the
    // largest value stands in for it.
    if (__builtin_add_overflow(r.location, std::max<std::int64_t>(r.length, 0), &end)) end = INT64_MAX;
    const std::int64_t s = std::clamp<std::int64_t>(r.location, 0, len);
    const std::int64_t e = std::clamp<std::int64_t>(end, s, len);
    return TextRange{s, e - s};
}

// Needs at least one block and pos >= 0. With blocks starting at 0, 100 and 250, position 100
// gives block 1, as upper_bound stops at the first start beyond it. A position on a boundary
// belongs to the run that begins there, and one past the end gives the last run.
AttributedString::Cursor AttributedString::cursorAt(std::int64_t pos) const {
    auto it = std::upper_bound(blockStart_.begin(), blockStart_.end(), pos);
    Cursor c;
    c.block = static_cast<std::size_t>(it - blockStart_.begin()) - 1;
    c.start = blockStart_[c.block];
    const std::vector<Run>& runs = blocks_[c.block].runs;
    while (c.run + 1 < runs.size() && c.start + runs[c.run].length <= pos) c.start += runs[c.run++].length;
    return c;
}

// Stepping off the last run leaves the cursor at run 0 of a block that does not exist, so callers
// test valid() before they read it.
void AttributedString::advance(Cursor& c) const {
    c.start += runOf(c).length;
    if (++c.run < blocks_[c.block].runs.size()) return;
    ++c.block;
    c.run = 0;
}

// The cursor must not be on the first run of the text. The start moves back by the length of the
// run stepped onto, so the step comes before the subtraction.
void AttributedString::retreat(Cursor& c) const {
    if (c.run == 0) {
        --c.block;
        c.run = blocks_[c.block].runs.size();
    }
    --c.run;
    c.start -= runOf(c).length;
}

// Outside the text the answer is an empty dictionary and an empty range at the nearer end.
AttrDict AttributedString::attributes(std::int64_t at, TextRange* effective) const {
    if (at < 0 || at >= length()) {
        if (effective) *effective = TextRange{std::clamp<std::int64_t>(at, 0, length()), 0};
        return AttrDict();
    }
    const Cursor c = cursorAt(at);
    if (effective) *effective = TextRange{c.start, runOf(c).length};
    return runOf(c).attrs;
}

// Neighbouring runs differ, so the run is already the longest range with this dictionary and only
// needs cutting to limit: run [10, 20) with limit [15, 40) gives [15, 20).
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
    const Cursor c = cursorAt(at);
    if (effective) *effective = TextRange{c.start, runOf(c).length};
    return runOf(c).attrs.get(key);
}

// Runs that differ in other keys may agree on this one, so the range is widened run by run in both
// directions. The pointer leads into a run's dictionary and should not be kept across an edit.
const AttrValue* AttributedString::attribute(AttrKey key, std::int64_t at, TextRange* longestEffective,
                                             TextRange limit) const {
    limit = clamped(limit);
    if (at < 0 || at >= length()) {
        if (longestEffective) *longestEffective = TextRange{std::clamp<std::int64_t>(at, 0, length()), 0};
        return nullptr;
    }
    const Cursor k = cursorAt(at);
    const AttrValue* v = runOf(k).attrs.get(key);
    if (longestEffective) {
        // A missing key matches a missing key, so the range can also span text that lacks the
        // attribute.
        auto same = [&](const Cursor& c) {
            const AttrValue* w = runOf(c).attrs.get(key);
            return (v == nullptr) == (w == nullptr) && (!v || *v == *w);
        };
        if (!limit.contains(at)) { // the run itself lies outside the limit
            *longestEffective = TextRange{k.start, runOf(k).length};
            return v;
        }
        Cursor lo = k;
        // Position at lies inside limit here, so the result holds at least that unit. Both walks
        // stop at the limit, which bounds their cost on long texts.
        while (lo.start > limit.location) {
            Cursor prev = lo;
            retreat(prev);
            if (!same(prev)) break;
            lo = prev;
        }
        Cursor hi = k;
        while (true) {
            Cursor next = hi;
            advance(next);
            if (!valid(next) || next.start >= limit.end() || !same(next)) break;
            hi = next;
        }
        const std::int64_t s = std::max(lo.start, limit.location);
        const std::int64_t e = std::min(endOf(hi), limit.end());
        *longestEffective = TextRange{s, e - s};
    }
    return v;
}

// The first and last runs are cut to the range: runs of 10 and 20 units with the range [5, 12)
// give lengths 5 and 2. The range must begin inside a text that is not empty; callers clamp it
// first.
std::vector<AttributedString::Run> AttributedString::runsIn(TextRange range) const {
    std::vector<Run> out;
    for (Cursor c = cursorAt(range.location); valid(c) && c.start < range.end(); advance(c)) {
        const std::int64_t s = std::max(c.start, range.location);
        const std::int64_t e = std::min(endOf(c), range.end());
        out.push_back(Run{e - s, runOf(c).attrs});
    }
    return out;
}

AttributedString AttributedString::substring(TextRange range) const {
    range = clamped(range);
    AttributedString out;
    if (range.empty()) return out;
    out.buf_ = text(range);
    out.length_ = range.length;
    out.gapStart_ = range.length;
    out.flatValid_ = false;
    // The new text has no blocks yet, so the runs simply become its first ones.
    out.spliceRuns(0, 0, runsIn(range));
    return out;
}

// Starts of blocks before this one must still be right, as the count goes on from the last of
// them.
void AttributedString::recountFrom(std::size_t block) {
    blockStart_.resize(blocks_.size());
    std::int64_t at = block == 0 ? 0 : blockStart_[block - 1] + blocks_[block - 1].length;
    for (std::size_t k = block; k < blocks_.size(); ++k) {
        blockStart_[k] = at;
        at += blocks_[k].length;
    }
}

// Replaces the runs over [a, b) with inserted, whose total length may differ from b - a. Both
// positions count in the text as it was before the edit, and a <= b.
void AttributedString::spliceRuns(std::int64_t a, std::int64_t b, std::vector<Run> inserted) {
    // The blocks holding [a, b) and one neighbour on each side are rebuilt, so
    // runs meeting across the edit coalesce; the runs at the outer edges keep
    // their attributes, so their own neighbours stay different.
    std::size_t lo = 0, hi = 0;
    std::int64_t base = 0;
    std::vector<Run> old;
    if (!blocks_.empty()) {
        // Taken from the blocks and not from length_, which spliceText may already have changed.
        const std::int64_t total = blockStart_.back() + blocks_.back().length;
        auto blockOf = [&](std::int64_t pos) {
            if (pos >= total) return blocks_.size() - 1;
            return static_cast<std::size_t>(std::upper_bound(blockStart_.begin(), blockStart_.end(), pos) -
                                            blockStart_.begin()) -
                   1;
        };
        lo = blockOf(a);
        // The last unit affected is b - 1; for a pure insertion, where b equals a, the position a
        // is used instead.
        hi = blockOf(std::max(a, b - 1));
        if (lo > 0) --lo;
        if (hi + 1 < blocks_.size()) ++hi;
        base = blockStart_[lo];
        // The runs are moved out, so these blocks are hollow until the fresh ones replace them
        // below.
        for (std::size_t k = lo; k <= hi; ++k)
            for (Run& r : blocks_[k].runs) old.push_back(std::move(r));
    }

    std::vector<Run> out;
    out.reserve(old.size() + inserted.size() + 2);
    // Everything goes through here, which keeps the list free of empty runs and of equal
    // neighbours.
    auto put = [&out](std::int64_t len, AttrDict&& attrs) {
        if (len <= 0) return;
        if (!out.empty() && out.back().attrs == attrs)
            out.back().length += len;
        else
            out.push_back(Run{len, std::move(attrs)});
    };
    std::int64_t pos = base;
    std::size_t k = 0;
    // Whole runs that end at or before a pass unchanged; the loop stops with k on the run that
    // crosses a, if there is one.
    for (; k < old.size() && pos < a; ++k) {
        const std::int64_t end = pos + old[k].length;
        if (end > a) break;
        put(old[k].length, std::move(old[k].attrs));
        pos = end;
    }
    // Run k (if any) starts at pos <= a.
    if (k < old.size() && pos < a) put(a - pos, AttrDict(old[k].attrs));
    for (Run& r : inserted) put(r.length, std::move(r.attrs));
    // Run k is met again here, so its dictionary was copied for the head and is moved only now. A
    // run [0, 10) with a 3, b 5 and 4 units inserted gives 3, 4 and 10 - 5 = 5 units. Runs that
    // end by b disappear.
    for (; k < old.size(); ++k) {
        const std::int64_t end = pos + old[k].length;
        if (end > b) put(end - std::max(pos, b), std::move(old[k].attrs));
        pos = end;
    }

    const std::size_t oldCount = old.size();
    std::vector<Block> fresh;
    if (!out.empty()) {
        const std::size_t n = out.size();
        // 65 runs give (65 + 39) / 40 = 2 parts, and the index below deals them out in order as 33
        // and 32. There are never more parts than runs, so no block is left empty, which code
        // reading runs.back() relies on.
        const std::size_t parts = n <= kMaxRunsPerBlock ? 1 : (n + kRunsPerNewBlock - 1) / kRunsPerNewBlock;
        fresh.resize(parts);
        for (std::size_t i = 0; i < n; ++i) {
            Block& blk = fresh[i * parts / n];
            blk.length += out[i].length;
            blk.runs.push_back(std::move(out[i]));
        }
    }
    runCount_ = runCount_ + out.size() - oldCount;
    if (blocks_.empty()) {
        blocks_ = std::move(fresh);
    } else {
        const auto first = blocks_.begin() + static_cast<std::ptrdiff_t>(lo);
        const std::size_t replaced = hi + 1 - lo;
        const std::size_t common = std::min(replaced, fresh.size());
        // Old places are reused first, then the surplus is erased or inserted in one go, so later
        // blocks shift at most once. With nothing left in fresh, the whole stretch is erased.
        std::move(fresh.begin(), fresh.begin() + static_cast<std::ptrdiff_t>(common), first);
        if (replaced > common)
            blocks_.erase(first + static_cast<std::ptrdiff_t>(common), first + static_cast<std::ptrdiff_t>(replaced));
        else
            blocks_.insert(first + static_cast<std::ptrdiff_t>(common),
                           std::make_move_iterator(fresh.begin() + static_cast<std::ptrdiff_t>(common)),
                           std::make_move_iterator(fresh.end()));
    }
    recountFrom(lo);
}

// Slides only the units between the old and new place, so edits near each other are cheap. With
// gapStart_ 10 and gapLength_ 4, moving to 6 shifts units 6 to 9 up to 10 to 13. The stretches can
// overlap, hence memmove.
void AttributedString::moveGap(std::int64_t to) {
    char16_t* d = buf_.data();
    if (to < gapStart_) {
        std::memmove(d + to + gapLength_, d + to, toSize(gapStart_ - to) * sizeof(char16_t));
    } else if (to > gapStart_) {
        std::memmove(d + gapStart_, d + gapStart_ + gapLength_, toSize(to - gapStart_) * sizeof(char16_t));
    }
    gapStart_ = to;
}

// Changes the characters only; the caller must update the runs afterwards. The range must be
// clamped already, and inserted must not point into buf_, which is shifted or replaced before it
// is read.
void AttributedString::spliceText(std::int64_t a, std::int64_t removed, std::u16string_view inserted) {
    const auto n = static_cast<std::int64_t>(inserted.size());
    const std::int64_t newLength = length_ - removed + n;
    if (a == length_ && gapStart_ == length_ && removed == 0 && gapLength_ == 0) {
        // Appending to a closed buffer: the string's own growth, with room
        // kept for the gap the next edit opens, so a large text is not held
        // twice while that edit copies it.
        if (buf_.capacity() < toSize(newLength))
            buf_.reserve(std::max(toSize(newLength + 64 + newLength / 4), 2 * buf_.capacity()));
        buf_.append(inserted);
        gapStart_ = newLength;
    } else {
        // With the gap at a, the units to remove lie right behind it, so widening the gap deletes
        // them without copying.
        moveGap(a);
        gapLength_ += removed; // the removed units join the gap
        // Grow by a share of the text, so a run of inserts moves it rarely.
        const std::int64_t gap = n + 64 + newLength / 8;
        const std::size_t tail = buf_.size() - toSize(gapStart_ + gapLength_);
        if (gapLength_ < n && buf_.capacity() >= toSize(gapStart_ + gap) + tail) {
            // Room after the text: the gap opens in place.
            buf_.resize(toSize(gapStart_ + gap) + tail);
            char16_t* d = buf_.data();
            std::memmove(d + gapStart_ + gap, d + gapStart_ + gapLength_, tail * sizeof(char16_t));
            gapLength_ = gap;
        } else if (gapLength_ < n) {
            std::u16string grown;
            grown.reserve(toSize(newLength + gap));
            grown.append(buf_, 0, toSize(gapStart_));
            grown.append(toSize(gap), u'\0');
            grown.append(buf_, toSize(gapStart_ + gapLength_));
            buf_ = std::move(grown);
            gapLength_ = gap;
        }
        std::copy(inserted.begin(), inserted.end(), buf_.begin() + static_cast<std::ptrdiff_t>(gapStart_));
        gapStart_ += n;
        gapLength_ -= n;
    }
    length_ = newLength;
    flatValid_ = length_ == 0;
    // Dropping the gap returns an emptied text to the closed state, so the next append takes the
    // short path above.
    if (length_ == 0) {
        buf_.clear();
        gapStart_ = gapLength_ = 0;
    }
}

// Works on a copy of the runs in the range and splices them back, which joins any that have become
// equal. An empty range reports no edit.
template <class F>
void AttributedString::modifyAttributes(TextRange range, F&& change) {
    range = clamped(range);
    if (range.empty()) return;
    std::vector<Run> runs = runsIn(range);
    for (Run& r : runs) r.attrs = change(r.attrs);
    spliceRuns(range.location, range.end(), std::move(runs));
    edited(kEditedAttributes, range, range.length);
}

void AttributedString::setAttributes(const AttrDict& attrs, TextRange range) {
    modifyAttributes(range, [&](const AttrDict&) { return attrs; });
}

void AttributedString::addAttribute(AttrKey key, AttrValue value, TextRange range) {
    AttrDict cached, result; // neighbouring runs often share a dictionary
    modifyAttributes(range, [&](const AttrDict& d) {
        // The empty result marks that nothing has been computed yet. Without that test, a first
        // run with no attributes would match the fresh cached dictionary and never receive the
        // key.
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

// New text takes the attributes of the first unit it replaces. A pure insertion takes those of the
// unit before it, or at position 0 those of the first unit; in an empty text it gets none.
void AttributedString::replaceCharacters(TextRange range, std::u16string_view text) {
    range = clamped(range);
    AttrDict attrs;
    if (range.length > 0)
        attrs = attributes(range.location);
    else if (range.location > 0)
        attrs = attributes(range.location - 1);
    else
        attrs = attributes(range.location);
    if (range.empty() && text.empty()) return;
    std::vector<Run> runs;
    if (!text.empty()) runs.push_back(Run{static_cast<std::int64_t>(text.size()), attrs});
    // The attributes were read before this call, while length_ and the runs still agreed. Both
    // splices take the range in old positions.
    spliceText(range.location, range.length, text);
    spliceRuns(range.location, range.end(), std::move(runs));
    edited(kEditedCharacters | kEditedAttributes, range, static_cast<std::int64_t>(text.size()));
}

// Unlike the plain text overload, this brings along the runs of s and takes no attributes from its
// surroundings.
void AttributedString::replaceCharacters(TextRange range, const AttributedString& s) {
    if (&s == this) {
        replaceCharacters(range, AttributedString(s)); // a copy: the source changes as it is read
        return;
    }
    range = clamped(range);
    if (range.empty() && s.length_ == 0) return;
    // This does not loop: append comes back here only for its own text or an empty one, and both
    // have been dealt with above.
    if (range.location == length_ && range.empty()) {
        append(s);
        return;
    }
    std::vector<Run> runs;
    runs.reserve(s.runCount_);
    for (const Block& blk : s.blocks_) runs.insert(runs.end(), blk.runs.begin(), blk.runs.end());
    // With no gap, or with the gap at the end, the first length_ units of the buffer are the text
    // itself and can be viewed without a copy.
    if (s.gapLength_ == 0 || s.gapStart_ == s.length_) {
        spliceText(range.location, range.length, std::u16string_view(s.buf_.data(), toSize(s.length_)));
    } else {
        spliceText(range.location, range.length, s.text({0, s.length_}));
    }
    spliceRuns(range.location, range.end(), std::move(runs));
    edited(kEditedCharacters | kEditedAttributes, range, s.length());
}

void AttributedString::insert(std::int64_t at, const AttributedString& s) { replaceCharacters(TextRange{at, 0}, s); }

void AttributedString::append(const AttributedString& s) {
    if (&s == this || s.length_ == 0) {
        replaceCharacters(TextRange{length(), 0}, s);
        return;
    }
    // Documents are built by appending paragraphs: the runs go onto the last
    // block, never rebuilding the blocks before it.
    const std::int64_t at = length();
    if (s.gapLength_ == 0 || s.gapStart_ == s.length_)
        spliceText(at, 0, std::u16string_view(s.buf_.data(), toSize(s.length_)));
    else
        spliceText(at, 0, s.text({0, s.length_}));
    // The position is counted from the length before the splice, since length_ already includes
    // the new text while the runs are still catching up.
    std::int64_t pos = at;
    for (const Block& blk : s.blocks_)
        for (const Run& r : blk.runs) {
            appendRun(pos, r.length, r.attrs);
            pos += r.length;
        }
    edited(kEditedCharacters | kEditedAttributes, TextRange{at, 0}, s.length_);
}

// The position at must equal the total length of the runs so far, as it becomes the start of a new
// block. Growing the last block leaves all starts as they are, so no recount is needed.
void AttributedString::appendRun(std::int64_t at, std::int64_t n, const AttrDict& attrs) {
    if (n <= 0) return;
    if (!blocks_.empty() && blocks_.back().runs.back().attrs == attrs) {
        blocks_.back().runs.back().length += n;
        blocks_.back().length += n;
    } else if (!blocks_.empty() && blocks_.back().runs.size() < kMaxRunsPerBlock) {
        blocks_.back().runs.push_back(Run{n, attrs});
        blocks_.back().length += n;
        ++runCount_;
    } else {
        blocks_.push_back(Block{{Run{n, attrs}}, n});
        blockStart_.push_back(at);
        ++runCount_;
    }
}

void AttributedString::append(std::u16string_view s, const AttrDict& attrs) {
    if (s.empty()) return;
    const std::int64_t at = length();
    const auto n = static_cast<std::int64_t>(s.size());
    spliceText(at, 0, s);
    // Appending is how documents are built: extend the last block in place.
    appendRun(at, n, attrs);
    edited(kEditedCharacters | kEditedAttributes, TextRange{at, 0}, n);
}

// Replacing with an empty text inserts no runs, and the runs on both sides of the cut join if they
// are equal.
void AttributedString::deleteCharacters(TextRange range) { replaceCharacters(range, AttributedString()); }

// Equal texts may have their gaps and block borders in different places, so units are compared by
// position and runs by cursor. Comparing run counts first is sound because equal neighbours are
// joined, which gives the same contents the same runs.
bool AttributedString::operator==(const AttributedString& o) const {
    if (length_ != o.length_ || runCount_ != o.runCount_) return false;
    for (std::int64_t i = 0; i < length_; ++i)
        if (characterAt(i) != o.characterAt(i)) return false;
    Cursor a, b;
    for (; valid(a) && o.valid(b); advance(a), o.advance(b))
        if (runOf(a).length != o.runOf(b).length || !(runOf(a).attrs == o.runOf(b).attrs)) return false;
    return valid(a) == o.valid(b);
}

} // namespace tarn::text

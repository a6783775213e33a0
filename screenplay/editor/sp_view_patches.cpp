// Patches to the JavaScript layer, debounced, and the report of the element
// at the top of the visible text, throttled while scrolling.
#include <unordered_set>

#include "editor/tarn_screenplay_view.h"

namespace tarn {

namespace {

constexpr double kSPPatchDelay = 0.1;

// Whether the element was read with note bodies other than today's.
bool notesChanged(const SPElement& e, const SPNotesDictionary& notes) {
    if (!e.notes) return false;
    for (const SPNote& n : *e.notes) {
        const auto it = notes.find(n.id);
        const SPNoteMeta now = it != notes.end() ? it->second : SPNoteMeta{"yellow", "", std::nullopt, std::nullopt};
        if (n.color != now.color || n.text != now.text || n.by != now.by || n.at != now.at) return true;
    }
    return false;
}
constexpr double kSPVisibleThrottle = 0.15;

} // namespace

void TarnScreenplayView::schedulePatch() {
    emitTask_ = afterOnMain(kSPPatchDelay, [this] { flushPatch(); });
}

void TarnScreenplayView::noteTextEdit(const text::TextStorage::EditInfo& info) {
    ReadCache& c = readCache_;
    if (!c.valid) return;
    // The edited span in today's coordinates, and where it ended before.
    const std::int64_t start = info.editedRange.location;
    const std::int64_t end = info.editedRange.end();
    const std::int64_t oldEnd = end - info.changeInLength;
    if (!c.dirty) {
        c.dirty = true;
        c.dirtyStart = start;
        c.dirtyEnd = end;
        return;
    }
    // The old span's end moves with the text after the edit.
    const std::int64_t de = c.dirtyEnd;
    c.dirtyStart = std::min(c.dirtyStart, start);
    c.dirtyEnd = std::max(de <= start ? de : de >= oldEnd ? de + info.changeInLength : end, end);
}

std::vector<SPElement> TarnScreenplayView::readElements() {
    const text::TextStorage& storage = textView_.storage();
    const std::u16string& s = storage.string();
    const std::int64_t length = storage.length();
    ReadCache& c = readCache_;
    if (!c.valid) {
        SPReadBack all = spReadElementsWithRanges(storage, tail_, notes_);
        c = ReadCache{true, std::move(all.elements), std::move(all.ranges), length, false, 0, 0, 0};
        c.lastRead = c.elements.size();
        return c.elements;
    }
    // Paragraphs wholly before or after the changed span read back as before;
    // the empty last paragraph is read again, since the tail changes by itself.
    const std::int64_t delta = length - c.length;
    const std::int64_t ds = c.dirty ? c.dirtyStart : length;
    const std::int64_t de = c.dirty ? c.dirtyEnd : length;
    const std::size_t n = c.elements.size();
    std::size_t prefix = 0;
    while (prefix < n && c.ranges[prefix].length > 0 && c.ranges[prefix].end() < ds) ++prefix;
    std::size_t suffix = 0;
    while (suffix < n - prefix && c.ranges[n - 1 - suffix].length > 0 && c.ranges[n - 1 - suffix].location + delta > de)
        ++suffix;
    const std::int64_t from = prefix > 0 ? c.ranges[prefix - 1].end() : 0;
    const std::int64_t to = suffix > 0 ? c.ranges[n - suffix].location + delta : length + 1;

    std::vector<SPElement> middle;
    std::vector<text::TextRange> middleRanges;
    for (std::int64_t pos = from;;) {
        const text::TextRange r = spParagraphAt(pos, s);
        if (r.location >= to) break;
        const auto meta = r.length > 0 ? SPParaMeta::fromAttributes(storage.attributes(r.location)) : tail_;
        if (meta) {
            middle.push_back(spReadParagraph(storage, r, *meta, notes_));
            middleRanges.push_back(r);
        }
        if (r.length == 0 || (r.end() >= length && s.back() != u'\n')) break;
        pos = r.end();
    }
    const std::size_t fresh = middle.size();
    for (std::size_t i = n - suffix; i < n; ++i) c.ranges[i].location += delta;
    const auto first = static_cast<std::ptrdiff_t>(prefix);
    const auto last = static_cast<std::ptrdiff_t>(n - suffix);
    c.elements.erase(c.elements.begin() + first, c.elements.begin() + last);
    c.elements.insert(c.elements.begin() + first, std::make_move_iterator(middle.begin()),
                      std::make_move_iterator(middle.end()));
    c.ranges.erase(c.ranges.begin() + first, c.ranges.begin() + last);
    c.ranges.insert(c.ranges.begin() + first, middleRanges.begin(), middleRanges.end());
    c.length = length;
    c.dirty = false;
    c.lastRead = fresh;
    // A note body is one for every paragraph carrying its id, so a change
    // made through one paragraph (or a load) changes the others' read-back.
    for (std::size_t i = 0; i < c.elements.size(); ++i) {
        if ((i >= prefix && i < prefix + fresh) || !notesChanged(c.elements[i], notes_)) continue;
        const text::TextRange r = c.ranges[i];
        const auto meta = r.length > 0 ? SPParaMeta::fromAttributes(storage.attributes(r.location)) : tail_;
        if (!meta) continue;
        c.elements[i] = spReadParagraph(storage, r, *meta, notes_);
        ++c.lastRead;
    }
    return c.elements;
}

void TarnScreenplayView::flushPatch() {
    emitTask_.cancel();
    text::TextStorage& storage = textView_.storage();
    std::vector<SPElement> current = readElements();
    // Ids are made unique before the patch is built; a repeat is rare, so it
    // is looked for in the read-back rather than in every paragraph.
    bool repeated = false;
    {
        std::unordered_set<std::string_view> seen;
        seen.reserve(current.size());
        for (const SPElement& e : current)
            if (!seen.insert(e.id).second) repeated = true;
    }
    if (repeated) {
        {
            text::TextStorage::Transaction t(storage);
            spEnsureUniqueIds(storage, tail_, ids_, styler_);
        }
        readCache_.valid = false;
        current = readElements();
    }
    refreshDualSides(current);
    const SPPatch patch = spDiffElements(known_, current);
    if (patch.isEmpty()) return;
    // Encoded before `known` moves on: a patch that cannot be sent stays
    // pending, and the next flush carries its changes again.
    auto encoded = patchEncoder_(patch);
    if (!encoded) {
        log().error("Změny editoru nelze zakódovat, zůstávají k odeslání: ", encoded.error().describe());
        return;
    }
    dispatch("onEditorPatch", Json{{"patch", std::move(*encoded)}});
    known_ = std::move(current);
}

void TarnScreenplayView::reportVisibleElement(bool force) {
    lastVisibleAt_ = mainQueue().now();
    const SPPoint probe{host_->containerInsets().left + 2, host_->contentOffset().y + host_->contentInset().top + 1};
    const auto offset = host_->closestPosition(probe);
    if (!offset) return;
    const SPCaretParagraph p = paragraphAt(*offset);
    if (!p.meta) return;
    const std::int64_t within = std::max<std::int64_t>(0, *offset - p.start);
    if (!force && lastVisible_ && lastVisible_->first == p.meta->id && lastVisible_->second == within) return;
    lastVisible_ = std::make_pair(p.meta->id, within);
    log().debug("Viditelný prvek ", p.meta->id, " +", within);
    dispatch("onEditorVisible", Json{{"elementId", p.meta->id}, {"offset", within}});
}

void TarnScreenplayView::didScroll(SPScrollView view) {
    if (entityCards_) entityCards_->didScroll();
    if (view == SPScrollView::horizontal) {
        updateScrollIndicators();
        return;
    }
    if (mainQueue().now() - lastVisibleAt_ >= kSPVisibleThrottle) {
        reportVisibleElement(false);
        return;
    }
    if (!visibleTask_.pending())
        visibleTask_ = afterOnMain(kSPVisibleThrottle, [this] {
            visibleTask_ = TaskHandle();
            reportVisibleElement(false);
        });
}

void TarnScreenplayView::didEndDragging(SPScrollView view, bool willDecelerate) {
    if (view == SPScrollView::text && !willDecelerate) reportVisibleElement(false);
}

void TarnScreenplayView::didEndDecelerating(SPScrollView view) {
    if (view == SPScrollView::text) reportVisibleElement(false);
}

void TarnScreenplayView::didEndScrollingAnimation(SPScrollView view) {
    if (view == SPScrollView::text) reportVisibleElement(false);
}

} // namespace tarn

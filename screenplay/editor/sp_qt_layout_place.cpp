// Placing: the laid-out lines stacked down the container below the page-gap
// bands, lazily past a screenful after a change; and what is read from the
// placed lines (positions, the caret's rectangle, rectangles of a range).
#include "editor/sp_qt_layout_host.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <utility>

#include "editor/sp_qt_layout_common.h"

namespace tarn {

using text::TextRange;
using namespace spqt;

void SPQtLayoutHost::layoutIfNeeded() const {
    if (!anyDirty_ && !structureDirty_) return;
    const std::optional<double> usedBefore = std::exchange(usedHeight_, std::nullopt);
    if (!storage_) {
        glyphsKept_ = nullptr;
        edited_.reset();
        paras_.clear();
        return;
    }
    const bool rebuilt = structureDirty_;
    if (structureDirty_) {
        if (edited_) addDamage(edited_->top, edited_->bottom);
        const_cast<SPQtLayoutHost*>(this)->rebuildParagraphs();
    }
    std::size_t first = placeFrom_, last = placeFrom_;
    // Only the stretch marked since the last pass can hold dirty paragraphs.
    const std::size_t from = std::min(dirtyLo_, paras_.size()), to = std::min(dirtyHi_, paras_.size());
    dirtyLo_ = dirtyHi_ = 0;
    for (std::size_t i = from; i < to; ++i)
        if (paras_[i].dirty) {
            layoutParagraph(i);
            first = std::min(first, i);
            last = last >= paras_.size() ? i : std::max(last, i);
        }
    // The changed paragraphs and a screenful after them are placed now; what
    // lies further down is placed when drawn, hit or measured.
    if (first < paras_.size()) {
        constexpr double kNone = std::numeric_limits<double>::infinity();
        // Where the text ended before: the end of the last paragraph placed
        // before, past which this edit only made new ones. A placement that
        // runs to the end changes nothing below both ends.
        std::size_t k = paras_.size();
        while (k > 0 && paras_[k - 1].placedAt < 0) --k;
        const double endBefore =
            unplaced_ >= paras_.size() && k > 0 ? paras_[k - 1].bottom + paras_[k - 1].after : kNone;
        const Para& lastPara = paras_.back();
        auto [top, bottom] = placeFrom(first, last, last + kEagerParagraphs, -kNone, true);
        addEditedDamage(first, last, top);
        // Placing found the lines after the change where they were: the
        // script ends where it did, which following a long tail would tell again.
        if (!rebuilt && bottom < kNone) usedHeight_ = usedBefore;
        if (bottom == kNone && unplaced_ >= paras_.size() && endBefore < kNone)
            bottom = std::max(endBefore, lastPara.bottom + lastPara.after);
        if (moved_.empty()) {
            addDamage(top, bottom);
        } else {
            // Down to the first moved line, each run of them where it was and
            // where it is, and what was placed after the last run: the rows
            // between the runs show what they showed.
            addDamage(top, std::min(moved_.front().top, moved_.front().top + moved_.front().by));
            for (const MovedRun& run : moved_) {
                addDamage(run.top, run.bottom);
                addDamage(run.top + run.by, run.bottom + run.by);
            }
            const MovedRun& end = moved_.back();
            addDamage(std::min(end.bottom, end.bottom + end.by), bottom);
        }
    }
    if (edited_) {
        addDamage(edited_->top, edited_->bottom);
        edited_.reset();
    }
    placeFrom_ = paras_.size();
    placeAll_ = false;
    anyDirty_ = false;
    flushDamage();
}

void SPQtLayoutHost::placeThrough(std::size_t index) const {
    if (unplaced_ >= paras_.size() || index < unplaced_) return;
    placeFrom(unplaced_, unplaced_, index, -std::numeric_limits<double>::infinity());
}

void SPQtLayoutHost::placeThroughY(double containerY) const {
    if (unplaced_ >= paras_.size()) return;
    placeFrom(unplaced_, unplaced_, unplaced_, containerY);
}

double SPQtLayoutHost::lineHeight(const Para& p, std::size_t l) {
    double h = p.lines[l].natural;
    if (p.minLine > 0) h = std::max(h, p.minLine);
    if (p.maxLine > 0) h = std::min(h, p.maxLine);
    return h;
}

std::pair<double, double> SPQtLayoutHost::placeFrom(std::size_t index, std::size_t lastChanged, std::size_t eagerTo,
                                                    double eagerBelow, bool follow) const {
    index = std::min(index, unplaced_); // a placement reads the one before it
    double y = 0;
    if (index > 0 && index <= paras_.size()) y = paras_[index - 1].bottom + paras_[index - 1].after;
    const double began = y, moved = std::numeric_limits<double>::infinity();
    std::size_t band = 0; // the first band that can still matter, moving down with y
    // The lines after the changed paragraphs, while each moves as far as the
    // first: only those placed before have a place they were drawn at.
    const std::size_t placedBefore = unplaced_;
    bool following = follow && !placeAll_;
    if (follow) moved_.clear();
    for (std::size_t i = index; i < paras_.size(); ++i) {
        Para& p = paras_[i];
        // Past the changed paragraphs, one that starts where it did keeps its
        // lines, and so do the rest: known only where the rest are placed.
        // So does one that a band pushes to where it pushed it before, as the
        // first paragraph of the next page when the page above had room.
        if (!placeAll_ && i > lastChanged && i < unplaced_) {
            if (p.placedAt == y) return {began, y};
            // It begins where the lines above now end, which may be below
            // where they ended or above.
            if (!bands_.empty() && !p.lines.empty() && p.lines[0].h == lineHeight(p, 0) &&
                pushedPastBands(y + (i > 0 ? p.before : 0), p.lines[0].h, band) == p.lines[0].y) {
                const double was = p.placedAt;
                p.placedAt = y;
                return {began, std::max(y, was)};
            }
        }
        if (i > eagerTo && y > eagerBelow) {
            leaveUnplaced(i);
            return {began, moved};
        }
        p.placedAt = y;
        if (i > 0) y += p.before;
        const std::size_t n = p.lines.size();
        p.positioned = false;
        if (following && i > lastChanged && i >= placedBefore) following = false;
        for (std::size_t l = 0; l < n; ++l) {
            const double h = lineHeight(p, l);
            y = pushedPastBands(y, h, band);
            if (following && i > lastChanged) {
                const Line& was = p.lines[l];
                if (!moved_.empty() && moved_.back().by == y - was.y)
                    moved_.back().bottom = was.y + was.h;
                else if (moved_.size() < kMovedRuns)
                    moved_.push_back({was.y, was.y + was.h, y - was.y});
                else
                    following = false;
            }
            p.lines[l].y = y;
            p.lines[l].h = h;
            if (l == 0) p.top = y;
            y += h;
        }
        p.bottom = y;
        y += p.after;
    }
    unplaced_ = paras_.size();
    tailKnown_ = true;
    tailBreaks_.clear();
    return {began, moved};
}

void SPQtLayoutHost::leaveUnplaced(std::size_t index) const {
    const std::size_t had = unplaced_, n = paras_.size();
    unplaced_ = index;
    // Placements made before the bands changed, or of unknown origin, are no guide.
    if (placeAll_ || (had < n && !tailKnown_)) {
        tailKnown_ = false;
        tailBreaks_.clear();
        return;
    }
    // What was placed up to `had` is one run; the earlier runs follow it.
    std::vector<std::size_t> breaks;
    if (index < had && had < n) breaks.push_back(had);
    for (std::size_t b : tailBreaks_)
        if (b > index && b > had) breaks.push_back(b);
    tailBreaks_ = std::move(breaks);
    tailKnown_ = true;
}

double SPQtLayoutHost::pushedPastBands(double top, double h, std::size_t& band) const {
    while (band < bands_.size() && bands_[band].maxY() <= top) ++band;
    for (std::size_t b = band; b < bands_.size() && bands_[b].minY() < top + h; ++b)
        if (top < bands_[b].maxY() && top + h > bands_[b].minY())
            top = std::ceil(bands_[b].maxY() * 64) / 64; // on the grid, clear of the band
    return top;
}

std::size_t SPQtLayoutHost::bandBelow(double y, std::size_t hint) const {
    // Usually a step or two past the last answer.
    if (hint <= bands_.size() && (hint == 0 || bands_[hint - 1].maxY() <= y))
        for (int steps = 0; steps < 4; ++steps) {
            if (hint == bands_.size() || bands_[hint].maxY() > y) return hint;
            ++hint;
        }
    else
        hint = 0;
    return static_cast<std::size_t>(std::upper_bound(bands_.begin() + static_cast<std::ptrdiff_t>(hint), bands_.end(),
                                                     y, [](double v, const SPRect& band) { return v < band.maxY(); }) -
                                    bands_.begin());
}

double SPQtLayoutHost::followedBottom() const {
    // Each step places one paragraph as placeFrom would, from where it starts
    // today, and notes how far its end moved. The paragraphs after it in the
    // same run move as far, up to the first one whose old place or new one
    // meets a band: that one is the next step.
    const std::size_t n = paras_.size();
    const double none = std::numeric_limits<double>::infinity();
    std::size_t i = unplaced_, nextBreak = 0, oldBand = 0, newBand = 0;
    double y = i > 0 ? paras_[i - 1].bottom + paras_[i - 1].after : 0;
    double bottom = y;
    while (i < n) {
        const Para& p = paras_[i];
        double t = i > 0 ? y + p.before : y;
        for (std::size_t l = 0; l < p.lines.size(); ++l) {
            const double h = lineHeight(p, l);
            newBand = bandBelow(t, newBand);
            t = pushedPastBands(t, h, newBand) + h;
        }
        bottom = t;
        const double moved = bottom - p.bottom;
        while (nextBreak < tailBreaks_.size() && tailBreaks_[nextBreak] <= i) ++nextBreak;
        const std::size_t runEnd = nextBreak < tailBreaks_.size() ? std::min(tailBreaks_[nextBreak], n) : n;
        if (moved == 0) {
            // It ends where it ended: the rest of its run follows as placed.
            bottom = paras_[runEnd - 1].bottom;
            if (runEnd >= n) break;
            y = bottom + paras_[runEnd - 1].after;
            i = runEnd;
            continue;
        }
        oldBand = bandBelow(p.bottom, oldBand);
        newBand = bandBelow(bottom, newBand);
        const double limit = std::min(oldBand < bands_.size() ? bands_[oldBand].minY() : none,
                                      newBand < bands_.size() ? bands_[newBand].minY() - moved : none);
        // Stored ends rise along a run: the first past the limit, galloping
        // from here, as it is most often a page away.
        std::size_t lo = i + 1, hi = i + 1, stride = 1;
        while (hi < runEnd && paras_[hi].bottom <= limit) {
            lo = hi + 1;
            hi = std::min(runEnd, hi + stride);
            stride *= 2;
        }
        hi = std::min(hi, runEnd);
        while (lo < hi) {
            const std::size_t mid = lo + (hi - lo) / 2;
            if (paras_[mid].bottom > limit)
                hi = mid;
            else
                lo = mid + 1;
        }
        const std::size_t k = lo;
        if (k > i + 1) bottom = paras_[k - 1].bottom + moved;
        if (k >= n) break;
        y = bottom + paras_[k - 1].after;
        i = k;
    }
    return bottom;
}

void SPQtLayoutHost::positionLines(std::size_t index) const {
    shape(index);
    Para& p = paras_[index];
    if (p.positioned) return;
    p.positioned = true;
    const int n = std::min<int>(p.layout->lineCount(), static_cast<int>(p.lines.size()));
    for (int l = 0; l < n; ++l) {
        const auto k = static_cast<std::size_t>(l);
        // The glyphs sit on the line's bottom, as the platform sets a fixed line height.
        const Line& line = p.lines[k];
        p.layout->lineAt(l).setPosition(QPointF(line.x, (line.y + (line.h - line.natural)) / p.k));
    }
}

std::size_t SPQtLayoutHost::paragraphAtY(double y) const {
    placeThroughY(y);
    // Only placed paragraphs have bottoms to search; the first one after them starts below y.
    // The first placed paragraph whose bottom is below y.
    std::size_t lo = 0, hi = std::min(unplaced_, paras_.size());
    while (lo < hi) {
        const std::size_t mid = lo + (hi - lo) / 2;
        if (paras_[mid].bottom <= y)
            lo = mid + 1;
        else
            hi = mid;
    }
    if (lo >= paras_.size()) return paras_.empty() ? 0 : paras_.size() - 1;
    const std::size_t k = lo;
    placeThrough(k);
    return k;
}

std::optional<double> SPQtLayoutHost::usedHeight() const {
    layoutIfNeeded();
    if (paras_.empty()) return 0.0;
    if (unplaced_ < paras_.size() && tailKnown_ && bandsInOrder_) {
        if (!usedHeight_) usedHeight_ = followedBottom();
        return *usedHeight_;
    }
    placeThrough(SIZE_MAX);
    return paras_.back().bottom;
}

SPSize SPQtLayoutHost::contentSize() const {
    return {frame_.width, containerInsets_.top + usedHeight().value_or(0) + containerInsets_.bottom};
}

std::optional<std::int64_t> SPQtLayoutHost::closestPosition(SPPoint point) const {
    layoutIfNeeded();
    if (paras_.empty()) return std::nullopt;
    const double cy = point.y - containerInsets_.top;
    const double cx = point.x - containerInsets_.left;
    const std::size_t k = paragraphAtY(cy);
    Para& p = paras_[k];
    shape(k);
    int l = 0;
    while (l + 1 < int(p.lines.size()) &&
           p.lines[static_cast<std::size_t>(l)].y + p.lines[static_cast<std::size_t>(l)].h <= cy)
        ++l;
    if (p.lines.empty()) return startOf(k);
    const int pos = p.layout->lineAt(l).xToCursor(cx / p.k, QTextLine::CursorBetweenCharacters);
    return startOf(k) + std::clamp<std::int64_t>(pos, 0, p.length);
}

std::optional<SPRect> SPQtLayoutHost::caretRect(std::int64_t offset) const {
    layoutIfNeeded();
    if (paras_.empty()) return std::nullopt;
    const std::size_t k = paragraphAt(offset);
    placeThrough(k);
    Para& p = paras_[k];
    if (p.lines.empty()) return std::nullopt;
    shape(k);
    int local = int(std::clamp<std::int64_t>(offset - startOf(k), 0, p.length));
    if (!preedit_.isEmpty() && p.layout->preeditAreaPosition() == local) local += preeditCursor_;
    QTextLine line = p.layout->lineForTextPosition(local);
    const int l = line.isValid() ? line.lineNumber() : int(p.lines.size()) - 1;
    if (!line.isValid()) line = p.layout->lineAt(l);
    const double x = line.cursorToX(local) * p.k;
    return SPRect{containerInsets_.left + x, containerInsets_.top + p.lines[static_cast<std::size_t>(l)].y, 2,
                  p.lines[static_cast<std::size_t>(l)].h};
}

std::optional<double> SPQtLayoutHost::lineTop(std::int64_t offset) const {
    auto r = caretRect(offset);
    if (!r) return std::nullopt;
    return r->y;
}

std::vector<QRectF> SPQtLayoutHost::rangeRects(TextRange range) const {
    std::vector<QRectF> out;
    if (range.length <= 0 || paras_.empty()) return out;
    for (std::size_t i = paragraphAt(range.location); i < paras_.size(); ++i) {
        placeThrough(i);
        Para& p = paras_[i];
        const std::int64_t start = startOf(i);
        if (start > range.end()) break;
        shape(i);
        const std::int64_t from = std::max(range.location, start) - start;
        const std::int64_t to = std::min(range.end(), start + p.length + 1) - start;
        for (int l = 0; l < p.layout->lineCount(); ++l) {
            QTextLine line = p.layout->lineAt(l);
            const std::int64_t ls = line.textStart(), le = ls + line.textLength();
            const std::int64_t s = std::max(from, ls), e = std::min(to, le + (l + 1 == p.layout->lineCount() ? 1 : 0));
            if (e <= s) continue;
            const double x0 = line.cursorToX(int(s)) * p.k;
            const double x1 =
                e > p.length ? (line.x() + line.naturalTextWidth()) * p.k + 6 : line.cursorToX(int(e)) * p.k;
            out.emplace_back(containerInsets_.left + std::min(x0, x1),
                             containerInsets_.top + p.lines[static_cast<std::size_t>(l)].y, std::fabs(x1 - x0),
                             p.lines[static_cast<std::size_t>(l)].h);
        }
    }
    return out;
}

std::vector<SPRect> SPQtLayoutHost::textRects(TextRange range) const {
    std::vector<SPRect> out;
    if (!storage_ || range.location < 0 || range.length <= 0 || range.end() > storage_->length()) return out;
    layoutIfNeeded();
    for (const QRectF& r : rangeRects(range))
        if (r.width() > 0 && r.height() > 0) out.push_back({r.x(), r.y(), r.width(), r.height()});
    return out;
}

} // namespace tarn

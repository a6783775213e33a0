// Page geometry and zoom: the layout of the two view modes, pages and page
// bands, the zoom around an anchor, the pinch and the side-inset transition.
#include "editor/sp_view_geometry.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "document/sp_build.h"
#include "document/sp_fonts.h"
#include "document/sp_palette.h"
#include "editor/sp_editor.h"
#include "editor/sp_text_actions.h"

namespace tarn {

using text::TextRange;

double SPViewGeometry::viewWidth() const { return spSaneLength(host().viewSize().width); }

double SPViewGeometry::viewHeight() const { return spSaneLength(host().viewSize().height); }

std::pair<double, double> SPViewGeometry::effectiveSideInsets() const {
    double l = std::max(0.0, props().insetLeft);
    double r = std::max(0.0, props().insetRight);
    const double w = viewWidth();
    if (l + r > w / 2) {
        const double k = (w / 2) / (l + r);
        l *= k;
        r *= k;
    }
    return {l, r};
}

// A width change of more than half a point alters the text width and the fit scale, so it takes
// the full reconfigure; a change of height alone needs just the frames and insets. lastWidth_ also
// tells beginSideAnimation whether the current width has been laid out.
void SPViewGeometry::layoutSubviews() {
    const double w = viewWidth();
    if (std::fabs(w - lastWidth_) > 0.5) {
        lastWidth_ = w;
        cancelSideAnimation();
        reconfigure();
    } else {
        layoutEditor();
    }
}

// Only screen mode takes its font size from the host's preferred body size; in pages mode the text
// follows the page scale, so nothing has to change there.
void SPViewGeometry::preferredTextSizeDidChange() {
    if (viewMode_ == SPViewMode::screen) reflowKeepingPosition();
}

// The first value is capped at 1, so fitting shrinks a page but does not enlarge it; the second is
// the uncapped ratio. For a page 760 wide without insets, a view of 400 gives 380 / 760 = 0.5 for
// both, and a view of 1540 gives 1 and 2.
std::pair<double, double> SPViewGeometry::fitScale() const {
    const auto [l, r] = effectiveSideInsets();
    const double available = std::max(120.0, viewWidth() - l - r - 20);
    const double ratio = available / spPageWidthPoints(format_);
    return {std::min(1.0, ratio), ratio};
}

// Brings the styler in line with the mode, zoom and width, then rebuilds the layout. The costly
// restyle is skipped when the metrics match within a tolerance. Before the view has a width it
// does nothing, so a later call has to do the setup.
void SPViewGeometry::reconfigure() {
    const double w = viewWidth();
    if (w <= 0) return;
    const auto [l, r] = effectiveSideInsets();
    const bool empty = textView().storage().length() == 0;
    if (viewMode_ == SPViewMode::screen) {
        const double textWidth = std::max(120.0, w - l - r - 40);
        const double textSize = host().preferredBodyFontSize();
        const bool dark = !props().isLight();
        // An empty document does not count as unchanged: restyleAll then still runs and syncs the
        // typing attributes, which are all that carries the style while there is no text.
        const bool same = styler().mode == SPViewMode::screen &&
                          std::fabs(styler().screenTextWidth - textWidth) <= 0.5 &&
                          std::fabs(styler().screenFontSize - textSize) <= 0.01 && styler().darkInk == dark && !empty;
        if (!same) {
            styler().mode = SPViewMode::screen;
            styler().screenTextWidth = textWidth;
            styler().screenFontSize = textSize;
            styler().darkInk = dark;
            restyleAll();
        }
    } else {
        // The user's zoom multiplies the fit, so zoom 1 means the page fitted to the view, not its
        // paper size: a fit of 0.5 at zoom 1.5 gives a scale of 0.75.
        const double scale = fitScale().first * zoom_;
        const bool same = styler().mode == SPViewMode::pages && !styler().darkInk &&
                          std::fabs(styler().scale - scale) <= 0.0001 && !empty;
        if (!same) {
            styler().mode = SPViewMode::pages;
            styler().darkInk = false;
            styler().scale = scale;
            restyleAll();
        }
    }
    // The order matters. The container width and the bands decide where lines fall, the full
    // layout then makes the used height cover the whole text, and updatePageViews counts pages
    // from that height.
    layoutEditor();
    updatePageBands();
    ensureFullLayout();
    updatePageViews();
}

// In pages mode the content grows past the view when the page does not fit. With no insets and a
// view of 400, a 600-wide page gives content 620 and margin 10, while a 300-wide page gives
// content 400 and margin 50, which centres it. The 40 taken off in screen mode is its margin of 20
// on both sides.
SPViewGeometry::EditorWidths SPViewGeometry::editorWidths() const {
    const double w = viewWidth();
    const auto [l, r] = effectiveSideInsets();
    EditorWidths out;
    if (viewMode_ == SPViewMode::screen) {
        out.content = w;
        out.container = std::max(120.0, w - l - r - 40);
        out.margin = 20;
    } else {
        const double pageWidth = spPageWidthPoints(format_) * styler().scale;
        out.container = pageWidth;
        out.content = std::max(w, pageWidth + l + r + 20);
        out.margin = out.content > w + 0.5 ? 10 : std::max(10.0, (std::max(120.0, w - l - r) - pageWidth) / 2);
    }
    return out;
}

// The height is left unbounded, so the text's length is not limited by its container; only the
// width shapes the lines.
void SPViewGeometry::applyContainerWidth() {
    const double containerWidth = editorWidths().container;
    if (std::fabs(host().containerSize().width - containerWidth) > 0.01)
        host().setContainerSize({containerWidth, std::numeric_limits<double>::max()});
}

// Sets frames, container and insets from the current mode and the styler's metrics without
// restyling. Host values are compared first and written only when they differ, so repeated layout
// passes with the same input leave these settings alone.
void SPViewGeometry::layoutEditor() {
    const double w = viewWidth();
    const double h = viewHeight();
    const auto [l, r] = effectiveSideInsets();
    const auto [contentWidth, containerWidth, margin] = editorWidths();
    (void)w;

    const SPRect frame{0, 0, contentWidth, h};
    if (host().textViewFrame() != frame) host().setTextViewFrame(frame);
    if (host().horizontalContentSize() != SPSize{contentWidth, h}) host().setHorizontalContentSize({contentWidth, h});

    applyContainerWidth();

    // Screen mode leaves three lines free under the text: font size 16 gives a line of 20 and a
    // bottom inset of 60. If the styler still holds the pages mode, its scale stands in for the
    // font size. Pages mode reuses the padding last computed, which updateBottomPadding corrects
    // at the end.
    SPInsets insets;
    if (viewMode_ == SPViewMode::screen) {
        const double line =
            styler().mode == SPViewMode::screen ? std::round(styler().screenFontSize * 1.25) : styler().scale * 16;
        insets = {16, l + margin, 3 * line, 0};
    } else {
        insets = {styler().scale * kSPPointsPerInch + kSPOuterTop, l + margin, pagesBottomPad_, 0};
    }
    if (host().containerInsets() != insets) host().setContainerInsets(insets);

    const SPInsets content = host().contentInset();
    // Both the value last applied and the host's actual inset are checked, so an inset changed on
    // the host's side is put right too.
    if (!(insetTopApplied_ == props().insetTop && content.top == props().insetTop)) {
        insetTopApplied_ = props().insetTop;
        const SPPoint offset = host().contentOffset();
        // Judged against the old inset, with one point of tolerance. Going from inset 0 to 44 at
        // offset 0, the view counts as at its top and moves to -44; left at 0, the first 44 points
        // would sit under the inset. A scrolled view keeps its offset.
        const bool atTop = offset.y <= 1 - content.top;
        SPInsets next = content;
        next.top = props().insetTop;
        host().setContentInset(next);
        if (atTop) host().setContentOffset({offset.x, -props().insetTop}, false);
    }

    updateScrollIndicators();
    updateBottomPadding();
}

void SPViewGeometry::updateScrollIndicators() {
    const auto [l, r] = effectiveSideInsets();
    // The text view can be wider than the viewport, which would put the vertical indicator off
    // screen. This is the width hidden to the right: a frame of 620 in a view of 400 hides 220 at
    // horizontal offset 0 and 120 at offset 100. It therefore depends on the horizontal scroll.
    const double hidden = std::max(0.0, host().textViewFrame().width - host().horizontalOffset() - viewWidth());
    const SPInsets vertical{props().insetTop, 0, props().insetBottom, hidden + r};
    if (host().verticalIndicatorInsets() != vertical) host().setVerticalIndicatorInsets(vertical);
    const SPInsets horizontal{0, l, props().insetBottom, r};
    if (host().horizontalIndicatorInsets() != horizontal) host().setHorizontalIndicatorInsets(horizontal);
}

void SPViewGeometry::updateBottomPadding() {
    SPInsets content = host().contentInset();
    if (std::fabs(content.bottom - props().insetBottom) > 0.5) {
        content.bottom = props().insetBottom;
        host().setContentInset(content);
    }
    if (viewMode_ != SPViewMode::pages) return;
    // The text may end well above the foot of the last page, so padding extends the scrollable
    // height to the end of the paper. With 2 pages at a pitch of 820 the pages take 1672; a top
    // inset of 100 and 1000 of used text leave a padding of 572. It does not fall below 16.
    const double pagesHeight = static_cast<double>(std::max<std::size_t>(1, pageViews_.size())) *
                                   (spPageHeightPoints(format_) * styler().scale + kSPPageGap) +
                               16 + 16;
    const double used = host().usedHeight().value_or(0);
    const double padding = std::max(16.0, pagesHeight - host().containerInsets().top - used);
    if (std::fabs(padding - pagesBottomPad_) > 0.5) {
        pagesBottomPad_ = padding;
        SPInsets insets = host().containerInsets();
        insets.bottom = padding;
        host().setContainerInsets(insets);
    }
}

// Restyles the whole text for the styler's current metrics, so those must be set before the call.
// The selection is saved first and put back once the transaction has closed.
void SPViewGeometry::restyleAll() {
    const TextRange selection = textView().selectedRange();
    text::TextStorage& storage = textView().storage();
    {
        // The restyle writes back the tags it reads: what the read-back
        // read before it stays true, and the next key reads only its paragraph.
        const SPDocumentSync::RestyleScope restyle(document());
        // Declared after the restyle scope and therefore destroyed before it: the transaction ends
        // while the scope is still in force. Swapping the two declarations would break that.
        text::TextStorage::Transaction t(storage);
        // A few hundred paragraphs at a time: the runs read before they are
        // restyled would otherwise be listed for the whole script at once.
        constexpr std::size_t kParagraphsAtOnce = 256;
        const std::vector<TextRange> paragraphs = spParagraphRanges(storage);
        for (std::size_t k = 0; k < paragraphs.size(); k += kParagraphsAtOnce) {
            // Each chunk ends where the next begins, the first starts at 0 and the last runs to
            // the end of the storage, so no text falls between chunks. With 600 paragraphs the
            // chunks start at paragraphs 0, 256 and 512.
            const std::int64_t from = k == 0 ? 0 : paragraphs[k].location;
            const std::int64_t to = k + kParagraphsAtOnce < paragraphs.size()
                                        ? paragraphs[k + kParagraphsAtOnce].location
                                        : storage.length();
            spRestyle(storage, {from, to - from}, styler());
        }
        styler().refreshTextParagraphStyles(storage, {0, storage.length()});
    }
    textView().setSelectedRange(selection);
    document().syncTypingAttributes();
}

// Largest vertical offset. Content of 2000 with a bottom inset of 34 in a view of 800 gives 1234.
// Content shorter than the view yields -inset.top, which keeps the upper bound from falling below
// the lower one that callers pass to std::clamp.
double SPViewGeometry::scrollClampMax() const {
    const SPInsets inset = host().contentInset();
    return std::max(-inset.top, host().contentSize().height + inset.bottom - viewHeight());
}

// Remembers the character near the visible top and its line's distance from the scroll offset,
// then restores that distance after the reflow. A line at 500 with offset 480 is 20 away; if it
// moves to 700, the new offset is 680, within the scroll limits.
void SPViewGeometry::reflowKeepingPosition() {
    const SPInsets container = host().containerInsets();
    const SPPoint offset = host().contentOffset();
    const SPInsets inset = host().contentInset();
    std::optional<std::pair<std::int64_t, double>> anchor;
    if (auto at = host().closestPosition({container.left + 2, offset.y + inset.top + 8}))
        if (auto top = host().lineTop(*at)) anchor = std::make_pair(*at, *top - offset.y);

    const TextRange selection = textView().selectedRange();
    // Taken before the reflow, since reconfigure can change both offset and inset. A view at its
    // top goes back to the top rather than to the anchored line.
    const bool atTop = offset.y <= 1 - inset.top;
    host().setHorizontalOffset(0);
    reconfigure();
    textView().setSelectedRange(selection);

    const double top = host().contentInset().top;
    const double x = host().contentOffset().x;
    std::optional<double> y;
    if (!atTop && anchor) y = host().lineTop(anchor->first);
    if (atTop)
        host().setContentOffset({x, -top}, false);
    else if (y)
        host().setContentOffset({x, std::clamp(*y - anchor->second, -top, scrollClampMax())}, false);
    else
        host().setContentOffset({x, std::max(host().contentOffset().y, -top)}, false);
    patches().reportVisibleElement(true);
}

// Takes over a new pagination. A layout that cannot be decoded leaves the current pages, bands and
// styles as they are.
void SPViewGeometry::applyLayoutJson(const std::string& json) {
    auto layout = spDecodeLayout(json);
    if (!layout) {
        if (!json.empty()) log().error("Nelze přečíst layoutJson, stránky zůstávají: ", layout.error().describe());
        return;
    }
    std::unordered_set<std::string> topIds;
    for (const SPPageInfo& p : layout->pages)
        if (p.topId) topIds.insert(*p.topId);
    pages_ = std::move(layout->pages);
    // updatePageViews compares this counter instead of the page contents, so every replacement of
    // pages_ must raise it, or existing page views would keep their old numbers and decorations.
    ++pagesVersion_;
    if (topIds != styler().pageTopIds) {
        // Collects the paragraphs that gained or lost a page top, and only those are restyled.
        // From {a, b} to {b, c} these are a and c; b keeps its style.
        std::unordered_set<std::string> changed;
        for (const std::string& id : topIds)
            if (!styler().pageTopIds.count(id)) changed.insert(id);
        for (const std::string& id : styler().pageTopIds)
            if (!topIds.count(id)) changed.insert(id);
        // Must come before the restyle, which works from the styler: with the old set still in
        // place, the changed paragraphs would get their old style again.
        styler().pageTopIds = std::move(topIds);
        restyleParagraphs(changed);
    }
    updatePageBands();
    updatePageViews();
}

void SPViewGeometry::restyleParagraphs(const std::unordered_set<std::string>& ids) {
    text::TextStorage& storage = textView().storage();
    if (ids.empty() || storage.length() == 0) return;
    std::vector<TextRange> found;
    for (const TextRange& para : spParagraphRanges(storage)) {
        if (para.length <= 0) continue;
        const auto meta = SPParaMeta::fromAttributes(storage.attributes(para.location));
        if (meta && ids.count(meta->id)) found.push_back(para);
    }
    restyleRanges(found);
    host().refreshEmptyLastParagraph();
}

// Elements and paragraphs are paired by index, so both lists must describe the current text in the
// same order. If their lengths differ, the surplus is ignored.
void SPViewGeometry::restyleParagraphs(const std::unordered_set<std::string>& ids, std::span<const SPElement> elements,
                                       std::span<const text::TextRange> paragraphs) {
    if (ids.empty()) return;
    std::vector<TextRange> found;
    for (std::size_t k = 0; k < elements.size() && k < paragraphs.size(); ++k)
        if (paragraphs[k].length > 0 && ids.count(elements[k].id)) found.push_back(paragraphs[k]);
    restyleRanges(found);
    host().refreshEmptyLastParagraph();
}

void SPViewGeometry::restyleRanges(std::span<const TextRange> paragraphs) {
    text::TextStorage& storage = textView().storage();
    if (paragraphs.empty()) return;
    // Scattered paragraphs in one transaction report one span over all of
    // them; the read-back need not read any of them again.
    const SPDocumentSync::RestyleScope restyle(document());
    text::TextStorage::Transaction t(storage);
    for (const TextRange& para : paragraphs) {
        spRestyle(storage, para, styler());
        styler().refreshTextParagraphStyles(storage, para);
    }
}

// Outside pages mode the list stays empty, so switching to screen mode clears the bands the host
// still has. Unchanged bands are not sent again.
void SPViewGeometry::updatePageBands() {
    std::vector<SPRect> rects;
    if (viewMode_ == SPViewMode::pages) rects = spPageBandRects(pages_, format_, styler().scale);
    if (rects == appliedBands_) return;
    appliedBands_ = std::move(rects);
    host().setExclusionRects(appliedBands_);
}

void SPViewGeometry::ensureFullLayout() {
    if (!host().hasTextLayout() || textView().storage().length() < 1) return;
    host().ensureLayout({0, textView().storage().length()});
}

void SPViewGeometry::updatePageViews() {
    const double scale = styler().scale;
    const double pageHeight = spPageHeightPoints(format_) * scale;
    const double pitch = pageHeight + kSPPageGap;
    const auto used = host().usedHeight();
    // The extra point gives a text that ends exactly on a page boundary one more page: at a pitch
    // of 820, a used height of 1640 needs 3 pages and one of 1000 needs 2.
    const double needed = std::ceil(((used ? *used : 0) + 1) / pitch);
    std::size_t count = 0;
    // The text may already be longer than the last pagination says, so the larger count wins and
    // new text still has paper under it. Pages mode shows at least one page; screen mode has a
    // count of 0, which removes all page views.
    if (viewMode_ == SPViewMode::pages) {
        const auto n = static_cast<std::size_t>(std::max(1.0, needed));
        count = pages_.empty() ? n : std::max(pages_.size(), n);
    }
    const SPRect hostFrame{0, 0, host().textViewFrame().width, static_cast<double>(count) * pitch + 16};
    const double pageWidth = spPageWidthPoints(format_) * scale;
    const double left = host().containerInsets().left;
    // An edit that leaves the page count, the pagination and the metrics as
    // they were changes no page view: the host keeps the ones it has. Pages
    // added at the end are the only ones configured when the rest hold.
    const PageViewsKey key{pagesVersion_, format_, scale, left, pageWidth, pitch, hostFrame.width};
    const bool sameSetup = viewsKey_ && *viewsKey_ == key;
    if (sameSetup && count == pageViews_.size()) {
        // The text's height can change while the page count stays the same, so the padding is
        // recomputed even here.
        updateBottomPadding();
        return;
    }
    // With the same setup, pages up to this index keep their configuration; any difference in the
    // key sets it to 0 and configures all of them again. Pages past the pagination are numbered by
    // position and carry no decorations.
    const std::size_t keep = sameSetup ? std::min(count, pageViews_.size()) : 0;
    viewsKey_ = key;
    pageViews_.resize(count);
    static const std::vector<SPPageDeco> kNone;
    for (std::size_t i = keep; i < count; ++i) {
        SPPageView& page = pageViews_[i];
        page.frame = SPRect{left, static_cast<double>(i) * pitch + kSPOuterTop, pageWidth, pageHeight};
        if (i < pages_.size())
            page.configure(pages_[i].n, pages_[i].deco ? *pages_[i].deco : kNone, format_, scale);
        else
            page.configure(static_cast<std::int64_t>(i) + 1, kNone, format_, scale);
    }
    host().setPages(hostFrame, pageViews_);
    updateBottomPadding();
}

// Records the state before the insets change; runSideAnimation compares it with the layout after
// the change. It declines before the document has loaded, without a width, when the width has not
// been laid out yet, or when the host takes no snapshot.
std::optional<SPViewGeometry::SPSideStart> SPViewGeometry::beginSideAnimation() {
    const double w = viewWidth();
    if (!document().hasLoaded() || w <= 0 || std::fabs(w - lastWidth_) > 0.5) return std::nullopt;
    if (!host().captureSideSnapshot()) return std::nullopt;
    SPSideStart start;
    if (viewMode_ == SPViewMode::pages) start.page = anchorPage();
    start.textLeft = toViewCoordinates({host().containerInsets().left, 0, 0, 0}).x;
    return start;
}

// Finds the page at or nearest to the middle of the area between the top and bottom insets. With
// the middle at 400 and pages at 0 to 380 and 405 to 785, the distances are 20 and 5, so the
// second is kept. There is no result without page views.
std::optional<std::pair<std::size_t, SPRect>> SPViewGeometry::anchorPage() const {
    const double m = (viewHeight() + props().insetTop - props().insetBottom) / 2;
    std::optional<std::pair<std::size_t, SPRect>> kept;
    double keptDistance = 0;
    for (std::size_t i = 0; i < pageViews_.size(); ++i) {
        const SPRect f = toViewCoordinates(pageViews_[i].frame);
        const double distance = f.minY() > m ? f.minY() - m : f.maxY() < m ? m - f.maxY() : 0;
        if (!kept || distance < keptDistance) {
            kept = std::make_pair(i, f);
            keptDistance = distance;
        }
        // Pages run from top to bottom, so once one contains the middle or starts below it, no
        // later page can be nearer.
        if (distance == 0 || f.minY() > m) break;
    }
    return kept;
}

void SPViewGeometry::runSideAnimation(const SPSideStart& start) {
    SPSideTransition t;
    if (start.page && start.page->first < pageViews_.size() && start.page->second.width > 0) {
        const SPRect old = start.page->second;
        const SPRect now = toViewCoordinates(pageViews_[start.page->first].frame);
        if (now.width <= 0) {
            host().cancelSideTransition();
            return;
        }
        // The new layout starts scaled and shifted so that its page covers the old one, measured
        // from the view's centre. In a view 400 wide, an old page at x 50, width 300, and a new
        // one at x 100, width 200, give k = 1.5 and a shift of 0: 200 + 1.5 * (100 - 200) = 50.
        // The snapshot ends at the inverse, on the new page.
        const double k = old.width / now.width;
        const SPPoint c{viewWidth() / 2, viewHeight() / 2};
        t.scrollStart = SPTransform{k, old.x - c.x - k * (now.x - c.x), old.y - c.y - k * (now.y - c.y)};
        t.snapshotEnd = t.scrollStart.inverted();
        t.snapshotBelow = true;
    } else {
        // Without a page to follow, both layers slide by the change of the text's left edge while
        // fading: from 20 to 60, the new layout starts 40 to the left and the snapshot ends 40 to
        // the right.
        const double d = toViewCoordinates({host().containerInsets().left, 0, 0, 0}).x - start.textLeft;
        t.scrollStart = SPTransform{1, -d, 0};
        t.snapshotEnd = SPTransform{1, d, 0};
        t.fade = true;
    }
    if (t.scrollStart.isIdentity() && !t.fade) {
        host().cancelSideTransition();
        return;
    }
    host().runSideTransition(t);
}

void SPViewGeometry::cancelSideAnimation() { host().cancelSideTransition(); }

// Relayouts at the current zoom_, which callers must set first, and keeps the anchored point in
// place. The anchor is in view coordinates. Without one, the text near the top edge is held.
void SPViewGeometry::zoomRelayout(std::optional<SPPoint> anchor) {
    const SPPoint a = anchor ? *anchor : SPPoint{viewWidth() / 2, host().contentInset().top + 8};
    // Without an anchor of its own, a view at its top stays at the top of
    // page 1: on the first load nothing is laid out yet to anchor on.
    const bool atTop = !anchor && host().contentOffset().y <= 1 - host().contentInset().top;
    const double oldScale = styler().scale;
    const SPPoint content{host().horizontalOffset() + a.x, host().contentOffset().y + a.y};
    const auto position = host().closestPosition(content);
    const std::optional<double> y0 = position ? host().lineTop(*position) : std::nullopt;
    const double oldLeft = host().containerInsets().left;
    reconfigure();
    if (oldScale <= 0) return;
    const double ratio = styler().scale / oldScale;
    std::optional<double> y1;
    // Measuring from the anchored line avoids the drift of scaling the whole offset, because
    // insets and gaps need not grow with the text. A point at 510 on a line at 500, with ratio 2
    // and the line now at 1000, lands at 1020. Without a line, the offset itself is scaled.
    if (position && y0) y1 = host().lineTop(*position);
    const double target = y1 ? (content.y - *y0) * ratio + *y1 : content.y * ratio;
    const double top = host().contentInset().top;
    const double y = atTop ? -top : std::clamp(target - a.y, -top, scrollClampMax());
    host().setContentOffset({host().contentOffset().x, y}, false);
    const double maxX = std::max(0.0, host().horizontalContentSize().width - viewWidth());
    // A page wider than the view opens at its left edge, like the top of page 1.
    const double x = atTop ? 0.0 : (content.x - oldLeft) * ratio + host().containerInsets().left - a.x;
    // Horizontally the distance from the page's left edge is scaled: 100 into the page becomes 200
    // at ratio 2. The clamp keeps the result within the content, and gives 0 when the content is
    // no wider than the view.
    host().setHorizontalOffset(std::clamp(x, 0.0, maxX));
    patches().reportVisibleElementSoon();
}

void SPViewGeometry::pinchBegan(SPPoint location) {
    if (viewMode_ != SPViewMode::pages) return;
    // Gesture scales are relative to the start of the pinch, so the zoom at that moment is the
    // base for every later step.
    pinchBase_ = zoom_;
    pinchAnchor_ = location;
}

// While the fingers move, the text view is only transformed; zoom_ and the layout wait for
// pinchEnded. The preview obeys the same limits as the final zoom: from base 1, a scale of 4 shows
// 3.
void SPViewGeometry::pinchChanged(double scale, SPPoint locationInScroller) {
    if (viewMode_ != SPViewMode::pages) return;
    const double target = std::clamp(scale * pinchBase_, 0.5, 3.0);
    const double k = target / zoom_;
    const SPRect frame = host().textViewFrame();
    // Taken from the frame's centre, about which the transform scales. The shift holds the point
    // under the fingers: for p.x = 100 and k = 1.5 it is -50, and 150 - 50 is 100 again.
    const SPPoint p{locationInScroller.x - (frame.x + frame.width / 2),
                    locationInScroller.y - (frame.y + frame.height / 2)};
    host().setTextViewTransform(SPTransform{k, (1 - k) * p.x, (1 - k) * p.y});
}

void SPViewGeometry::pinchEnded(double scale, std::optional<SPPoint> location) {
    if (viewMode_ != SPViewMode::pages) return;
    // The preview transform has to go before the relayout, or the new scale would be shown on top
    // of it. It is also cleared when the zoom turns out unchanged.
    host().setTextViewTransform(SPTransform{});
    const double z = std::clamp(scale * pinchBase_, 0.5, 3.0);
    // A change of at most 0.01 causes no relayout and no event. Otherwise the zoom is rounded to
    // two decimals, such as 1.234 to 1.23, and the event reports that rounded value.
    if (std::fabs(z - zoom_) <= 0.01) return;
    zoom_ = std::round(z * 100) / 100;
    zoomRelayout(location ? location : pinchAnchor_);
    view().dispatch("onEditorZoom", Json{{"zoom", zoom_}});
}

void SPViewGeometry::scrollToElement(const std::string& elementId, std::optional<std::int64_t> offset,
                                     std::optional<bool> select) {
    const auto start = document().offsetOfElement(elementId);
    if (!start) return;
    const SPCaretParagraph p = document().paragraphAt(*start);
    // A missing offset or one below 1 means the element's start, and one past its end stops at the
    // end: offset 40 in a paragraph of 12 gives 12.
    const std::int64_t within = offset && *offset >= 1 ? *offset : 0;
    const std::int64_t target = p.start + std::min(p.contentLength, within);
    // The caret's position depends on the text above it, so everything up to the target is laid
    // out before its rectangle is asked for.
    if (host().hasTextLayout()) host().ensureLayout({0, target});
    if (select == true) textView().select({target, 0});
    const auto caret = host().caretRect(target);
    if (!caret) return;
    const double top = host().contentInset().top;
    // Places the caret three line units and 16 points below the top inset, leaving some preceding
    // text in view. Near the start of the script the view's top is the limit.
    const double y = std::max(caret->y - top - 3 * styler().lineUnit() - 16, -top);
    host().setContentOffset({host().contentOffset().x, y}, true);
}

// Converts from text view to view coordinates by adding the frame's origin and taking off both
// scroll offsets: y 1000 at offset 900 becomes 100. Sizes stay as they are, so a running pinch
// transform is not reflected.
SPRect SPViewGeometry::toViewCoordinates(const SPRect& r) const {
    const SPRect frame = host().textViewFrame();
    return SPRect{r.x + frame.x - host().horizontalOffset(), r.y + frame.y - host().contentOffset().y, r.width,
                  r.height};
}

void SPViewGeometry::scrollSelectionToVisible() {
    const auto caret = host().caretRect(textView().selectedRange().end());
    if (!caret) return;
    const SPInsets inset = host().contentInset();
    const SPPoint offset = host().contentOffset();
    // The keyboard, or the type bar standing in for it, and the suggestion
    // pill over it cover the view's bottom: where they cover more than the
    // bottom inset, the caret's line stays above them.
    SPSuggestPillHost& pill = smart().smartPill();
    const double keyboardTop = std::min(pill.keyboard().overlap(host().viewSize()), pill.top(host().viewSize()));
    const double bottom = std::max(inset.bottom, viewHeight() - keyboardTop);
    const double visibleTop = offset.y + inset.top;
    const double visibleBottom = offset.y + viewHeight() - bottom;
    // Scrolls no further than needed. With 0 to 500 visible, a caret at 520 to 540 moves the view
    // by min(520, 40) = 40. For a caret taller than the visible area, at 100 to 700, min(100, 200)
    // = 100 brings its top to the edge instead.
    double y;
    if (caret->minY() < visibleTop)
        y = offset.y - (visibleTop - caret->minY());
    else if (caret->maxY() <= visibleBottom)
        return;
    else
        y = offset.y + std::min(caret->minY() - visibleTop, caret->maxY() - visibleBottom);
    // Uses the covered height rather than scrollClampMax, whose limit knows only the bottom inset:
    // otherwise the last lines could not rise above the keyboard.
    y = std::clamp(y, -inset.top, std::max(-inset.top, host().contentSize().height + bottom - viewHeight()));
    if (std::fabs(y - offset.y) >= 0.5) host().setContentOffset({offset.x, y}, true);
}

} // namespace tarn

// Pages in page view: the layout from the JavaScript layer, the bands the
// text skips between pages, and the paper page views behind the text.
#include <cmath>

#include "document/sp_build.h"
#include "editor/tarn_screenplay_view.h"

namespace tarn {

using text::TextRange;

// Unreadable JSON keeps the current pages. The bands are updated before the page views, because
// the bands push text down and the views are counted from the height the text uses.
void TarnScreenplayView::applyLayoutJson(const std::string& json) {
    auto layout = spDecodeLayout(json);
    if (!layout) {
        if (!json.empty()) log().error("Nelze přečíst layoutJson, stránky zůstávají: ", layout.error().describe());
        return;
    }
    std::unordered_set<std::string> topIds;
    for (const SPPageInfo& p : layout->pages)
        if (p.topId) topIds.insert(*p.topId);
    pages_ = std::move(layout->pages);
    if (topIds != styler_.pageTopIds) {
        // Only ids that entered or left the set need new styling: going from {a, b} to {b, c}
        // restyles a and c.
        std::unordered_set<std::string> changed;
        for (const std::string& id : topIds)
            if (!styler_.pageTopIds.count(id)) changed.insert(id);
        for (const std::string& id : styler_.pageTopIds)
            if (!topIds.count(id)) changed.insert(id);
        // The styler has to hold the new set before the restyle, which reads it from there.
        styler_.pageTopIds = std::move(topIds);
        restyleParagraphs(changed);
    }
    updatePageBands();
    updatePageViews();
}

void TarnScreenplayView::restyleParagraphs(const std::unordered_set<std::string>& ids) {
    text::TextStorage& storage = textView_.storage();
    if (ids.empty() || storage.length() == 0) return;
    text::TextStorage::Transaction t(storage);
    for (const TextRange& para : spParagraphRanges(storage.string())) {
        // An empty last paragraph has no characters to restyle, and reading attributes at its
        // location would go past the text.
        if (para.length <= 0) continue;
        const auto meta = SPParaMeta::fromAttributes(storage.attributes(para.location));
        if (!meta || !ids.count(meta->id)) continue;
        spRestyle(storage, para, styler_);
        styler_.refreshTextParagraphStyles(storage, para);
    }
}

// Outside page view the list is empty, which removes the bands. Unchanged rectangles are not
// handed over again, sparing the host needless work.
void TarnScreenplayView::updatePageBands() {
    std::vector<SPRect> rects;
    if (viewMode_ == SPViewMode::pages) rects = spPageBandRects(pages_, format_, styler_.scale);
    if (rects == appliedBands_) return;
    appliedBands_ = std::move(rects);
    host_->setExclusionRects(appliedBands_);
}

void TarnScreenplayView::ensureFullLayout() {
    if (!host_->hasTextLayout() || textView_.storage().length() < 1) return;
    host_->ensureLayout({0, textView_.storage().length()});
}

void TarnScreenplayView::updatePageViews() {
    const double scale = styler_.scale;
    const double pageHeight = spPageHeightPoints(format_) * scale;
    const double pitch = pageHeight + kSPPageGap;
    const auto used = host_->usedHeight();
    // The extra point opens a new page once the text exactly fills the last one: with a pitch of
    // 1000, a height of 2000 gives ceil(2.001) = 3.
    const double needed = std::ceil(((used ? *used : 0) + 1) / pitch);
    std::size_t count = 0;
    if (viewMode_ == SPViewMode::pages) {
        const auto n = static_cast<std::size_t>(std::max(1.0, needed));
        // The text can outgrow a layout that has not caught up yet, so the larger count wins: 2
        // laid-out pages with text needing 3 shows 3, and 5 with the same text shows 5.
        count = pages_.empty() ? n : std::max(pages_.size(), n);
    }
    const SPRect hostFrame{0, 0, host_->textViewFrame().width, static_cast<double>(count) * pitch + 16};
    pageViews_.resize(count);
    const double pageWidth = spPageWidthPoints(format_) * scale;
    const double left = host_->containerInsets().left;
    static const std::vector<SPPageDeco> kNone;
    for (std::size_t i = 0; i < count; ++i) {
        SPPageView& page = pageViews_[i];
        page.frame = SPRect{left, static_cast<double>(i) * pitch + kSPOuterTop, pageWidth, pageHeight};
        // Pages beyond the received layout are numbered by position and have no decorations until
        // a new layout covers them.
        if (i < pages_.size()) page.configure(pages_[i].n, pages_[i].deco ? *pages_[i].deco : kNone, format_, scale);
        else page.configure(static_cast<std::int64_t>(i) + 1, kNone, format_, scale);
    }
    host_->setPages(hostFrame, pageViews_);
    updateBottomPadding();
}

} // namespace tarn

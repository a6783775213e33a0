/*
 * Computes line positions by plain arithmetic and plays the part of a toolkit for scrolling, focus
 * and layout passes. Edits of the storage, a new container size and new exclusion rectangles only
 * mark the layout dirty; the next query calls layout, which rebuilds every line from the storage.
 * The lines are kept without the container insets, which the position queries add or take off.
 * Changes of scroll offset, size or focus are passed straight to the client from attach, so it
 * runs inside the call that made them.
 */
#include "editor/sp_fixed_layout_host.h"

#include <algorithm>
#include <cmath>

#include "text/standard_attributes.h"

namespace tarn {

using text::TextRange;

// The observer captures this, so it has to go before the host does. The storage must therefore
// still exist at this point.
SPFixedLayoutHost::~SPFixedLayoutHost() {
    if (storage_) storage_->removeObserver(observer_);
}

void SPFixedLayoutHost::attach(text::TextStorage& storage, SPLayoutHostClient& client) {
    storage_ = &storage;
    client_ = &client;
    observer_ =
        storage.addObserver([this](const text::TextStorage&, const text::TextStorage::EditInfo&) { dirty_ = true; });
}

// The size is stored before the client is called, because the client may ask for it while laying
// out.
void SPFixedLayoutHost::setViewSize(SPSize size) {
    viewSize_ = size;
    if (client_) client_->layoutSubviews();
}

void SPFixedLayoutHost::setPreferredBodyFontSize(double size) {
    bodySize_ = size;
    if (client_) client_->preferredTextSizeDidChange();
}

// A scroll to the present offset reports nothing. Otherwise the client hears of the movement first
// and then of the end of the drag, and the offset is not limited to the content's height.
void SPFixedLayoutHost::userScroll(double y) {
    if (offset_.y == y) return;
    offset_.y = y;
    if (client_) {
        client_->didScroll(SPScrollView::text);
        client_->didEndDragging(SPScrollView::text, false);
    }
}

// The new size is remembered before the client is told, so a layout pass started from within the
// callback does not report the same size again.
void SPFixedLayoutHost::runLayoutPass() {
    const SPSize size = contentSize();
    if (size != reportedContentSize_) {
        reportedContentSize_ = size;
        if (client_) client_->contentSizeDidChange();
    }
}

// The width is the frame's, not the container's. The height needs a current layout, which
// usedHeight provides: insets of 20 and 20 around 64 of text give 104.
SPSize SPFixedLayoutHost::contentSize() const {
    return SPSize{frame_.width, containerInsets_.top + usedHeight().value_or(0) + containerInsets_.bottom};
}

// An animated scroll is over at once: the client gets didScroll and then the end of the animation
// before this returns. Setting the same offset does neither and is not counted.
void SPFixedLayoutHost::setContentOffset(SPPoint offset, bool animated) {
    if (offset == offset_) return;
    offset_ = offset;
    if (!client_) return;
    client_->didScroll(SPScrollView::text);
    if (animated) {
        ++animatedScrolls;
        client_->didEndScrollingAnimation(SPScrollView::text);
    }
}

void SPFixedLayoutHost::setHorizontalOffset(double x) {
    if (x == hOffset_) return;
    hOffset_ = x;
    if (client_) client_->didScroll(SPScrollView::horizontal);
}

void SPFixedLayoutHost::setContainerSize(const SPSize& s) {
    containerSize_ = s;
    dirty_ = true;
}

void SPFixedLayoutHost::setExclusionRects(const std::vector<SPRect>& rects) {
    exclusions = rects;
    ++exclusionUpdates;
    dirty_ = true;
}

const std::vector<SPFixedLayoutHost::Line>& SPFixedLayoutHost::lines() const {
    layout();
    return lines_;
}

// Const because the queries call it; it changes only the mutable cache. It rebuilds everything
// from the first paragraph and never just a part.
void SPFixedLayoutHost::layout() const {
    if (!dirty_) return;
    dirty_ = false;
    lines_.clear();
    if (!storage_) return;
    const std::u16string& s = storage_->string();
    const auto length = static_cast<std::int64_t>(s.size());
    // A container without a width counts as practically endless, so nothing wraps.
    const double width = containerSize_.width > 0 ? containerSize_.width : 1e9;

    std::vector<SPRect> bands = exclusions;
    std::sort(bands.begin(), bands.end(), [](const SPRect& a, const SPRect& b) { return a.y < b.y; });
    std::size_t firstBand = 0;
    auto place = [&](double y, double h) {
        while (firstBand < bands.size() && bands[firstBand].maxY() <= y) ++firstBand;
        for (std::size_t i = firstBand; i < bands.size() && bands[i].minY() < y + h; ++i)
            if (y < bands[i].maxY() && y + h > bands[i].minY()) y = bands[i].maxY();
        return y;
    };

    // These values serve an empty text. They live outside the loop, so an empty paragraph at the
    // very end keeps the metrics of the one before it.
    double lineHeight = 16, advance = 7.2, left = 0, right = width;
    double cursor = 0;
    std::int64_t start = 0;
    bool first = true;
    while (true) {
        const auto lf = s.find(u'\n', static_cast<std::size_t>(start));
        const std::int64_t end = lf == std::u16string::npos ? length : static_cast<std::int64_t>(lf);
        double before = 0;
        // The attributes at the paragraph's first unit decide for the whole paragraph. At the end
        // of the text there is no unit to read them from.
        if (start < length) {
            const text::AttrDict attrs = storage_->attributes(start);
            const text::Font* font = attrs.font(text::kFontKey());
            const text::ParagraphStyle* style = attrs.paragraphStyle(text::kParagraphStyleKey());
            const double size = font ? font->size : 12;
            advance = size * 0.6;
            lineHeight = style && style->minimumLineHeight > 0 ? style->minimumLineHeight : size * 1.2;
            left = style ? style->headIndent : 0;
            // A positive tail indent is measured from the left edge, zero or a negative one from
            // the right: in a width of 600, 500 ends lines at 500 and -50 ends them at 550.
            right = style ? (style->tailIndent > 0 ? style->tailIndent : width + style->tailIndent) : width;
            before = style ? style->paragraphSpacingBefore : 0;
        }
        // The first paragraph's space before is dropped, so the text starts at the top of the
        // container.
        if (!first) cursor += before;
        first = false;
        // At least one unit per line, or the wrapping loop would make no progress in a very narrow
        // column. Indents of 144 and 720 with an advance of 9.6 give 60 units.
        const auto perLine = static_cast<std::int64_t>(std::max(1.0, std::floor((right - left) / advance)));

        auto emit = [&](std::int64_t from, std::int64_t count) {
            const double y = place(cursor, lineHeight);
            lines_.push_back(Line{from, count, left, y, lineHeight, advance});
            cursor = y + lineHeight;
        };
        std::int64_t pos = start;
        while (true) {
            // One hard line: up to a U+2028 or the paragraph's end.
            std::int64_t hardEnd = pos;
            while (hardEnd < end && s[static_cast<std::size_t>(hardEnd)] != 0x2028) ++hardEnd;
            std::int64_t at = pos;
            while (hardEnd - at > perLine) {
                // Break after the last space that fits; a space just past the line hangs.
                std::int64_t cut = at + perLine;
                // The search starts one unit past the line, where a space may hang. With 60 units
                // a line and a space at index 60, the line takes 61 units. With no space in reach
                // the cut stays at 60, in the middle of the word.
                for (std::int64_t k = at + perLine; k > at; --k)
                    if (s[static_cast<std::size_t>(k)] == u' ') {
                        cut = k + 1;
                        break;
                    }
                emit(at, cut - at);
                at = cut;
            }
            // Also runs with a count of zero, so an empty paragraph still has a line for the
            // caret.
            emit(at, hardEnd - at);
            if (hardEnd >= end) break;
            pos = hardEnd + 1; // past the U+2028
        }
        // A text that ends in a line break does not stop here: start becomes the length, and one
        // more round adds the empty last line.
        if (end >= length) break;
        start = end + 1;
    }
}

// Finds the first line that starts after the offset and takes the one before it. With lines
// starting at 0 and 61, offset 60 is on the first and 61 on the second. A paragraph's break
// belongs to the line it ends, and the pointer holds only until the next rebuild.
const SPFixedLayoutHost::Line* SPFixedLayoutHost::lineAt(std::int64_t offset) const {
    layout();
    if (lines_.empty()) return nullptr;
    auto it = std::upper_bound(lines_.begin(), lines_.end(), offset,
                               [](std::int64_t o, const Line& l) { return o < l.start; });
    return it == lines_.begin() ? &lines_.front() : &*(it - 1);
}

std::optional<std::int64_t> SPFixedLayoutHost::closestPosition(SPPoint point) const {
    layout();
    if (lines_.empty()) return std::nullopt;
    const double cy = point.y - containerInsets_.top;
    const double cx = point.x - containerInsets_.left;
    // Takes the first line whose bottom lies below the point. A point in a gap therefore goes to
    // the line after it, and one below the text to the last line.
    auto it = std::find_if(lines_.begin(), lines_.end(), [cy](const Line& l) { return l.y + l.height > cy; });
    const Line& line = it == lines_.end() ? lines_.back() : *it;
    // Rounds to the nearest boundary between units, so a point in the right half of a character
    // lands after it. The clamp below keeps points beside the text on the same line.
    const auto column = static_cast<std::int64_t>(std::lround((cx - line.x) / line.advance));
    return line.start + std::clamp<std::int64_t>(column, 0, line.length);
}

std::optional<SPRect> SPFixedLayoutHost::caretRect(std::int64_t offset) const {
    const Line* line = lineAt(offset);
    if (!line) return std::nullopt;
    const std::int64_t column = std::clamp<std::int64_t>(offset - line->start, 0, line->length);
    return SPRect{containerInsets_.left + line->x + static_cast<double>(column) * line->advance,
                  containerInsets_.top + line->y, 2, line->height};
}

std::optional<double> SPFixedLayoutHost::lineTop(std::int64_t offset) const {
    const Line* line = lineAt(offset);
    if (!line) return std::nullopt;
    return containerInsets_.top + line->y;
}

std::optional<double> SPFixedLayoutHost::usedHeight() const {
    layout();
    if (lines_.empty()) return 0.0;
    return lines_.back().y + lines_.back().height;
}

// The range is ignored because the layout is always made whole. The pass also reports a changed
// content size.
void SPFixedLayoutHost::ensureLayout(TextRange) {
    layout();
    runLayoutPass();
}

void SPFixedLayoutHost::setHighlights(const std::vector<TextRange>& ranges, const text::Color& color) {
    highlights = ranges;
    highlightColor = color;
}

// The client may refuse, and without a client the focus is never taken. The flag is set before the
// callback, so the client already sees the host as first responder.
void SPFixedLayoutHost::becomeFirstResponder() {
    if (firstResponder_ || !client_ || !client_->shouldBeginEditing()) return;
    firstResponder_ = true;
    client_->didBeginEditing();
}

void SPFixedLayoutHost::resignFirstResponder() {
    if (!firstResponder_) return;
    firstResponder_ = false;
    if (client_) client_->didEndEditing();
}

void SPFixedLayoutHost::setPages(const SPRect& hostFrame, const std::vector<SPPageView>& p) {
    pagesFrame = hostFrame;
    pages = p;
}

// Wraps by character count and not at words. A width of 100 fits 14 characters, so 30 characters
// take 3 lines, 48 points. An empty text still counts as one line, and the result never exceeds
// maxHeight.
double SPFixedLayoutHost::measureNoteText(const std::string& text, double width, double maxHeight) const {
    // A footnote line: 16 points high, 7 points per character.
    const auto perLine = static_cast<std::size_t>(std::max(1.0, std::floor(width / 7)));
    std::size_t lines = 0, run = 0;
    for (char c : text) {
        if ((static_cast<unsigned char>(c) & 0xC0) == 0x80) continue; // UTF-8 continuation
        if (c == '\n') {
            lines += std::max<std::size_t>(1, (run + perLine - 1) / perLine);
            run = 0;
        } else {
            ++run;
        }
    }
    lines += std::max<std::size_t>(1, (run + perLine - 1) / perLine);
    return std::min(maxHeight, static_cast<double>(lines) * 16);
}

void SPFixedLayoutHost::setNoteBubble(bool hidden, const SPRect& frame) {
    noteBubbleHidden = hidden;
    noteBubbleFrame = frame;
    if (noteObserver_) noteObserver_(hidden, frame);
}

// Gives one rectangle for each line the range covers. With lines of 61 and 40 units, the seven
// units from 58 give three on the first line and four on the second. An empty range or one outside
// the text gives none.
std::vector<SPRect> SPFixedLayoutHost::textRects(TextRange range) const {
    std::vector<SPRect> out;
    if (!storage_ || range.location < 0 || range.length <= 0 || range.end() > storage_->length()) return out;
    layout();
    for (const Line& l : lines_) {
        const std::int64_t s = std::max(range.location, l.start), e = std::min(range.end(), l.start + l.length);
        if (e <= s) continue;
        out.push_back({containerInsets_.left + l.x + static_cast<double>(s - l.start) * l.advance,
                       containerInsets_.top + l.y, static_cast<double>(e - s) * l.advance, l.height});
    }
    return out;
}

// Refuses while the text view is transformed, as well as when a test has turned snapshots off.
bool SPFixedLayoutHost::captureSideSnapshot() { return canSnapshot_ && textViewTransform.isIdentity(); }

} // namespace tarn

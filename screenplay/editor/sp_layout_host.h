#pragma once
// What the editor needs of the platform's text view, its two scroll views and
// its text layout. A toolkit host (QTextLayout paragraph by paragraph) and the
// deterministic host of the tests implement it; the editor never sees which.
// Text-view coordinates are its content coordinates: the point (0, 0) is the
// top-left of the content, and the visible area starts at the content offset.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "editor/sp_geometry.h"
#include "editor/sp_pages.h"
#include "editor/sp_view_handle.h"
#include "text/display_values.h"
#include "text/text_storage.h"

namespace tarn {

class TarnScreenplayView;

// The two scroll views of the editor: the vertical text view inside the
// horizontal scroller that holds a page wider than the view.
enum class SPScrollView { text, horizontal };

// A view's transform, applied about the centre c of the view as the
// platform's transforms are: p' = c + k·(p − c) + (tx, ty).
struct SPTransform {
    double k = 1, tx = 0, ty = 0;
    bool isIdentity() const { return k == 1 && tx == 0 && ty == 0; }
    SPTransform inverted() const { return {1 / k, -tx / k, -ty / k}; }
    bool operator==(const SPTransform&) const = default;
};

// How the side-inset transition animates: the horizontal scroller starts at
// `scrollStart` and moves to the identity while the snapshot of the old
// picture moves to `snapshotEnd` (and fades when asked).
struct SPSideTransition {
    SPTransform scrollStart;
    SPTransform snapshotEnd;
    bool fade = false;
    bool snapshotBelow = false; // below the scroller (pages) or above it (screen)
};

// The editor, as the host's delegate: the host reports what the user and the
// toolkit did.
class SPLayoutHostClient {
public:
    virtual ~SPLayoutHostClient() = default;
    virtual bool shouldBeginEditing() = 0;
    virtual void didBeginEditing() = 0;
    virtual void didEndEditing() = 0;
    virtual void didScroll(SPScrollView view) = 0;
    virtual void didEndDragging(SPScrollView view, bool willDecelerate) = 0;
    virtual void didEndDecelerating(SPScrollView view) = 0;
    virtual void didEndScrollingAnimation(SPScrollView view) = 0;
    // The text view's content size changed in width or height.
    virtual void contentSizeDidChange() = 0;
    // The editor view was resized or laid out again.
    virtual void layoutSubviews() = 0;
    // The user's preferred text size changed.
    virtual void preferredTextSizeDidChange() = 0;
};

// Pointer reports for the writing assistance's cards, in text-view coordinates.
class SPPointerClient {
public:
    virtual ~SPPointerClient() = default;
    // Moved with no button held.
    virtual void pointerMoved(SPPoint point) = 0;
    virtual void pointerLeft() = 0;
    // A click that stayed single: reported once the double-click interval passed.
    virtual void clicked(SPPoint point) = 0;
};

class SPLayoutHost {
public:
    virtual ~SPLayoutHost() = default;

    // Called once by the editor: the text to lay out and where to report.
    // Both outlive the host's use of them.
    virtual void attach(text::TextStorage& storage, SPLayoutHostClient& client) = 0;
    // The view that shows the editor: its key commands, actions, menus,
    // display transform and gestures. Null when the view goes, and for an
    // editor without one.
    virtual void setEditor(TarnScreenplayView* editor) { (void)editor; }
    // The toolkit's view that shows the editor; none without a toolkit.
    virtual SPViewHandle widget() { return {}; }

    // --- The editor view.
    virtual SPSize viewSize() const = 0;
    // The body text style's size for 17 points under the user's text-size setting.
    virtual double preferredBodyFontSize() const = 0;
    // None: clear, the pages supply the paper.
    virtual void setBackground(std::optional<text::Color> color) = 0;
    // Interface style of the editor's subtree and the keyboard's appearance.
    virtual void setDarkAppearance(bool dark) = 0;
    virtual void setNeedsLayout() {}

    // --- The text view.
    virtual bool isEditable() const = 0;
    virtual void setEditable(bool editable) = 0;
    virtual SPRect textViewFrame() const = 0;
    virtual void setTextViewFrame(const SPRect& frame) = 0;
    virtual SPSize contentSize() const = 0;
    virtual SPPoint contentOffset() const = 0;
    virtual void setContentOffset(SPPoint offset, bool animated) = 0;
    virtual SPInsets contentInset() const = 0;
    virtual void setContentInset(const SPInsets& inset) = 0;
    virtual SPInsets verticalIndicatorInsets() const = 0;
    virtual void setVerticalIndicatorInsets(const SPInsets& insets) = 0;
    // Lays the text view out now (after a relayout that moved its text).
    virtual void layoutTextViewIfNeeded() {}
    // The live pinch preview; the identity ends it.
    virtual void setTextViewTransform(const SPTransform& transform) = 0;

    // --- The horizontal scroller; its bounds are the view's.
    virtual double horizontalOffset() const = 0;
    virtual void setHorizontalOffset(double x) = 0;
    virtual SPSize horizontalContentSize() const = 0;
    virtual void setHorizontalContentSize(const SPSize& size) = 0;
    virtual SPInsets horizontalIndicatorInsets() const = 0;
    virtual void setHorizontalIndicatorInsets(const SPInsets& insets) = 0;

    // --- The text container.
    virtual SPSize containerSize() const = 0;
    virtual void setContainerSize(const SPSize& size) = 0;
    virtual SPInsets containerInsets() const = 0;
    virtual void setContainerInsets(const SPInsets& insets) = 0;
    // Rectangles in container coordinates that no line may overlap.
    virtual void setExclusionRects(const std::vector<SPRect>& rects) = 0;

    // --- The text layout. False when the toolkit gives no paragraph layout;
    // the editor then skips what needs one.
    virtual bool hasTextLayout() const = 0;
    virtual std::optional<std::int64_t> closestPosition(SPPoint point) const = 0;
    // In text-view coordinates.
    virtual std::optional<SPRect> caretRect(std::int64_t offset) const = 0;
    // The top of the line holding the offset, in text-view coordinates.
    virtual std::optional<double> lineTop(std::int64_t offset) const = 0;
    // The bottom of the laid-out text in container coordinates; none without a layout.
    virtual std::optional<double> usedHeight() const = 0;
    virtual void ensureLayout(text::TextRange range) = 0;
    // The empty last paragraph has no characters, so no edit tells of a change
    // to its style (the tail metadata): a host that draws it from that looks again.
    virtual void refreshEmptyLastParagraph() {}
    // A drawing-only background over the ranges; an empty list removes it.
    virtual void setHighlights(const std::vector<text::TextRange>& ranges, const text::Color& color) = 0;

    // --- Input.
    virtual bool isFirstResponder() const = 0;
    virtual void becomeFirstResponder() = 0;
    virtual void resignFirstResponder() = 0;
    // An input-method composition is in progress.
    virtual bool hasMarkedText() const = 0;
    virtual bool hasFindInteraction() const { return false; }
    virtual void presentFindNavigator(bool showReplace) { (void)showReplace; }

    // --- What the editor draws around the text.
    // The pages behind the text, in text-view coordinates.
    virtual void setPages(const SPRect& hostFrame, const std::vector<SPPageView>& pages) = 0;
    // The height of a note's text in the footnote font, laid out in width × maxHeight.
    virtual double measureNoteText(const std::string& text, double width, double maxHeight) const = 0;
    // The note bubble's frame in the editor view's coordinates.
    virtual void setNoteBubble(bool hidden, const SPRect& frame) = 0;

    // --- The writing assistance.
    // The rectangles of a text range, one per line it covers, in text-view
    // coordinates; none when the range ends beyond the text.
    virtual std::vector<SPRect> textRects(text::TextRange range) const {
        (void)range;
        return {};
    }
    // The range drawn in its own colour mixed 40 % towards the system blue;
    // drawing only, the storage keeps its attributes. None removes it.
    virtual void setForegroundTint(std::optional<text::TextRange> range) { (void)range; }
    // The text view's point (0, 0) in its window's coordinates.
    virtual SPPoint textViewOriginInWindow() const { return {}; }
    // Where pointer reports go; null stops them.
    virtual void setPointerClient(SPPointerClient* client) { (void)client; }
    // Someone else shows the note bubble: the host reports to it and draws none.
    virtual void setNoteBubbleObserver(std::function<void(bool hidden, const SPRect& frame)> observer) {
        (void)observer;
    }
    // The editor set with setEditor; null without one.
    virtual TarnScreenplayView* editorView() const { return nullptr; }

    // --- The side-inset transition. The snapshot fails (false) while motion
    // is reduced, outside a window, or while the text view is transformed.
    virtual bool captureSideSnapshot() { return false; }
    virtual void runSideTransition(const SPSideTransition& transition) { (void)transition; }
    // Stops a running transition and drops its snapshot.
    virtual void cancelSideTransition() {}
};

} // namespace tarn

/*
 * Lets the editor run without a window. The editor works through the SPLayoutHost overrides, many
 * of which just store a value or hand it back, while a test plays the user and the window system
 * through calls such as setViewSize, userScroll and click. Those calls reach the registered client
 * directly, so the editor has reacted by the time they return. The test then reads the public
 * fields and the laid-out lines. The counters and the list of transitions grow over the host's
 * life, so a test that needs one step's share compares before and after.
 */
#pragma once
// A deterministic layout host: fixed-advance monospace lines (0.6 of the font
// size per UTF-16 unit), the paragraph style's line height, indents and space
// before, U+2028 line breaks, word wrapping, and lines pushed below any
// exclusion rectangle they would overlap. It keeps every other platform
// state in plain fields, so tests can read what the editor set.
#include <optional>
#include <vector>

#include "editor/sp_layout_host.h"

namespace tarn {

class SPFixedLayoutHost final : public SPLayoutHost {
public:
    explicit SPFixedLayoutHost(SPSize viewSize = {1000, 800}) : viewSize_(viewSize) {}
    ~SPFixedLayoutHost() override;

    // --- What a toolkit would do, for tests.
    // Resizes the view and lays it out.
    void setViewSize(SPSize size);
    // Also tells the client that the preferred size has changed, even when the number is the same
    // as before.
    void setPreferredBodyFontSize(double size);
    // Changes only what hasMarkedText answers. The client is not told, so set it before the action
    // under test.
    void setHasMarkedText(bool v) { markedText_ = v; }
    // With false, captureSideSnapshot fails, which lets a test take the editor's path without a
    // picture.
    void setCanSnapshot(bool v) { canSnapshot_ = v; }
    // The user scrolled the text view to y (no deceleration).
    void userScroll(double y);
    // The display pass: lays the text out and reports a changed content size.
    void runLayoutPass();
    // The pointer, as a window system would report it (text-view coordinates).
    void pointerMove(SPPoint point) {
        // Pointer events are dropped until a pointer client is registered, and again after it has
        // been set to null.
        if (pointerClient_) pointerClient_->pointerMoved(point);
    }
    void pointerLeave() {
        if (pointerClient_) pointerClient_->pointerLeft();
    }
    void click(SPPoint point) {
        if (pointerClient_) pointerClient_->clicked(point);
    }
    SPPointerClient* pointerClient() const { return pointerClient_; }

    // --- What the editor set, for tests.
    std::optional<text::Color> background;
    bool dark = false;
    std::vector<text::TextRange> highlights;
    text::Color highlightColor;
    // Kept in the order given; the layout sorts a copy of its own.
    std::vector<SPRect> exclusions;
    // Counts calls, not changes: setting equal rectangles again adds one, so tests can notice
    // needless updates.
    int exclusionUpdates = 0;
    // Set together with pages by one setPages call, so the two belong to the same update.
    SPRect pagesFrame;
    std::vector<SPPageView> pages;
    bool noteBubbleHidden = true;
    SPRect noteBubbleFrame;
    SPTransform textViewTransform;
    // Transitions are only recorded, in the order they were started. Cancelling adds to the
    // counter below and takes nothing out of this list.
    std::vector<SPSideTransition> transitions; // every transition started
    int transitionCancels = 0;
    // True only if the latest request was for finding without replacing; a request with replace
    // sets it back to false.
    bool findPresented = false;
    // Counts only animated scrolls that changed the offset.
    int animatedScrolls = 0;
    std::optional<text::TextRange> foregroundTint;

    // A line in the container's coordinates, without its insets. The unit at column n begins at x
    // + n * advance, so with x 144 and advance 9.6 column 2 is at 163.2.
    struct Line {
        std::int64_t start = 0;
        // Counts UTF-16 units and includes the space that ends a wrapped line, even when it hangs
        // past the edge.
        std::int64_t length = 0; // without the line's break
        double x = 0, y = 0, height = 0, advance = 0;
    };
    // Brings the layout up to date first. The reference is to the cache itself, so its contents
    // change with the next layout after an edit; copy the lines to compare before and after.
    const std::vector<Line>& lines() const;

    // --- SPLayoutHost
    void attach(text::TextStorage& storage, SPLayoutHostClient& client) override;
    SPSize viewSize() const override { return viewSize_; }
    double preferredBodyFontSize() const override { return bodySize_; }
    void setBackground(std::optional<text::Color> color) override { background = color; }
    void setDarkAppearance(bool d) override { dark = d; }
    bool isEditable() const override { return editable_; }
    void setEditable(bool e) override { editable_ = e; }
    SPRect textViewFrame() const override { return frame_; }
    // The frame affects the content's width and the origin in the window, but not the wrapping,
    // which follows the container's size.
    void setTextViewFrame(const SPRect& f) override { frame_ = f; }
    SPSize contentSize() const override;
    SPPoint contentOffset() const override { return offset_; }
    void setContentOffset(SPPoint offset, bool animated) override;
    SPInsets contentInset() const override { return contentInset_; }
    void setContentInset(const SPInsets& i) override { contentInset_ = i; }
    SPInsets verticalIndicatorInsets() const override { return verticalIndicator_; }
    void setVerticalIndicatorInsets(const SPInsets& i) override { verticalIndicator_ = i; }
    // The same pass a test can run by hand, so the editor's own request also reports a changed
    // content size.
    void layoutTextViewIfNeeded() override { runLayoutPass(); }
    void setTextViewTransform(const SPTransform& t) override { textViewTransform = t; }
    double horizontalOffset() const override { return hOffset_; }
    void setHorizontalOffset(double x) override;
    SPSize horizontalContentSize() const override { return hContent_; }
    void setHorizontalContentSize(const SPSize& s) override { hContent_ = s; }
    SPInsets horizontalIndicatorInsets() const override { return horizontalIndicator_; }
    void setHorizontalIndicatorInsets(const SPInsets& i) override { horizontalIndicator_ = i; }
    SPSize containerSize() const override { return containerSize_; }
    void setContainerSize(const SPSize& s) override;
    SPInsets containerInsets() const override { return containerInsets_; }
    // No new layout is needed, because the lines are stored without the insets and the queries
    // apply them when asked.
    void setContainerInsets(const SPInsets& i) override { containerInsets_ = i; }
    void setExclusionRects(const std::vector<SPRect>& rects) override;
    bool hasTextLayout() const override { return true; }
    std::optional<std::int64_t> closestPosition(SPPoint point) const override;
    std::optional<SPRect> caretRect(std::int64_t offset) const override;
    std::optional<double> lineTop(std::int64_t offset) const override;
    std::optional<double> usedHeight() const override;
    // The range makes no difference here, as the whole text is laid out.
    void ensureLayout(text::TextRange range) override;
    void setHighlights(const std::vector<text::TextRange>& ranges, const text::Color& color) override;
    bool isFirstResponder() const override { return firstResponder_; }
    void becomeFirstResponder() override;
    void resignFirstResponder() override;
    bool hasMarkedText() const override { return markedText_; }
    bool hasFindInteraction() const override { return true; }
    // Nothing is shown; only the kind of request is noted in findPresented.
    void presentFindNavigator(bool showReplace) override { findPresented = !showReplace; }
    void setPages(const SPRect& hostFrame, const std::vector<SPPageView>& p) override;
    double measureNoteText(const std::string& text, double width, double maxHeight) const override;
    void setNoteBubble(bool hidden, const SPRect& frame) override;
    bool captureSideSnapshot() override;
    // Only records the transition, so nothing moves and the transform stays as the editor last set
    // it.
    void runSideTransition(const SPSideTransition& t) override { transitions.push_back(t); }
    std::vector<SPRect> textRects(text::TextRange range) const override;
    void setForegroundTint(std::optional<text::TextRange> range) override { foregroundTint = range; }
    // Scrolling moves the view the opposite way: a frame at (20, 0), scrolled 50 across and 300
    // down, has its origin at (-30, -300).
    SPPoint textViewOriginInWindow() const override { return {frame_.x - hOffset_, frame_.y - offset_.y}; }
    void setPointerClient(SPPointerClient* client) override { pointerClient_ = client; }
    // Holds a single observer; setting another replaces it. It is called on each setNoteBubble,
    // even when nothing has changed.
    void setNoteBubbleObserver(std::function<void(bool, const SPRect&)> observer) override {
        noteObserver_ = std::move(observer);
    }
    void setEditor(TarnScreenplayView* editor) override { editor_ = editor; }
    TarnScreenplayView* editorView() const override { return editor_; }
    void cancelSideTransition() override { ++transitionCancels; }

private:
    const Line* lineAt(std::int64_t offset) const;
    void layout() const;

    // The storage, client, editor and pointer client are not owned and have to stay alive for as
    // long as the host may use them.
    text::TextStorage* storage_ = nullptr;
    SPLayoutHostClient* client_ = nullptr;
    TarnScreenplayView* editor_ = nullptr;
    SPPointerClient* pointerClient_ = nullptr;
    std::function<void(bool, const SPRect&)> noteObserver_;
    // The number addObserver gave out, needed to remove the observer in the destructor.
    int observer_ = 0;

    SPSize viewSize_;
    double bodySize_ = 17;
    bool markedText_ = false;
    bool canSnapshot_ = true;
    bool editable_ = true;
    bool firstResponder_ = false;
    SPRect frame_;
    SPPoint offset_;
    SPInsets contentInset_;
    SPInsets verticalIndicator_;
    double hOffset_ = 0;
    SPSize hContent_;
    SPInsets horizontalIndicator_;
    SPSize containerSize_;
    SPInsets containerInsets_;
    // The size the client last heard of. It is compared on each layout pass so that only a change
    // is reported.
    SPSize reportedContentSize_;

    // Mutable, like the lines, so that const queries can bring the cache up to date when asked.
    mutable bool dirty_ = true;
    mutable std::vector<Line> lines_;
};

} // namespace tarn

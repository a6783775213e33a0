#pragma once
// The editor's text view on Qt: the attributed storage laid out paragraph by
// paragraph with QTextLayout under the styler's paragraph styles, lines that
// would cross a page-gap band moved below it, the display transform's
// capitals, caret, selection and input-method preedit, the two scroll views,
// the paper pages, the pinch gesture and the side-inset transition. Each
// paragraph keeps its layout until an edit, a width or a style change
// touches it; the band pass only moves lines.
#include <QAbstractScrollArea>
#include <QBasicTimer>
#include <QFont>
#include <QPixmap>
#include <QPointer>
#include <QRegion>
#include <QTextLayout>

class QNativeGestureEvent;

#include <array>
#include <cstdint>
#include <limits>
#include <map>
#include <memory>
#include <optional>
#include <tuple>
#include <unordered_map>
#include <vector>

#include "core/scheduler.h"
#include "editor/sp_layout_host.h"

namespace tarn {

class SPQtLayoutHost;

// The widget: the editor view, its horizontal scroller and its text view in one.
class SPQtEditorWidget final : public QAbstractScrollArea {
public:
    explicit SPQtEditorWidget(SPQtLayoutHost& host);
    QVariant inputMethodQuery(Qt::InputMethodQuery query) const override;

protected:
    bool event(QEvent* e) override;
    void paintEvent(QPaintEvent* e) override;
    void resizeEvent(QResizeEvent* e) override;
    void keyPressEvent(QKeyEvent* e) override;
    void inputMethodEvent(QInputMethodEvent* e) override;
    void focusInEvent(QFocusEvent* e) override;
    void focusOutEvent(QFocusEvent* e) override;
    void mousePressEvent(QMouseEvent* e) override;
    void mouseMoveEvent(QMouseEvent* e) override;
    void mouseDoubleClickEvent(QMouseEvent* e) override;
    void mouseReleaseEvent(QMouseEvent* e) override;
    bool viewportEvent(QEvent* e) override;
    void wheelEvent(QWheelEvent* e) override;
    void contextMenuEvent(QContextMenuEvent* e) override;
    void scrollContentsBy(int dx, int dy) override;
    void timerEvent(QTimerEvent* e) override;

private:
    void nativeGesture(QNativeGestureEvent* e);
    SPQtLayoutHost& host_;
};

class SPQtLayoutHost final : public SPLayoutHost {
public:
    SPQtLayoutHost();
    ~SPQtLayoutHost() override;

    SPQtEditorWidget* editorWidget() const { return widget_; }
    // Paragraph layouts built so far (each a QTextLayout run over one paragraph).
    std::uint64_t paragraphLayoutsBuilt() const { return built_; }
    std::size_t paragraphCount() const { return paras_.size(); }
    // Off: no paragraph is laid out by columns (tests compare the two).
    void setLaysOutByColumns(bool on) { byColumns_ = on; }
    std::uint64_t paragraphsLaidOutByColumns() const { return byColumnsBuilt_; }
    // Paragraphs holding a QTextLayout: those drawn, hit or edited so far.
    std::size_t paragraphsShaped() const;
    // Paragraphs whose QTextLayout keeps its glyphs between uses.
    std::size_t paragraphsKeepingGlyphs() const;
    // Where each line of the paragraph at the offset starts, and its length.
    std::vector<std::pair<int, int>> lineSpans(std::int64_t offset) const;
    // The input method's composition, shown at the caret and not stored.
    const QString& preedit() const { return preedit_; }
    const SPTransform& textViewTransform() const { return textTransform_; }
    // The side-inset transition is playing.
    bool transitionRunning() const { return transition_.has_value(); }
    // The text drawn for the paragraph holding the offset.
    QString displayedParagraph(std::int64_t offset) const;
    // Renders the editor as it would show on screen.
    QImage render(double devicePixelRatio = 1) const;
    // Where each page is drawn, in the widget's coordinates.
    std::vector<QRectF> pageRects() const;
    // The text position a click at a point of the widget lands on.
    std::optional<std::int64_t> positionAt(QPointF inWidget) const {
        return closestPosition(widgetToContent(inWidget));
    }

    // --- SPLayoutHost
    void attach(text::TextStorage& storage, SPLayoutHostClient& client) override;
    void setEditor(TarnScreenplayView* editor) override { editor_ = editor; }
    // A QWidget.
    SPViewHandle widget() override { return SPViewHandle(static_cast<QWidget*>(widget_)); }
    SPSize viewSize() const override;
    double preferredBodyFontSize() const override;
    void setBackground(std::optional<text::Color> color) override;
    void setDarkAppearance(bool dark) override;
    void setNeedsLayout() override;
    bool isEditable() const override { return editable_; }
    void setEditable(bool editable) override;
    SPRect textViewFrame() const override { return frame_; }
    void setTextViewFrame(const SPRect& frame) override;
    SPSize contentSize() const override;
    SPPoint contentOffset() const override { return offset_; }
    void setContentOffset(SPPoint offset, bool animated) override;
    SPInsets contentInset() const override { return contentInset_; }
    void setContentInset(const SPInsets& inset) override;
    SPInsets verticalIndicatorInsets() const override { return verticalIndicator_; }
    void setVerticalIndicatorInsets(const SPInsets& insets) override { verticalIndicator_ = insets; }
    void layoutTextViewIfNeeded() override;
    void setTextViewTransform(const SPTransform& transform) override;
    double horizontalOffset() const override { return hOffset_; }
    void setHorizontalOffset(double x) override;
    SPSize horizontalContentSize() const override { return hContent_; }
    void setHorizontalContentSize(const SPSize& size) override;
    SPInsets horizontalIndicatorInsets() const override { return horizontalIndicator_; }
    void setHorizontalIndicatorInsets(const SPInsets& insets) override { horizontalIndicator_ = insets; }
    SPSize containerSize() const override { return containerSize_; }
    void setContainerSize(const SPSize& size) override;
    SPInsets containerInsets() const override { return containerInsets_; }
    void setContainerInsets(const SPInsets& insets) override;
    void setExclusionRects(const std::vector<SPRect>& rects) override;
    bool hasTextLayout() const override { return true; }
    std::optional<std::int64_t> closestPosition(SPPoint point) const override;
    std::optional<SPRect> caretRect(std::int64_t offset) const override;
    std::optional<double> lineTop(std::int64_t offset) const override;
    std::optional<double> usedHeight() const override;
    void ensureLayout(text::TextRange range) override;
    void refreshEmptyLastParagraph() override;
    void setHighlights(const std::vector<text::TextRange>& ranges, const text::Color& color) override;
    bool isFirstResponder() const override { return firstResponder_; }
    void becomeFirstResponder() override;
    void resignFirstResponder() override;
    bool hasMarkedText() const override { return !preedit_.isEmpty(); }
    void setPages(const SPRect& hostFrame, const std::vector<SPPageView>& pages) override;
    double measureNoteText(const std::string& text, double width, double maxHeight) const override;
    void setNoteBubble(bool hidden, const SPRect& frame) override;
    bool captureSideSnapshot() override;
    void runSideTransition(const SPSideTransition& transition) override;
    void cancelSideTransition() override;
    std::vector<SPRect> textRects(text::TextRange range) const override;
    void setForegroundTint(std::optional<text::TextRange> range) override;
    SPPoint textViewOriginInWindow() const override;
    void setPointerClient(SPPointerClient* client) override { pointerClient_ = client; }
    void setNoteBubbleObserver(std::function<void(bool, const SPRect&)> observer) override;
    TarnScreenplayView* editorView() const override { return editor_; }

private:
    friend class SPQtEditorWidget;

    // Heights and tops are in the view's points; the QTextLayouts, and so
    // the lines' x, at the page's own scale (a paragraph's `k` to a point):
    // lines break where they break on the page, whatever the zoom or window
    // width, and are drawn scaled.
    struct Line {
        double natural = 0, x = 0;
        double y = 0, h = 0;
    };
    struct Para {
        std::int64_t start = 0;
        std::int64_t length = 0;             // without its line feed
        std::unique_ptr<QTextLayout> layout; // kept and reused
        // The flags side by side: a long script has tens of thousands of these.
        bool dirty = true; // to be laid out again
        bool positioned = false;
        // Laid out by columns (one monospace run), or at the line width and
        // its layout let go: the QTextLayout is shaped when first drawn or
        // hit, with `columns` characters on each line (0: as many as fit).
        bool shaped = true;
        // Not shaped yet, laid out at the line width rather than by columns.
        bool byWidth = false;
        QColor ink;           // of text without formats
        double k = 1;         // the view's points to one of its layout's
        double placedAt = -1; // where its placement began; -1: never placed
        double before = 0, after = 0;
        double minLine = 0, maxLine = 0;
        double top = 0, bottom = 0; // container coordinates, after placement
        // Each line's natural height and left edge, as laid out, then its
        // top and height as placed: placing reads and writes these, and the
        // QTextLines get their positions only when drawn.
        std::vector<Line> lines;
        std::vector<int> columns;
        double lineWidth = 0;
        // What that QTextLayout is made of, kept until it is first needed:
        // most paragraphs of a long script are never drawn. Its text is
        // read again from the storage then, not kept as a second copy.
        QFont font;
        QTextOption option;
        QList<QTextLayout::FormatRange> formats;
    };
    // A font's fixed advance and line height, and which characters take
    // exactly that advance and allow a break only after a space.
    struct Columns {
        int advance = 0; // 1/64 pixel, as the layout sums it
        double height = 0;
        // By character below U+0250, then the en dash: -1 not yet probed.
        std::array<std::int8_t, 0x251> oneColumn = filled();
        static std::array<std::int8_t, 0x251> filled() {
            std::array<std::int8_t, 0x251> a{};
            a.fill(-1);
            return a;
        }
    };
    // The paragraphs in text order. Each record has its own allocation, so a
    // paragraph made or joined moves pointers after it, not the records.
    class ParaList {
    public:
        Para& operator[](std::size_t i) const { return *items_[i]; }
        Para& back() const { return *items_.back(); }
        std::size_t size() const { return items_.size(); }
        bool empty() const { return items_.empty(); }
        void clear() { items_.clear(); }
        void reserve(std::size_t n) { items_.reserve(n); }
        void push_back(Para p) { items_.push_back(std::make_unique<Para>(std::move(p))); }
        // Inserts `from[skip...]` at `at`.
        void insert(std::size_t at, std::vector<Para>& from, std::size_t skip);
        void erase(std::size_t first, std::size_t last);

    private:
        std::vector<std::unique_ptr<Para>> items_;
    };

    void noteEdit(const text::TextStorage::EditInfo& info);
    // An edit within one placed paragraph keeps its lines as they stood:
    // the repaint then starts at the first line the edit changed, not at the
    // paragraph's top (a key typed at the end of a long element repaints its
    // last line). False when the paragraph repaints whole.
    bool holdEditedLines(std::size_t index, std::int64_t at, double top, double bottom) const;
    // Each line's start and length in its paragraph, as laid out; false when not known.
    bool lineSpansOf(const Para& p, std::vector<std::pair<std::int64_t, std::int64_t>>& out) const;
    // The held paragraph's damage, from the first line that changed.
    void addEditedDamage(std::size_t first, std::size_t last, double& top) const;
    void rebuildParagraphs();
    void invalidateAll();
    void layoutIfNeeded() const;
    void layoutParagraph(std::size_t index) const;
    // The attributes the empty last paragraph is drawn with.
    text::AttrDict emptyLastAttributes() const;
    // Places lines from a paragraph on; after `lastChanged` it stops where
    // nothing moved, and past `eagerTo` once a paragraph starts below
    // `eagerBelow`, leaving the rest to be placed when something reads them.
    // Returns the stretch of container y whose lines it may have moved: from
    // where it began to where it found nothing moved (infinity when it did not).
    // With `follow`, notes in moved_ how the lines after the changed ones moved.
    std::pair<double, double> placeFrom(std::size_t index, std::size_t lastChanged, std::size_t eagerTo,
                                        double eagerBelow, bool follow = false) const;
    // Lines after the changed paragraphs that the last layout pass moved all
    // by one distance: where they were (container y) and by how much, in
    // text order, each run ending where the next line moved otherwise.
    struct MovedRun {
        double top = 0, bottom = 0, by = 0;
    };
    mutable std::vector<MovedRun> moved_;
    // A line's height as placed: its natural one within the paragraph's limits.
    static double lineHeight(const Para& p, std::size_t l);
    void placeThrough(std::size_t index) const; // SIZE_MAX: every paragraph
    void placeThroughY(double containerY) const;
    // Gives the paragraph's QTextLines the positions placing chose.
    void positionLines(std::size_t index) const;
    // Lays a one-run monospace paragraph out by columns; false when it needs shaping.
    bool layoutByColumns(Para& p, const QString& str, const QFont& font,
                         const std::tuple<std::string, double, bool, bool>& fontKey, double left0, double left,
                         double right) const;
    // The view's scale over the page's own (1 on a screen column).
    double pageScale() const;
    // Whether every run is in the paragraph's font, so its columns hold.
    static bool runsShareFont(const std::vector<const text::Font*>& runFonts, const text::Font* font);
    Columns& columnsFor(const QFont& font, const std::tuple<std::string, double, bool, bool>& key) const;
    bool takesOneColumn(Columns& c, const QFont& font, char16_t ch) const;
    // Makes the QTextLayout of a paragraph laid out by columns.
    void shape(std::size_t index) const;
    // The caret's paragraph keeps its glyphs: each key would otherwise shape
    // it again to find the caret and to draw it. Only that one, so the
    // memory stays that of one paragraph; the one before gives them up.
    void keepGlyphs(Para& p, bool caretHere) const;
    // The paragraph's text as drawn (the display transform's capitals, line separators as Qt's).
    QString paragraphText(std::size_t index) const;
    std::size_t paragraphAt(std::int64_t offset) const;
    std::size_t paragraphAtY(double containerY) const;
    QFont qtFont(const text::Font& font) const;
    // Where the text view's content point lands in the widget.
    QTransform contentToWidget() const;
    SPPoint widgetToContent(QPointF p) const;
    std::vector<QRectF> rangeRects(text::TextRange range) const;
    void reportContentSizeLater();
    void reportContentSize();
    void syncScrollBars();
    void userScrolled(SPScrollView which);
    // A page's paper and shadow at a size and scale, kept for the next page and paint.
    const QPixmap& pageArt(const QSizeF& size, double scale, double devicePixelRatio) const;
    struct PageArt {
        std::tuple<double, double, double, double> key{-1, -1, -1, -1};
        QPixmap pixmap;
    };
    mutable PageArt pageArt_;
    // Draws what lies in `area`, in the widget's coordinates.
    void paint(QPainter& p, const QRectF& area) const;
    // An edit's old or new extent, in container y, to repaint after the layout pass.
    void addDamage(double top, double bottom) const;
    // Asks for the repaint of what edits changed since the last call; the
    // picture of the lines in moved_ is scrolled where it can be.
    void flushDamage() const;
    // The view's picture moved as the content moved from `was`, or painted
    // again where it cannot be moved.
    void scrollView(const QTransform& was) const;
    // Scrolls the window's picture of the moved lines, where the rows it
    // crosses look alike; returns what is left of `repaint` to paint.
    QRegion scrollMoved(const QTransform& m, QRegion repaint) const;
    // The view's rows whose picture neither moves with the text nor repeats
    // from row to row: the pages' edges and labels, the note bubble, the
    // widgets floating over the text.
    QRegion fixedRows(const QTransform& m, int width, int height) const;
    // The widgets shown over the text (the type bar, the pill, a card), in the view's coordinates.
    QRegion floatingWidgets() const;
    // This view draws the note bubble itself (shown, and nobody else draws it).
    bool drawsNoteBubble() const { return !noteHidden_ && editor_ && !noteObserver_; }
    void restartBlink();
    // Repaints the caret's rectangle (everything while it cannot be placed).
    void updateCaret();
    // Text typed or an action run: the caret into view, and shown.
    void afterInput();
    // The widget's text input.
    void handleKey(QKeyEvent* e);
    void moveCaret(std::int64_t to, bool extend);
    std::int64_t lineEdge(std::int64_t offset, bool end) const;
    // The next word edge in `direction` (-1 or 1), as Ctrl with an arrow, Backspace or Delete goes.
    std::int64_t wordEdge(std::int64_t offset, int direction) const;
    std::int64_t verticalNeighbour(std::int64_t offset, int direction) const;

    QPointer<SPQtEditorWidget> widget_;
    text::TextStorage* storage_ = nullptr;
    SPLayoutHostClient* client_ = nullptr;
    TarnScreenplayView* editor_ = nullptr;
    int observer_ = 0;

    std::optional<text::Color> background_;
    bool dark_ = false;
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
    std::vector<SPRect> bands_;
    bool bandsInOrder_ = true; // sorted by top, each ending above the next
    std::vector<text::TextRange> highlights_;
    text::Color highlightColor_;
    SPRect pagesFrame_;
    std::vector<SPPageView> pages_;
    SPTransform textTransform_;
    bool noteHidden_ = true;
    SPRect noteFrame_;
    SPSize reportedContentSize_;
    bool syncingBars_ = false;
    bool holdBars_ = false; // while the client answers a new content size

    // Layout, rebuilt lazily by the const readers.
    mutable ParaList paras_;
    mutable Para* glyphsKept_ = nullptr; // in paras_, or null
    struct EditedLines {
        const Para* para = nullptr;
        std::int64_t at = 0;        // the edit's start in the paragraph
        double top = 0, bottom = 0; // where the paragraph was drawn
        std::vector<std::pair<std::int64_t, std::int64_t>> spans;
        std::vector<Line> lines;
    };
    mutable std::optional<EditedLines> edited_;
    mutable bool structureDirty_ = true;
    mutable bool anyDirty_ = true;
    mutable std::size_t placeFrom_ = 0;
    // Paragraphs before this one are placed for today's text; the rest wait.
    mutable std::size_t unplaced_ = 0;
    // Whether the waiting paragraphs keep placements that were right for
    // today's heights and bands, each run of them placed in one earlier pass
    // from where its first one began: a run starts at unplaced_ and at each
    // index in tailBreaks_. Then the used height follows them, jumping over
    // whatever meets no band, instead of placing them.
    mutable bool tailKnown_ = false;
    mutable std::vector<std::size_t> tailBreaks_;
    mutable std::optional<double> usedHeight_; // until the next layout pass
    // What the empty last paragraph was last laid out with.
    mutable text::AttrDict emptyLastLaidOut_;
    // What edits changed on screen since the last repaint was asked for: the
    // edited paragraphs where they were, then where they are, and what moved
    // below them where it was and where it is (container y, top to bottom).
    mutable std::vector<std::pair<double, double>> damage_;
    // What the last paint drew that follows the selection rather than the
    // text: the caret (widget coordinates, empty when not drawn) and the selection.
    mutable QRect caretPainted_;
    mutable text::TextRange selectionPainted_;
    // Ends a placement at `index`, which it leaves unplaced.
    void leaveUnplaced(std::size_t index) const;
    // Where the last paragraph ends, followed through the waiting runs.
    double followedBottom() const;
    // A line's top moved below every band it would overlap; `band`, the
    // first band that can still matter, moves on with it.
    double pushedPastBands(double top, double h, std::size_t& band) const;
    // The first band ending below y, looked for from `hint` on when that is
    // not past it.
    std::size_t bandBelow(double y, std::size_t hint) const;
    // Paragraphs from shiftFrom_ on start shiftBy_ units later than their
    // stored start says: typing moves the text after it without a walk over
    // every later paragraph. Read starts through startOf.
    mutable std::size_t shiftFrom_ = 0;
    mutable std::int64_t shiftBy_ = 0;
    std::int64_t startOf(std::size_t index) const;
    // Makes the pending shift start at `index`, keeping every start.
    void moveShiftTo(std::size_t index) const;
    // The index range holding every dirty paragraph; empty when lo >= hi.
    mutable std::size_t dirtyLo_ = 0, dirtyHi_ = 0;
    void markDirty(std::size_t from, std::size_t to) const;
    mutable bool placeAll_ = true;
    mutable std::uint64_t built_ = 0;
    mutable std::map<std::tuple<std::string, double, bool, bool>, QFont> fonts_;
    mutable std::map<std::tuple<std::string, double, bool, bool>, Columns> columns_;
    bool byColumns_ = true;
    mutable std::uint64_t byColumnsBuilt_ = 0;
    // What a run's character format is made of. Runs of different paragraphs
    // differ in their metadata, not in these, so the formats are shared.
    struct FormatKey {
        std::optional<text::Font> font;
        std::optional<text::Color> ink, background, underlineColor;
        bool underline = false, strikethrough = false;
        bool operator==(const FormatKey&) const = default;
    };
    struct FormatKeyHash {
        std::size_t operator()(const FormatKey& k) const;
    };
    mutable std::unordered_map<FormatKey, QTextCharFormat, FormatKeyHash> formats_;
    // Scratch lists of one paragraph's runs while it is laid out.
    mutable std::vector<const text::Font*> runFonts_;
    mutable std::vector<std::pair<text::TextRange, text::AttrDict>> runAttrs_;
    // With its font at the page's own scale, `k` to a point.
    QTextCharFormat charFormat(const text::AttrDict& attrs, double k) const;

    // Input.
    QString preedit_;
    int preeditCursor_ = 0;
    std::int64_t anchor_ = -1; // of a mouse or Shift selection
    bool caretOn_ = true;
    QBasicTimer blink_;
    QBasicTimer layoutSoon_;    // the layout pass setNeedsLayout asked for
    QBasicTimer contentReport_; // the content size report after edits

    // Side-inset transition.
    QPixmap snapshot_;
    std::optional<SPSideTransition> transition_;
    double progress_ = 0;
    double transitionStart_ = 0;
    TaskHandle transitionTick_; // frames on the main queue's clock, so tests drive it by hand

    // Pinch.
    double pinchScale_ = 1;

    // The writing assistance: the hover tint, pointer reports, the note bubble's owner.
    std::optional<text::TextRange> tint_;
    SPPointerClient* pointerClient_ = nullptr;
    std::function<void(bool, const SPRect&)> noteObserver_;
    QTimer* clickTimer_ = nullptr;
    SPPoint clickAt_;
    bool pressMoved_ = false;
    bool pressedText_ = false; // the left button went down on the text, not on a widget over it
};

} // namespace tarn

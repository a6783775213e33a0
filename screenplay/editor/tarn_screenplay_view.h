#pragma once
// The screenplay editor view: props staged and committed in a fixed order, the
// document kept in sync with the JavaScript layer, the typing rules and undo,
// patches and reports, commands, the clipboard, smart typing and notes. It
// runs without a screen: the platform is reached through SPLayoutHost, the
// pasteboard, the main queue and the view's event sink.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "core/logger.h"
#include "core/scheduler.h"
#include "document/sp_display_transform.h"
#include "document/sp_dual.h"
#include "document/sp_edit.h"
#include "document/sp_ids.h"
#include "document/sp_json.h"
#include "document/sp_pagination.h"
#include "document/sp_para_meta.h"
#include "document/sp_read_back.h"
#include "document/sp_styler.h"
#include "editor/sp_assist.h"
#include "editor/sp_command.h"
#include "editor/sp_layout_host.h"
#include "editor/sp_pages.h"
#include "editor/sp_pasteboard.h"
#include "editor/sp_props.h"
#include "editor/sp_text_view.h"
#include "host/native_ui_view.h"

namespace tarn {

// What a view is built with.
struct SPEditorPlatform {
    std::unique_ptr<SPLayoutHost> host;
    std::shared_ptr<SPPasteboard> pasteboard;  // the general pasteboard, shared by every view
    SPAssistServices assist = SPAssistServices::empty();
    std::optional<SPIdGenerator> ids;          // none: the system's
};

// A run of natively typed characters that undoes as one step.
struct SPTypingRun {
    std::int64_t start = 0;
    std::int64_t length = 0;
    text::AttributedString old;
    text::TextRange selection;
    std::optional<SPParaMeta> tail;
};

// The paragraph at a position: start, length with its line feed, content
// length without it, and its metadata (the tail metadata when empty).
struct SPCaretParagraph {
    std::int64_t caret = 0;
    std::int64_t start = 0;
    std::int64_t length = 0;
    std::int64_t contentLength = 0;
    std::optional<SPParaMeta> meta;

    text::TextRange range() const { return {start, length}; }
    text::TextRange content() const { return {start, contentLength}; }
};

struct SPSmartContext {
    SPParaMeta meta;
    std::u16string text;  // line feeds for line breaks
};

class TarnScreenplayView final : public host::NativeUIView,
                                 private SPTextViewDelegate,
                                 private SPLayoutHostClient {
public:
    // The ten events, in their declaration order.
    static const std::vector<std::string>& eventNames();

    explicit TarnScreenplayView(SPEditorPlatform platform);
    ~TarnScreenplayView() override;
    TarnScreenplayView(const TarnScreenplayView&) = delete;
    TarnScreenplayView& operator=(const TarnScreenplayView&) = delete;

    // --- Props: setters only stage; commitProps applies (3.101).
    void setElementsJson(std::string v) { props_.elementsJson = std::move(v); }
    void setRevision(std::string v) { props_.revision = std::move(v); }
    void setLayoutJson(std::string v) { props_.layoutJson = std::move(v); }
    void setSmartTypeJson(std::string v) { props_.smartTypeJson = std::move(v); }
    void setFormat(std::string_view v) { props_.format = spFormatFromProp(v); }
    void setZoom(double v) { props_.zoom = v; }
    void setReadOnly(bool v) { props_.readOnly = v; }
    void setColorScheme(std::string v) { props_.colorScheme = std::move(v); }
    void setViewMode(std::string_view v) { props_.viewMode = spViewModeFromProp(v); }
    void setContentInsetTop(double v) { props_.insetTop = spSaneLength(v); }
    void setContentInsetBottom(double v) { props_.insetBottom = spSaneLength(v); }
    void setContentInsetLeft(double v) { props_.insetLeft = spSaneLength(v); }
    void setContentInsetRight(double v) { props_.insetRight = spSaneLength(v); }
    void setTypeShortcutsInMenu(bool v) { props_.typeShortcutsInMenu = v; }
    void setHighlightIds(std::vector<std::string> v) { props_.highlightIds = std::move(v); }
    void setQuoteEnabled(bool v) { props_.quoteEnabled = v; }
    void commitProps();

    // The view function `command`.
    void runCommand(std::string_view json);

    // --- What the rest of the editor calls.
    // 3.102
    void reconfigure();
    void layoutEditor();
    std::pair<double, double> fitScale() const;  // (fit, ratio)
    void restyleAll();
    void reflowKeepingPosition();
    void updateScrollIndicators();
    void updateBottomPadding();
    // (L′, R′): the side insets as the layout uses them.
    std::pair<double, double> effectiveSideInsets() const;
    // 3.103
    void applyLayoutJson(const std::string& json);
    void restyleParagraphs(const std::unordered_set<std::string>& ids);
    void updatePageBands();
    void ensureFullLayout();
    void updatePageViews();
    // 3.104
    void loadDocument(const std::string& json);
    std::optional<std::vector<SPElement>> decodeIncomingElements(const std::string& json);
    void renderHighlights();
    void reportSelection();
    void reportHistoryState();
    void refreshDualSides(const std::vector<SPElement>& elements);
    void syncTypingAttributes();
    SPCaretParagraph paragraphAt(std::int64_t position) const;
    SPCaretParagraph caretParagraph() const;
    std::optional<SPParaMeta> spCaretParaMeta() const;
    // 3.105
    void applyEdit(const SPEdit& edit, const std::string& actionName);
    void ensureTail();
    void afterChange();
    void processTextChange();
    void performUndo();
    void performRedo();
    // 3.106
    void schedulePatch();
    void flushPatch();
    void reportVisibleElement(bool force);
    // The document read back from the text, re-reading only the paragraphs
    // changed since the last read; equal to spReadElements of the text.
    std::vector<SPElement> readElements();
    // Paragraphs the last readElements read from the text.
    std::size_t lastReadParagraphs() const { return readCache_.lastRead; }
    // 3.107
    void applyElementType(SPElementType type);
    void applyMarkToggle(std::string_view mark);
    void applyHighlight(const std::optional<std::string>& name);
    void applyTextColor(const std::optional<std::string>& color);
    void applyTextSize(std::int64_t size);
    // No value removes the attribute.
    void applyTextElementAttribute(const text::AttrKey& key, const text::AttrValue* value,
                                   const std::string& actionName);
    void applyAlignment(std::optional<SPAlign> align);
    void applyDual(const std::string& elementId, std::optional<bool> on);
    void flipDualAtCaret();
    void flipPageBreak();
    void scrollToElement(const std::string& elementId, std::optional<std::int64_t> offset, std::optional<bool> select);
    struct SPDualRun {
        std::vector<SPDualItem> items;
        std::int64_t index = 0;
    };
    std::optional<SPDualRun> dualRunAt(std::int64_t position) const;
    std::optional<text::TextRange> noteTargetRange() const;
    void refreshTypingAttributes();
    // 3.108
    void copySelection(bool cut);
    void pasteFromPasteboard();
    void pasteElements(const std::vector<SPElement>& elements);
    // 3.109: the text view's own actions, and its rule for scrolling the caret into view.
    void scrollSelectionToVisible();
    void tabAction();
    void lineBreakAction();
    // 3.110
    void spQuoteSelection();
    // 3.111
    std::optional<SPSmartContext> spSmartContext() const;
    void spRefreshSuggestions();
    void spMoveSuggestion(int delta);
    void spAcceptHighlighted();
    void spAcceptSuggestion(const SPSuggestion& suggestion);
    void spDismissSuggestions();
    void spLinkSuggestionEntity(const SPSuggestion& suggestion);
    void spShowNoteBubble();
    void spPlaceNearCaret(double width, double height);
    std::optional<std::string> spNoteIdAt(std::int64_t index) const;
    // 3.112
    struct SPSideStart {
        std::optional<std::pair<std::size_t, SPRect>> page;
        double textLeft = 0;
    };
    std::optional<SPSideStart> beginSideAnimation();
    void runSideAnimation(const SPSideStart& start);
    void cancelSideAnimation();
    std::optional<std::pair<std::size_t, SPRect>> anchorPage() const;
    void zoomRelayout(std::optional<SPPoint> anchor);
    void pinchBegan(SPPoint location);
    void pinchChanged(double scale, SPPoint locationInScroller);
    // `location` is none when the gesture was cancelled or failed without touches.
    void pinchEnded(double scale, std::optional<SPPoint> location);
    // 3.113
    std::optional<SPEdit> anchoredInsertion(std::vector<SPElement> elements, std::optional<text::TextRange> anchor);
    void insertQuick(SPQuick quick);
    void insertElementList(const std::optional<std::string>& afterId, const std::vector<SPElement>& elements);
    void sendNoteRequest();
    void attachNote(const std::optional<std::string>& id, const std::string& color, const std::string& text,
                    const std::optional<std::string>& by, const std::optional<std::string>& at);

    // --- Reading the state (tests, the toolkit host).
    SPTextView& textView() { return textView_; }
    const SPTextView& textView() const { return textView_; }
    SPLayoutHost& layoutHost() { return *host_; }
    const SPLayoutHost& layoutHost() const { return *host_; }
    const SPPasteboard& pasteboard() const { return *pasteboard_; }
    // Reads as null once the view is gone.
    std::weak_ptr<TarnScreenplayView*> weakSelf() const { return self_; }

    // --- The text view as a responder: its key commands and actions.
    bool canBecomeFirstResponder() const override { return true; }
    std::vector<std::shared_ptr<ui::KeyCommand>> keyCommands() const override;
    bool canPerformAction(const ui::Action& action, const ui::Command* sender) const override;
    // The platform's own text undo never acts on this view.
    ui::UndoManager* undoManager() const override { return nullptr; }
    const SPProps& props() const { return props_; }
    const std::optional<SPProps>& committedProps() const { return committedProps_; }
    const SPStyler& styler() const { return styler_; }
    SPStyler& styler() { return styler_; }
    const std::vector<SPElement>& known() const { return known_; }
    const std::optional<SPParaMeta>& tail() const { return tail_; }
    const SPNotesDictionary& notes() const { return notes_; }
    const SPMark& typingMark() const { return typingMark_; }
    std::optional<std::string> appliedRevision() const { return appliedRevision_; }
    std::pair<double, double> appliedSideInsets() const { return appliedSideInsets_; }
    SPPageFormat format() const { return format_; }
    SPViewMode viewMode() const { return viewMode_; }
    double zoom() const { return zoom_; }
    const std::vector<SPPageInfo>& pages() const { return pages_; }
    const std::vector<SPPageView>& pageViews() const { return pageViews_; }
    const std::vector<SPRect>& appliedBands() const { return appliedBands_; }
    const SPSmartSource& smartSource() const { return smartSource_; }
    SPSuggestPillHost& smartPill() { return *smartPill_; }
    SPEntityCardController* entityCards() { return entityCards_.get(); }
    SPAccessoryModel& accessoryModel() { return accessoryModel_; }
    const SPNoteModel& noteModel() const { return noteModel_; }
    bool noteBubbleHidden() const { return noteBubbleHidden_; }
    SPRect noteBubbleFrame() const { return noteBubbleFrame_; }
    bool hasLoaded() const { return hasLoaded_; }
    bool typingRunOpen() const { return typingRun_ != nullptr; }
    bool patchPending() const { return emitTask_.pending(); }
    std::optional<text::TextRange> pendingNoteRange() const;
    const SPDisplayTransform& displayTransform() const { return displayTransform_; }
    SPUndoManager& history() { return textView_.history(); }
    // What flushPatch encodes with; replaceable so a failing encoder can be tried.
    using PatchEncoder = std::function<json::JsonResult<std::string>(const SPPatch&)>;
    void setPatchEncoder(PatchEncoder encoder) { patchEncoder_ = std::move(encoder); }

protected:
    QWidget* createWidget() override;

private:
    // SPTextViewDelegate (3.105)
    bool shouldChangeText(text::TextRange range, std::u16string_view replacement) override;
    void textDidChange() override { processTextChange(); }
    void selectionDidChange() override;
    // SPLayoutHostClient
    bool shouldBeginEditing() override;
    void didBeginEditing() override;
    void didEndEditing() override;
    void didScroll(SPScrollView view) override;
    void didEndDragging(SPScrollView view, bool willDecelerate) override;
    void didEndDecelerating(SPScrollView view) override;
    void didEndScrollingAnimation(SPScrollView view) override;
    void contentSizeDidChange() override { updatePageViews(); }
    void layoutSubviews() override;
    void preferredTextSizeDidChange() override;

    // A callback that does nothing once the view is gone.
    template <class F>
    auto weakly(F f) {
        return [weak = std::weak_ptr<TarnScreenplayView*>(self_), f = std::move(f)](auto&&... args) {
            if (auto self = weak.lock(); self && *self) f(**self, std::forward<decltype(args)>(args)...);
        };
    }

    void structuredEdit(text::TextRange range, std::u16string_view replacement, const std::string& actionName);
    void attributeEdit(text::TextRange range, const std::string& actionName,
                       const std::function<void(text::AttributedString&)>& change);
    void makeEntityCards();
    std::vector<SPPlain> plainElements() const;
    std::optional<SPParagraphInfo> paragraphInfo(std::int64_t index) const;
    std::optional<std::int64_t> offsetOfElement(const std::string& id) const;
    double viewWidth() const;
    double viewHeight() const;
    double scrollClampMax() const;
    SPRect toViewCoordinates(const SPRect& textViewRect) const;
    std::u16string selectedText(std::int64_t limit) const;

    const Logger& log() const;

    std::shared_ptr<TarnScreenplayView*> self_;
    std::unique_ptr<SPLayoutHost> host_;
    std::shared_ptr<SPPasteboard> pasteboard_;
    SPAssistServices assist_;
    SPTextView textView_;

    // 3.101
    SPProps props_;
    std::optional<SPProps> committedProps_;
    std::optional<std::string> appliedRevision_;
    std::string appliedLayoutJson_;
    std::string appliedSmartJson_;
    std::vector<std::string> appliedHighlightIds_;
    SPPageFormat format_ = SPPageFormat::a4;
    SPViewMode viewMode_ = SPViewMode::pages;
    double zoom_ = 1.0;
    std::pair<double, double> appliedSideInsets_{0, 0};
    SPSmartSource smartSource_;
    // 3.102, 3.103
    SPDisplayTransform displayTransform_;
    SPStyler styler_;
    std::vector<SPPageInfo> pages_;
    std::vector<SPPageView> pageViews_;
    std::vector<SPRect> appliedBands_;
    double lastWidth_ = 0;
    double insetTopApplied_ = -1;
    double pagesBottomPad_ = 16;
    bool sideTransitionActive_ = false;
    // 3.104
    std::optional<SPParaMeta> tail_;
    SPNotesDictionary notes_;
    SPIdGenerator ids_;
    std::vector<SPElement> known_;
    bool hasLoaded_ = false;
    std::uint64_t textLoads_ = 0;  // loads that changed the text
    // 3.105
    std::optional<text::TextRange> pendingDirty_;
    struct PendingTyping {
        text::TextRange range;
        text::AttributedString old;
        std::int64_t newLength = 0;
        text::TextRange selection;
        std::optional<SPParaMeta> tail;
    };
    std::optional<PendingTyping> pendingTyping_;
    std::shared_ptr<SPTypingRun> typingRun_;
    SPMark typingMark_;
    bool lastChangeWasTyping_ = false;
    // 3.106
    TaskHandle emitTask_;
    std::optional<std::pair<std::string, std::int64_t>> lastVisible_;
    double lastVisibleAt_ = kSPDistantPast;
    TaskHandle visibleTask_;
    PatchEncoder patchEncoder_;
    // The last read-back, with each element's paragraph, and the span of
    // the text changed since (in today's coordinates).
    struct ReadCache {
        bool valid = false;
        std::vector<SPElement> elements;
        std::vector<text::TextRange> ranges;  // as they were when read
        std::int64_t length = 0;               // of the text when read
        bool dirty = false;
        std::int64_t dirtyStart = 0, dirtyEnd = 0;
        std::size_t lastRead = 0;
    };
    ReadCache readCache_;
    void noteTextEdit(const text::TextStorage::EditInfo& info);
    // 3.111
    std::unique_ptr<SPSuggestPillHost> smartPill_;
    std::optional<std::string> smartDismissedKey_;
    std::unique_ptr<SPEntityCardController> entityCards_;
    SPNoteModel noteModel_;
    bool noteBubbleHidden_ = true;
    SPRect noteBubbleFrame_;
    SPAccessoryModel accessoryModel_;
    // 3.112
    double pinchBase_ = 1.0;
    std::optional<SPPoint> pinchAnchor_;
    // 3.113: the range, and where it lay, when the note was requested.
    struct PendingNote {
        text::TextRange range;
        std::string elementId;
        std::int64_t start = 0;
        std::int64_t end = 0;
        std::uint64_t textLoads = 0;
    };
    std::optional<PendingNote> pendingNote_;
};

} // namespace tarn

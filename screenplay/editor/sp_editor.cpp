// The editor: its setup, the prop commit in its fixed order, and the
// notices of the text view and the layout host, handed to the collaborators.
#include "editor/sp_editor.h"

#include <algorithm>
#include <cmath>

#include "core/scheduler.h"
#include "document/sp_fonts.h"
#include "document/sp_palette.h"
#include "document/sp_read_back.h"

namespace tarn {

// Joins the text view, the layout host and the collaborators into one editor, and turns staged
// props into changes on them. commitProps compares the staged props with the values last applied,
// updates appearance and geometry, loads the document if the revision changed, and then lays out,
// renders highlights and starts any side animation, in that order. Notices from the text view and
// the host come back through the short methods at the end, which pass them to the collaborator
// concerned. Events for JavaScript leave through dispatch, which does not check them against the
// names listed here, so the two have to be kept in step by hand. Props, events and text changes
// belong to the main thread.
const std::vector<std::string>& SPEditor::eventNames() {
    static const std::vector<std::string> names{
        "onEditorPatch",   "onEditorSelection", "onEditingChange", "onNoteRequest", "onHistoryChange",
        "onEditorVisible", "onEditorZoom",      "onEditorHistory", "onEntityOpen",  "onQuoteRequest"};
    return names;
}

const Logger& SPEditor::log() const {
    static const Logger logger("cz.tarn", "Screenplay");
    return logger;
}

// The host is required, as the body uses it at once; a missing pasteboard is replaced by one in
// memory and a missing id generator by the system one. The collaborators receive the editor while
// it is still being built, so work that needs the other parts waits for install() and start() in
// the body.
SPEditor::SPEditor(SPEditorPlatform platform, TarnScreenplayView* shownBy)
    : host_(std::move(platform.host)),
      pasteboard_(platform.pasteboard ? std::move(platform.pasteboard) : std::make_shared<SPMemoryPasteboard>()),
      assist_(std::move(platform.assist)),
      textView_(*this),
      document_(*this, platform.ids ? std::move(*platform.ids) : SPIdGenerator::system()),
      typing_(*this),
      patches_(*this),
      geometry_(*this),
      commands_(*this),
      smart_(*this) {
    spRegisterScreenplayFonts();
    host_->attach(textView_.storage(), *this);
    host_->setEditor(shownBy);
    // A host without text layout is logged but not refused: the editor goes on, and capitals
    // appear as the stored text has them.
    if (!host_->hasTextLayout())
        log().error("TextKit 2 není k dispozici, velká písmena se zobrazí podle uloženého textu");
    smart_.install();
    document_.start();
}

// The members are destroyed only after this body, so host_ is already null when the collaborators'
// destructors run. Anything that still needs the host has to happen in shutdown().
SPEditor::~SPEditor() {
    // Callbacks bound to the view do nothing from here on, while its parts go.
    weakFactory_.invalidateWeakPtrs();
    smart_.shutdown();
    // The host observes the text view's storage, which goes before it.
    host_->setEditor(nullptr);
    host_.reset();
}

// Without a sink the event is dropped, not kept for later.
void SPEditor::dispatch(const std::string& event, Json payload) const {
    TARN_DCHECK_ON_MAIN_THREAD();
    if (sink_) sink_(event, payload);
}

void SPEditor::commitProps() {
    TARN_DCHECK_ON_MAIN_THREAD(); // the view, its text and its host are the main thread's
    // The revision first: an echo under a new one is not compared as a whole.
    if (committedProps_ && committedProps_->revision == props_.revision && *committedProps_ == props_) return;
    // Worked out while committedProps_ still holds the previous props; after the assignment below
    // there would be nothing left to compare with.
    const bool sameElements = committedProps_ && committedProps_->elementsJson == props_.elementsJson;
    const std::string changes = props_.changes(committedProps_, sameElements);
    // The document text is shared with the staged props, not copied.
    committedProps_ = props_;
    log().debug("commitProps: ", changes);

    if (host_->isEditable() != !props_.readOnly) host_->setEditable(!props_.readOnly);

    const bool light = props_.isLight();
    host_->setDarkAppearance(!light);

    // The mode is read back from the geometry after setting it, so a change counts only if the
    // geometry took it.
    const SPViewMode oldMode = geometry().viewMode();
    geometry().setViewMode(props_.viewMode);
    const bool viewModeChanged = oldMode != geometry().viewMode();
    bool inkChanged = false;
    if (geometry().viewMode() == SPViewMode::screen) {
        host_->setBackground(light ? spPaperColor() : text::Color{0, 0, 0, 1});
        // The settled state is darkInk opposite to light, so equal values mean the ink must be
        // restyled: light true with darkInk true counts as a change, light true with darkInk false
        // does not.
        inkChanged = styler_.darkInk == light;
    } else {
        host_->setBackground(std::nullopt);
    }

    const bool formatChanged = props_.format != geometry().format();
    if (formatChanged) geometry().setFormat(props_.format);
    bool styleChanged = inkChanged || formatChanged;

    bool sideChanged = false;
    bool geometryChanged = styleChanged;
    // Insets are compared with those last applied, not last received, so small moves add up: from
    // 100, a value of 100.4 is ignored, but 100.6 is applied.
    if (std::fabs(props_.insetLeft - geometry().appliedSideInsets().first) > 0.5 ||
        std::fabs(props_.insetRight - geometry().appliedSideInsets().second) > 0.5) {
        geometry().setAppliedSideInsets({props_.insetLeft, props_.insetRight});
        sideChanged = true;
        geometryChanged = true;
    }

    // NaN is caught first because its comparisons are all false and clamp would hand it back
    // unchanged. Otherwise 0.1 becomes 0.5 and 5 becomes 3.
    const double z = std::isnan(props_.zoom) ? 0.5 : std::clamp(props_.zoom, 0.5, 3.0);
    if (std::fabs(z - geometry().zoom()) > 0.001) {
        geometry().setZoom(z);
        geometryChanged = true;
        styleChanged = true;
    }

    std::optional<SPViewGeometry::SPSideStart> sideStart;
    // True when the side insets are the only layout change under the same revision. It has to be
    // decided here, before the applied layout and revision are overwritten below.
    const bool pureSide = props_.layoutJson == appliedLayoutJson_ && appliedRevision_ &&
                          *appliedRevision_ == props_.revision && sideChanged && !viewModeChanged && !styleChanged;
    if (pureSide) {
        // The start is taken before anything is laid out anew, and the animation runs from it at
        // the end of the commit. If there is nothing to start from, an animation still under way
        // is cancelled.
        sideStart = geometry().beginSideAnimation();
        if (!sideStart) geometry().cancelSideAnimation();
    } else if (geometryChanged || viewModeChanged) {
        geometry().cancelSideAnimation();
    }

    bool layoutApplied = false;
    if (props_.layoutJson != appliedLayoutJson_) {
        appliedLayoutJson_ = props_.layoutJson;
        geometry().applyLayoutJson(appliedLayoutJson_);
        layoutApplied = true;
    }

    if (props_.smartTypeJson != appliedSmartJson_) {
        // Stored before decoding, so a text that cannot be read is reported once and not at every
        // commit. The earlier suggestions stay in use, and an empty text that fails to decode is
        // not logged.
        appliedSmartJson_ = props_.smartTypeJson;
        auto decoded = spDecodeSmartSource(appliedSmartJson_);
        if (decoded)
            smartSource_ = std::move(*decoded);
        else if (!appliedSmartJson_.empty())
            log().error("Nelze přečíst smartTypeJson, zůstávají dosavadní návrhy: ", decoded.error().describe());
    }

    // Only the revision decides about a load: a different elementsJson under the revision already
    // applied leaves the editor's text alone. The first commit always loads.
    const bool reload = !appliedRevision_ || *appliedRevision_ != props_.revision;
    if (reload) {
        appliedRevision_ = props_.revision;
        // The width the layout below settles on, before the load lays anything out.
        if (!viewModeChanged && !geometryChanged) geometry().applyContainerWidth();
        document().loadDocument(props_.elementsJson);
    }
    // One pass runs, the most far-reaching first: a new view mode reflows even if the geometry
    // changed too, and a plain load or new layout only needs the full layout ensured.
    if (viewModeChanged) {
        geometry().reflowKeepingPosition();
    } else if (geometryChanged) {
        host_->setNeedsLayout();
        geometry().zoomRelayout(std::nullopt);
    } else if (reload || layoutApplied) {
        geometry().ensureFullLayout();
    }
    geometry().layoutEditor();

    // A load or a new layout renders the highlights again even when the ids are the same. This
    // follows the layout passes above, so it works on the text as it now stands.
    if (reload || layoutApplied || props_.highlightIds != appliedHighlightIds_) {
        appliedHighlightIds_ = props_.highlightIds;
        document().renderHighlights();
    }

    if (sideStart) geometry().runSideAnimation(*sideStart);
}

// --- The text view's and the layout host's notices.

bool SPEditor::shouldChangeText(text::TextRange range, std::u16string_view replacement) {
    TARN_DCHECK_ON_MAIN_THREAD();
    return typing_.shouldChangeText(range, replacement);
}

void SPEditor::textDidChange() { typing_.processTextChange(); }

void SPEditor::selectionDidChange() { typing_.selectionDidChange(); }

// Editing is refused until the time set by the entity cards; from that moment on, or without
// cards, it may begin.
bool SPEditor::shouldBeginEditing() {
    const SPEntityCardController* cards = smart_.entityCards();
    return !(cards && mainQueue().now() < cards->blockEditingUntil);
}

void SPEditor::didBeginEditing() { dispatch("onEditingChange", Json{{"isEditing", true}}); }

// The order matters: the patch goes out before the notice, so JavaScript never hears that editing
// ended while the last edit is still waiting.
void SPEditor::didEndEditing() {
    smart_.smartPill().hide();
    patches_.flushPatch();
    dispatch("onEditingChange", Json{{"isEditing", false}});
}

// Scroll notices go to the patches collaborator; the geometry hears of content size, subview
// layout and text size.
void SPEditor::didScroll(SPScrollView view) { patches_.didScroll(view); }

void SPEditor::didEndDragging(SPScrollView view, bool willDecelerate) { patches_.didEndDragging(view, willDecelerate); }

void SPEditor::didEndDecelerating(SPScrollView view) { patches_.didEndDecelerating(view); }

void SPEditor::didEndScrollingAnimation(SPScrollView view) { patches_.didEndScrollingAnimation(view); }

void SPEditor::contentSizeDidChange() { geometry_.updatePageViews(); }

void SPEditor::layoutSubviews() { geometry_.layoutSubviews(); }

void SPEditor::preferredTextSizeDidChange() { geometry_.preferredTextSizeDidChange(); }

} // namespace tarn

// The view's setup, the prop commit and the layout of its two view modes.
#include "editor/tarn_screenplay_view.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "document/sp_build.h"
#include "document/sp_fonts.h"
#include "document/sp_palette.h"
#include "editor/sp_text_actions.h"

namespace tarn {

using text::TextRange;

const std::vector<std::string>& TarnScreenplayView::eventNames() {
    static const std::vector<std::string> names{"onEditorPatch",  "onEditorSelection", "onEditingChange",
                                                "onNoteRequest",  "onHistoryChange",   "onEditorVisible",
                                                "onEditorZoom",   "onEditorHistory",   "onEntityOpen",
                                                "onQuoteRequest"};
    return names;
}

const Logger& TarnScreenplayView::log() const {
    static const Logger logger("cz.tarn", "Screenplay");
    return logger;
}

TarnScreenplayView::TarnScreenplayView(SPEditorPlatform platform)
    : self_(std::make_shared<TarnScreenplayView*>(this)),
      host_(std::move(platform.host)),
      pasteboard_(platform.pasteboard ? std::move(platform.pasteboard) : std::make_shared<SPMemoryPasteboard>()),
      assist_(std::move(platform.assist)),
      textView_(*this),
      ids_(platform.ids ? std::move(*platform.ids) : SPIdGenerator::system()),
      patchEncoder_([](const SPPatch& p) { return spEncodePatch(p); }) {
    spRegisterScreenplayFonts();
    textView_.storage().addObserver(
        [this](const text::TextStorage&, const text::TextStorage::EditInfo& info) { noteTextEdit(info); });
    host_->attach(textView_.storage(), *this);
    host_->setEditor(this);
    for (const ui::Action& a : spTextViewActions())
        addAction(a, [this, a](const ui::Command* sender) { spPerformTextViewAction(this, a, sender); });
    if (!host_->hasTextLayout())
        log().error("TextKit 2 není k dispozici, velká písmena se zobrazí podle uloženého textu");

    accessoryModel_.onSetType = weakly([](TarnScreenplayView& v, SPElementType t) { v.applyElementType(t); });
    accessoryModel_.onQuick = weakly([](TarnScreenplayView& v, SPQuick q) { v.insertQuick(q); });
    accessoryModel_.onDual = weakly([](TarnScreenplayView& v) { v.flipDualAtCaret(); });
    smartPill_ = assist_.makePill ? assist_.makePill() : std::make_unique<SPSuggestPillHost>();
    smartPill_->onPick = weakly([](TarnScreenplayView& v, const SPSuggestion& s) { v.spAcceptSuggestion(s); });
    smartPill_->install(*host_);
    makeEntityCards();
    host_->setNoteBubble(true, noteBubbleFrame_);

    tail_ = spNewParaMeta(ids_, SPElementType::scene);
    textView_.setTypingAttributes(styler_.typingAttributes(*tail_, SPMark{}, kSPNormalTextSize));
    known_ = spReadElements(textView_.storage(), tail_, notes_);
}

TarnScreenplayView::~TarnScreenplayView() {
    *self_ = nullptr;
    // The assistance may call back while it goes; it must find the view gone.
    entityCards_.reset();
    smartPill_.reset();
    // The host observes the text view's storage, which goes before it.
    host_->setEditor(nullptr);
    host_.reset();
}

std::vector<std::shared_ptr<ui::KeyCommand>> TarnScreenplayView::keyCommands() const {
    return spTextViewKeyCommands(const_cast<TarnScreenplayView*>(this));
}

bool TarnScreenplayView::canPerformAction(const ui::Action& action, const ui::Command* sender) const {
    (void)sender;
    return spCanPerformTextViewAction(const_cast<TarnScreenplayView*>(this), action);
}

QWidget* TarnScreenplayView::createWidget() {
    if (QWidget* w = host_->widget()) return w;
    return ui::View::createWidget();
}

double TarnScreenplayView::viewWidth() const { return spSaneLength(host_->viewSize().width); }
double TarnScreenplayView::viewHeight() const { return spSaneLength(host_->viewSize().height); }

// --- Prop commit.

void TarnScreenplayView::commitProps() {
    if (committedProps_ && *committedProps_ == props_) return;
    const std::string changes = props_.changes(committedProps_);
    committedProps_ = props_;
    log().debug("commitProps: ", changes);

    if (host_->isEditable() != !props_.readOnly) host_->setEditable(!props_.readOnly);

    const bool light = props_.isLight();
    host_->setDarkAppearance(!light);

    const SPViewMode oldMode = viewMode_;
    viewMode_ = props_.viewMode;
    const bool viewModeChanged = oldMode != viewMode_;
    bool inkChanged = false;
    if (viewMode_ == SPViewMode::screen) {
        host_->setBackground(light ? spPaperColor() : text::Color{0, 0, 0, 1});
        inkChanged = styler_.darkInk == light;
    } else {
        host_->setBackground(std::nullopt);
    }

    const bool formatChanged = props_.format != format_;
    if (formatChanged) format_ = props_.format;
    bool styleChanged = inkChanged || formatChanged;

    bool sideChanged = false;
    bool geometryChanged = styleChanged;
    if (std::fabs(props_.insetLeft - appliedSideInsets_.first) > 0.5 ||
        std::fabs(props_.insetRight - appliedSideInsets_.second) > 0.5) {
        appliedSideInsets_ = {props_.insetLeft, props_.insetRight};
        sideChanged = true;
        geometryChanged = true;
    }

    const double z = std::isnan(props_.zoom) ? 0.5 : std::clamp(props_.zoom, 0.5, 3.0);
    if (std::fabs(z - zoom_) > 0.001) {
        zoom_ = z;
        geometryChanged = true;
        styleChanged = true;
    }

    std::optional<SPSideStart> sideStart;
    const bool pureSide = props_.layoutJson == appliedLayoutJson_ && appliedRevision_ &&
                          *appliedRevision_ == props_.revision && sideChanged && !viewModeChanged && !styleChanged;
    if (pureSide) {
        sideStart = beginSideAnimation();
        if (!sideStart) cancelSideAnimation();
    } else if (geometryChanged || viewModeChanged) {
        cancelSideAnimation();
    }

    bool layoutApplied = false;
    if (props_.layoutJson != appliedLayoutJson_) {
        appliedLayoutJson_ = props_.layoutJson;
        applyLayoutJson(appliedLayoutJson_);
        layoutApplied = true;
    }

    if (props_.smartTypeJson != appliedSmartJson_) {
        appliedSmartJson_ = props_.smartTypeJson;
        auto decoded = spDecodeSmartSource(appliedSmartJson_);
        if (decoded) smartSource_ = std::move(*decoded);
        else if (!appliedSmartJson_.empty())
            log().error("Nelze přečíst smartTypeJson, zůstávají dosavadní návrhy: ", decoded.error().describe());
    }

    const bool reload = !appliedRevision_ || *appliedRevision_ != props_.revision;
    if (reload) {
        appliedRevision_ = props_.revision;
        loadDocument(props_.elementsJson);
    }
    if (viewModeChanged) {
        reflowKeepingPosition();
    } else if (geometryChanged) {
        host_->setNeedsLayout();
        zoomRelayout(std::nullopt);
    } else if (reload || layoutApplied) {
        ensureFullLayout();
    }
    layoutEditor();

    if (reload || layoutApplied || props_.highlightIds != appliedHighlightIds_) {
        appliedHighlightIds_ = props_.highlightIds;
        renderHighlights();
    }

    if (sideStart) runSideAnimation(*sideStart);
}

// --- Layout.

std::pair<double, double> TarnScreenplayView::effectiveSideInsets() const {
    double l = std::max(0.0, props_.insetLeft);
    double r = std::max(0.0, props_.insetRight);
    const double w = viewWidth();
    if (l + r > w / 2) {
        const double k = (w / 2) / (l + r);
        l *= k;
        r *= k;
    }
    return {l, r};
}

void TarnScreenplayView::layoutSubviews() {
    const double w = viewWidth();
    if (std::fabs(w - lastWidth_) > 0.5) {
        lastWidth_ = w;
        cancelSideAnimation();
        reconfigure();
    } else {
        layoutEditor();
    }
}

void TarnScreenplayView::preferredTextSizeDidChange() {
    if (viewMode_ == SPViewMode::screen) reflowKeepingPosition();
}

std::pair<double, double> TarnScreenplayView::fitScale() const {
    const auto [l, r] = effectiveSideInsets();
    const double available = std::max(120.0, viewWidth() - l - r - 20);
    const double ratio = available / spPageWidthPoints(format_);
    return {std::min(1.0, ratio), ratio};
}

void TarnScreenplayView::reconfigure() {
    const double w = viewWidth();
    if (w <= 0) return;
    const auto [l, r] = effectiveSideInsets();
    const bool empty = textView_.storage().length() == 0;
    if (viewMode_ == SPViewMode::screen) {
        const double textWidth = std::max(120.0, w - l - r - 40);
        const double textSize = host_->preferredBodyFontSize();
        const bool dark = !props_.isLight();
        const bool same = styler_.mode == SPViewMode::screen && std::fabs(styler_.screenTextWidth - textWidth) <= 0.5 &&
                          std::fabs(styler_.screenFontSize - textSize) <= 0.01 && styler_.darkInk == dark && !empty;
        if (!same) {
            styler_.mode = SPViewMode::screen;
            styler_.screenTextWidth = textWidth;
            styler_.screenFontSize = textSize;
            styler_.darkInk = dark;
            restyleAll();
        }
    } else {
        const double scale = fitScale().first * zoom_;
        const bool same = styler_.mode == SPViewMode::pages && !styler_.darkInk &&
                          std::fabs(styler_.scale - scale) <= 0.0001 && !empty;
        if (!same) {
            styler_.mode = SPViewMode::pages;
            styler_.darkInk = false;
            styler_.scale = scale;
            restyleAll();
        }
    }
    layoutEditor();
    updatePageBands();
    ensureFullLayout();
    updatePageViews();
}

void TarnScreenplayView::layoutEditor() {
    const double w = viewWidth();
    const double h = viewHeight();
    const auto [l, r] = effectiveSideInsets();

    double contentWidth, containerWidth, margin;
    if (viewMode_ == SPViewMode::screen) {
        contentWidth = w;
        containerWidth = std::max(120.0, w - l - r - 40);
        margin = 20;
    } else {
        const double pageWidth = spPageWidthPoints(format_) * styler_.scale;
        containerWidth = pageWidth;
        contentWidth = std::max(w, pageWidth + l + r + 20);
        margin = contentWidth > w + 0.5 ? 10 : std::max(10.0, (std::max(120.0, w - l - r) - pageWidth) / 2);
    }

    const SPRect frame{0, 0, contentWidth, h};
    if (host_->textViewFrame() != frame) host_->setTextViewFrame(frame);
    if (host_->horizontalContentSize() != SPSize{contentWidth, h}) host_->setHorizontalContentSize({contentWidth, h});

    if (std::fabs(host_->containerSize().width - containerWidth) > 0.01)
        host_->setContainerSize({containerWidth, std::numeric_limits<double>::max()});

    SPInsets insets;
    if (viewMode_ == SPViewMode::screen) {
        const double line = styler_.mode == SPViewMode::screen ? std::round(styler_.screenFontSize * 1.25)
                                                               : styler_.scale * 16;
        insets = {16, l + margin, 3 * line, 0};
    } else {
        insets = {styler_.scale * kSPPointsPerInch + kSPOuterTop, l + margin, pagesBottomPad_, 0};
    }
    if (host_->containerInsets() != insets) host_->setContainerInsets(insets);

    const SPInsets content = host_->contentInset();
    if (!(insetTopApplied_ == props_.insetTop && content.top == props_.insetTop)) {
        insetTopApplied_ = props_.insetTop;
        const SPPoint offset = host_->contentOffset();
        const bool atTop = offset.y <= 1 - content.top;
        SPInsets next = content;
        next.top = props_.insetTop;
        host_->setContentInset(next);
        if (atTop) host_->setContentOffset({offset.x, -props_.insetTop}, false);
    }

    updateScrollIndicators();
    updateBottomPadding();
}

void TarnScreenplayView::updateScrollIndicators() {
    const auto [l, r] = effectiveSideInsets();
    const double hidden = std::max(0.0, host_->textViewFrame().width - host_->horizontalOffset() - viewWidth());
    const SPInsets vertical{props_.insetTop, 0, props_.insetBottom, hidden + r};
    if (host_->verticalIndicatorInsets() != vertical) host_->setVerticalIndicatorInsets(vertical);
    const SPInsets horizontal{0, l, props_.insetBottom, r};
    if (host_->horizontalIndicatorInsets() != horizontal) host_->setHorizontalIndicatorInsets(horizontal);
}

void TarnScreenplayView::updateBottomPadding() {
    SPInsets content = host_->contentInset();
    if (std::fabs(content.bottom - props_.insetBottom) > 0.5) {
        content.bottom = props_.insetBottom;
        host_->setContentInset(content);
    }
    if (viewMode_ != SPViewMode::pages) return;
    const double pagesHeight =
        static_cast<double>(std::max<std::size_t>(1, pageViews_.size())) *
            (spPageHeightPoints(format_) * styler_.scale + kSPPageGap) +
        16 + 16;
    const double used = host_->usedHeight().value_or(0);
    const double padding = std::max(16.0, pagesHeight - host_->containerInsets().top - used);
    if (std::fabs(padding - pagesBottomPad_) > 0.5) {
        pagesBottomPad_ = padding;
        SPInsets insets = host_->containerInsets();
        insets.bottom = padding;
        host_->setContainerInsets(insets);
    }
}

void TarnScreenplayView::restyleAll() {
    const TextRange selection = textView_.selectedRange();
    text::TextStorage& storage = textView_.storage();
    {
        text::TextStorage::Transaction t(storage);
        spRestyle(storage, {0, storage.length()}, styler_);
        styler_.refreshTextParagraphStyles(storage, {0, storage.length()});
    }
    textView_.setSelectedRange(selection);
    syncTypingAttributes();
}

double TarnScreenplayView::scrollClampMax() const {
    const SPInsets inset = host_->contentInset();
    return std::max(-inset.top, host_->contentSize().height + inset.bottom - viewHeight());
}

void TarnScreenplayView::reflowKeepingPosition() {
    const SPInsets container = host_->containerInsets();
    const SPPoint offset = host_->contentOffset();
    const SPInsets inset = host_->contentInset();
    std::optional<std::pair<std::int64_t, double>> anchor;
    if (auto at = host_->closestPosition({container.left + 2, offset.y + inset.top + 8}))
        if (auto top = host_->lineTop(*at)) anchor = std::make_pair(*at, *top - offset.y);

    const TextRange selection = textView_.selectedRange();
    const bool atTop = offset.y <= 1 - inset.top;
    host_->setHorizontalOffset(0);
    reconfigure();
    textView_.setSelectedRange(selection);

    const double top = host_->contentInset().top;
    const double x = host_->contentOffset().x;
    std::optional<double> y;
    if (!atTop && anchor) y = host_->lineTop(anchor->first);
    if (atTop) host_->setContentOffset({x, -top}, false);
    else if (y) host_->setContentOffset({x, std::clamp(*y - anchor->second, -top, scrollClampMax())}, false);
    else host_->setContentOffset({x, std::max(host_->contentOffset().y, -top)}, false);
    reportVisibleElement(true);
}

} // namespace tarn

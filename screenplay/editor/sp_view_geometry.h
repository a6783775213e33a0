#pragma once
// Page geometry and zoom: the two view modes' layout of the text view, the
// page layout from the JavaScript layer with the bands the text skips between
// pages and the paper page views, the zoom relayout around an anchor, the
// pinch, and the side-inset transition.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <unordered_set>
#include <utility>
#include <vector>

#include "document/sp_element.h"
#include "document/sp_pagination.h"
#include "editor/sp_geometry.h"
#include "editor/sp_pages.h"
#include "editor/sp_props.h"
#include "editor/sp_view_part.h"
#include "text/attributed_string.h"

namespace tarn {

class SPViewGeometry final : public SPViewPart {
public:
    using SPViewPart::SPViewPart;

    // --- What the prop commit applies.
    SPPageFormat format() const { return format_; }
    void setFormat(SPPageFormat format) { format_ = format; }
    SPViewMode viewMode() const { return viewMode_; }
    void setViewMode(SPViewMode mode) { viewMode_ = mode; }
    double zoom() const { return zoom_; }
    void setZoom(double zoom) { zoom_ = zoom; }
    std::pair<double, double> appliedSideInsets() const { return appliedSideInsets_; }
    void setAppliedSideInsets(std::pair<double, double> insets) { appliedSideInsets_ = insets; }

    // --- Setup and layout of the two view modes.
    void reconfigure();
    void layoutEditor();
    // The text container's width as layoutEditor sets it, applied alone: a
    // load then lays its paragraphs out once, at the width they keep.
    void applyContainerWidth();
    std::pair<double, double> fitScale() const; // (fit, ratio)
    void restyleAll();
    void reflowKeepingPosition();
    void updateScrollIndicators();
    void updateBottomPadding();
    // (L′, R′): the side insets as the layout uses them.
    std::pair<double, double> effectiveSideInsets() const;
    void layoutSubviews();
    void preferredTextSizeDidChange();

    // --- Pages and page bands.
    void applyLayoutJson(const std::string& json);
    void restyleParagraphs(const std::unordered_set<std::string>& ids);
    // The same, with the read-back's elements and their paragraphs at hand:
    // only theirs are looked at, not every paragraph's attributes.
    void restyleParagraphs(const std::unordered_set<std::string>& ids, std::span<const SPElement> elements,
                           std::span<const text::TextRange> paragraphs);
    // Restyles these paragraphs in one transaction, keeping the read-back.
    void restyleRanges(std::span<const text::TextRange> paragraphs);
    void updatePageBands();
    void ensureFullLayout();
    void updatePageViews();
    const std::vector<SPPageInfo>& pages() const { return pages_; }
    const std::vector<SPPageView>& pageViews() const { return pageViews_; }
    const std::vector<SPRect>& appliedBands() const { return appliedBands_; }

    // --- Side-inset transition and zoom.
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

    // --- Scrolling and coordinates.
    // The text view's own rule for scrolling the caret into view.
    void scrollSelectionToVisible();
    void scrollToElement(const std::string& elementId, std::optional<std::int64_t> offset, std::optional<bool> select);
    double viewWidth() const;
    double viewHeight() const;
    double scrollClampMax() const;
    SPRect toViewCoordinates(const SPRect& textViewRect) const;

private:
    struct EditorWidths {
        double content = 0, container = 0, margin = 0;
    };
    EditorWidths editorWidths() const;

    SPPageFormat format_ = SPPageFormat::a4;
    SPViewMode viewMode_ = SPViewMode::pages;
    double zoom_ = 1.0;
    std::pair<double, double> appliedSideInsets_{0, 0};
    std::vector<SPPageInfo> pages_;
    std::vector<SPPageView> pageViews_;
    // What the page views were last made for.
    struct PageViewsKey {
        std::uint64_t pagesVersion = 0;
        SPPageFormat format = SPPageFormat::a4;
        double scale = 0, left = 0, pageWidth = 0, pitch = 0, hostWidth = 0;
        bool operator==(const PageViewsKey&) const = default;
    };
    std::uint64_t pagesVersion_ = 0;
    std::optional<PageViewsKey> viewsKey_;
    std::vector<SPRect> appliedBands_;
    double lastWidth_ = 0;
    double insetTopApplied_ = -1;
    double pagesBottomPad_ = 16;
    double pinchBase_ = 1.0;
    std::optional<SPPoint> pinchAnchor_;
};

} // namespace tarn

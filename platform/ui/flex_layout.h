#pragma once
// The layout of view trees: the flexbox subset screens need (one line, no
// wrapping): direction, grow/shrink/basis, sizes with min/max, margin,
// padding, align and justify, absolute children with offsets. Pure
// arithmetic on a tree of nodes; views mirror their subviews into it and
// apply the frames. A node remembers its last layout and its last
// measurement, so after one change only the changed node's ancestors and
// their direct children are looked at again.
#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "core/expected.h"
#include "core/json_fwd.h"
#include "ui/geometry.h"

namespace tarn::ui {

enum class FlexDirection { Column, Row };
enum class FlexAlign { Auto, FlexStart, Center, FlexEnd, Stretch };
enum class FlexJustify { FlexStart, Center, FlexEnd, SpaceBetween, SpaceAround, SpaceEvenly };
enum class FlexPosition { Relative, Absolute };

struct FlexEdges {
    double top = 0;
    double right = 0;
    double bottom = 0;
    double left = 0;
    bool operator==(const FlexEdges&) const = default;
};

struct FlexStyle {
    FlexDirection direction = FlexDirection::Column;
    double grow = 0;
    double shrink = 0;
    std::optional<double> basis;
    std::optional<double> width, height;
    std::optional<double> minWidth, maxWidth, minHeight, maxHeight;
    FlexEdges margin;
    FlexEdges padding;
    FlexAlign alignItems = FlexAlign::Stretch;
    FlexAlign alignSelf = FlexAlign::Auto;
    FlexJustify justifyContent = FlexJustify::FlexStart;
    FlexPosition position = FlexPosition::Relative;
    std::optional<double> left, top, right, bottom;
    bool operator==(const FlexStyle&) const = default;

    // Absolute, with every offset 0: covers the parent.
    static FlexStyle fill();
};

// A style object as JavaScript writes it ("flexDirection", "flexGrow",
// "width", "marginTop", "alignItems", "position", "left"...). A key that is
// not a style key or a value of the wrong type or range is an error naming
// the key; null leaves the default.
Expected<FlexStyle, std::string> parseFlexStyle(const Json& style);

class FlexNode {
public:
    // The size of a leaf's content for an available width (may be infinite).
    using Measure = std::function<Size(double availableWidth)>;

    FlexNode() = default;
    ~FlexNode();
    FlexNode(const FlexNode&) = delete;
    FlexNode& operator=(const FlexNode&) = delete;

    const FlexStyle& style() const { return style_; }
    void setStyle(const FlexStyle& style);
    void setMeasure(Measure measure);
    // Space kept free inside the padding for everything, absolute children too
    // (a screen's safe area).
    void setInsets(const FlexEdges& insets);
    // A node left out takes no space and is not laid out (a hidden view).
    void setIncluded(bool included);
    bool isIncluded() const { return included_; }

    FlexNode* parent() const { return parent_; }
    const std::vector<FlexNode*>& children() const { return children_; }
    // Moves `child` here at `index` (clamped to the end); a node cannot hold its ancestor.
    bool insertChild(FlexNode& child, std::size_t index);
    void removeChild(FlexNode& child);

    // The node's content changed: it and its ancestors are laid out again.
    void markDirty();
    bool isDirty() const { return !layoutValid_; }

    // Lays the tree out with this node `width` by `height` at the origin.
    void calculateLayout(double width, double height);
    // In the parent's coordinates.
    const Rect& frame() const { return frame_; }

    // Nodes whose children were placed by the last calculateLayout on this root.
    static std::size_t lastPassNodeCount();

private:
    // One child being placed; kept between passes so no pass allocates.
    struct Item {
        FlexNode* node = nullptr;
        double base = 0;
        double target = 0;
        double clamped = 0;
        std::optional<double> crossSize;
        bool frozen = false;
        FlexAlign align = FlexAlign::Stretch;
    };
    Size intrinsicSize(double availableWidth);
    void layoutChildren(double width, double height);
    void invalidate();

    FlexStyle style_;
    Measure measure_;
    FlexEdges insets_;
    bool included_ = true;
    FlexNode* parent_ = nullptr;
    std::vector<FlexNode*> children_;
    std::vector<Item> items_;
    Rect frame_;
    bool layoutValid_ = false;
    Size laidOutSize_;
    // The last two measurements: a parent asks once for its own size and once to place the child.
    int measuredCount_ = 0;
    int nextSlot_ = 0;
    double measuredFor_[2] = {0, 0};
    Size measured_[2];
};

} // namespace tarn::ui

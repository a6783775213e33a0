/*
 * Reads flexbox styles from JSON and turns a tree of nodes into frames. calculateLayout sizes the
 * root and enters layoutChildren, which settles the lengths of the children in flow, places them,
 * then places the absolute ones, recursing into each; where a style fixes no size, intrinsicSize
 * supplies the content's. Both keep their results on the node, and edits clear them up to the root
 * through invalidate, so frames are current only after another calculateLayout. Nodes are linked
 * by raw pointers and do not own one another.
 */
#include "ui/flex_layout.h"
#include "core/json_fields.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <utility>

namespace tarn::ui {

namespace {
constexpr double kInfinity = std::numeric_limits<double>::infinity();
// One counter for all trees: calculateLayout zeroes it and layoutChildren adds one for each node
// it does not skip, so it describes the latest pass on whichever root.
std::size_t gPassNodes = 0;

// Ties a JSON key to the member it fills. Sizes refuse negative numbers; the offsets accept them,
// as a child may stand partly outside its parent.
struct OptionalField {
    const char* key;
    std::optional<double> FlexStyle::*field;
    bool nonNegative;
};
constexpr OptionalField kOptionalFields[] = {
    {"flexBasis", &FlexStyle::basis, true},
    {"width", &FlexStyle::width, true},
    {"height", &FlexStyle::height, true},
    {"minWidth", &FlexStyle::minWidth, true},
    {"maxWidth", &FlexStyle::maxWidth, true},
    {"minHeight", &FlexStyle::minHeight, true},
    {"maxHeight", &FlexStyle::maxHeight, true},
    {"left", &FlexStyle::left, false},
    {"top", &FlexStyle::top, false},
    {"right", &FlexStyle::right, false},
    {"bottom", &FlexStyle::bottom, false},
};

struct FactorField {
    const char* key;
    double FlexStyle::*field;
};
constexpr FactorField kFactorFields[] = {{"flexGrow", &FlexStyle::grow}, {"flexShrink", &FlexStyle::shrink}};

// Two member pointers lead to the value: margin or padding first, then the side. Margins may be
// negative, paddings may not.
struct EdgeField {
    const char* key;
    FlexEdges FlexStyle::*edges;
    double FlexEdges::*side; // null: all four
    bool nonNegative;
};
constexpr EdgeField kEdgeFields[] = {
    {"margin", &FlexStyle::margin, nullptr, false},
    {"marginTop", &FlexStyle::margin, &FlexEdges::top, false},
    {"marginRight", &FlexStyle::margin, &FlexEdges::right, false},
    {"marginBottom", &FlexStyle::margin, &FlexEdges::bottom, false},
    {"marginLeft", &FlexStyle::margin, &FlexEdges::left, false},
    {"padding", &FlexStyle::padding, nullptr, true},
    {"paddingTop", &FlexStyle::padding, &FlexEdges::top, true},
    {"paddingRight", &FlexStyle::padding, &FlexEdges::right, true},
    {"paddingBottom", &FlexStyle::padding, &FlexEdges::bottom, true},
    {"paddingLeft", &FlexStyle::padding, &FlexEdges::left, true},
};

template <class E>
struct Name {
    const char* text;
    E value;
};
constexpr Name<FlexDirection> kDirections[] = {{"column", FlexDirection::Column}, {"row", FlexDirection::Row}};
constexpr Name<FlexAlign> kAligns[] = {{"auto", FlexAlign::Auto},
                                       {"flex-start", FlexAlign::FlexStart},
                                       {"center", FlexAlign::Center},
                                       {"flex-end", FlexAlign::FlexEnd},
                                       {"stretch", FlexAlign::Stretch}};
constexpr Name<FlexJustify> kJustifies[] = {
    {"flex-start", FlexJustify::FlexStart},     {"center", FlexJustify::Center},
    {"flex-end", FlexJustify::FlexEnd},         {"space-between", FlexJustify::SpaceBetween},
    {"space-around", FlexJustify::SpaceAround}, {"space-evenly", FlexJustify::SpaceEvenly}};
constexpr Name<FlexPosition> kPositions[] = {{"relative", FlexPosition::Relative},
                                             {"absolute", FlexPosition::Absolute}};

std::string badValue(const std::string& key, const char* expected) {
    return "Styl: " + key + " má být " + expected + ".";
}

std::optional<double> number(const Json& v, bool nonNegative) {
    if (!v.is_number()) return std::nullopt;
    const double d = v.get<double>();
    if (!std::isfinite(d) || (nonNegative && d < 0)) return std::nullopt;
    return d;
}

// None means success, with out set; a string means failure and lists the accepted words for the
// message, leaving out untouched. A direction of "diagonal" yields "column, row". With allowAuto
// false, "auto" is neither matched nor listed.
template <class E, std::size_t N>
std::optional<std::string> readName(const Json& v, const Name<E> (&names)[N], E& out, bool allowAuto = true) {
    if (v.is_string())
        for (const auto& n : names)
            if (v.get<std::string>() == n.text && (allowAuto || std::string(n.text) != "auto")) {
                out = n.value;
                return std::nullopt;
            }
    std::string list;
    for (const auto& n : names) {
        if (!allowAuto && std::string(n.text) == "auto") continue;
        list += list.empty() ? "" : ", ";
        list += n.text;
    }
    return list;
}

// Size 10 with max 20 and min 30 becomes 30. A negative size, as when margins exceed the space to
// stretch over, becomes 0.
double clampSize(double v, std::optional<double> lo, std::optional<double> hi) {
    if (hi && v > *hi) v = *hi;
    if (lo && v < *lo) v = *lo; // min wins over max
    return std::max(0.0, v);
}

// Per-axis access, so one routine serves rows and columns.
struct Axis {
    bool row;
    std::optional<double> size(const FlexStyle& s) const { return row ? s.width : s.height; }
    std::optional<double> minSize(const FlexStyle& s) const { return row ? s.minWidth : s.minHeight; }
    std::optional<double> maxSize(const FlexStyle& s) const { return row ? s.maxWidth : s.maxHeight; }
    double before(const FlexEdges& e) const { return row ? e.left : e.top; }
    double after(const FlexEdges& e) const { return row ? e.right : e.bottom; }
    double of(const Size& s) const { return row ? s.width : s.height; }
    Axis cross() const { return Axis{!row}; }
};
} // namespace

FlexStyle FlexStyle::fill() {
    FlexStyle s;
    s.position = FlexPosition::Absolute;
    s.left = s.top = s.right = s.bottom = 0.0;
    return s;
}

// Keys apply in the order the object yields them, and the first bad one ends the parse, so the
// caller gets a whole style or one message.
Expected<FlexStyle, std::string> parseFlexStyle(const Json& style) {
    FlexStyle s;
    if (style.is_null()) return s;
    if (!style.is_object()) return unexpected(std::string("Styl má být objekt."));
    for (auto it = style.begin(); it != style.end(); ++it) {
        const std::string& key = it.key();
        const Json& v = it.value();
        if (v.is_null()) continue;
        bool known = false;
        for (const auto& f : kOptionalFields) {
            if (key != f.key) continue;
            known = true;
            auto d = number(v, f.nonNegative);
            if (!d) return unexpected(badValue(key, f.nonNegative ? "nezáporné číslo" : "konečné číslo"));
            s.*f.field = *d;
        }
        for (const auto& f : kFactorFields) {
            if (key != f.key) continue;
            known = true;
            auto d = number(v, true);
            if (!d) return unexpected(badValue(key, "nezáporné číslo"));
            s.*f.field = *d;
        }
        for (const auto& f : kEdgeFields) {
            if (key != f.key) continue;
            known = true;
            auto d = number(v, f.nonNegative);
            if (!d) return unexpected(badValue(key, f.nonNegative ? "nezáporné číslo" : "konečné číslo"));
            FlexEdges& e = s.*f.edges;
            // Without a side the shorthand writes all four edges: margin -4 followed by marginLeft
            // 3 ends as -4, -4, -4, 3. A shorthand read later overwrites sides set before it.
            if (f.side)
                e.*f.side = *d;
            else
                e = FlexEdges{*d, *d, *d, *d};
        }
        // Holds a value only when readName refused the word. The known flag must still be set
        // beside it, or a good keyword would be refused as an unknown key.
        std::optional<std::string> expected;
        if (key == "flexDirection")
            expected = readName(v, kDirections, s.direction), known = true;
        else if (key == "alignItems")
            expected = readName(v, kAligns, s.alignItems, false), known = true;
        else if (key == "alignSelf")
            expected = readName(v, kAligns, s.alignSelf), known = true;
        else if (key == "justifyContent")
            expected = readName(v, kJustifies, s.justifyContent), known = true;
        else if (key == "position")
            expected = readName(v, kPositions, s.position), known = true;
        if (expected) return unexpected("Styl: " + key + " má být jedno z: " + *expected + ".");
        if (!known) return unexpected("Styl: neznámá vlastnost " + key + ".");
    }
    return s;
}

// Cuts the links in both directions, so parent and child may be destroyed in either order. Going
// through removeChild also invalidates the parent's layout.
FlexNode::~FlexNode() {
    if (parent_) parent_->removeChild(*this);
    for (FlexNode* c : children_) c->parent_ = nullptr;
}

// Any ancestor may take its size from this node, so the walk runs to the root. Siblings keep their
// caches and are skipped if their size stays the same.
void FlexNode::invalidate() {
    for (FlexNode* n = this; n; n = n->parent_) {
        n->layoutValid_ = false;
        // The slots fill from the first again: a lookup reads only the first measuredCount_.
        n->measuredCount_ = 0;
        // Must be reset together with the count. With a count of 1 but the next slot at 1, the new
        // size would land in slot 1 while the lookup read the outdated slot 0.
        n->nextSlot_ = 0;
    }
}

void FlexNode::markDirty() { invalidate(); }

void FlexNode::setStyle(const FlexStyle& style) {
    if (style == style_) return;
    style_ = style;
    invalidate();
}

// Two std::function values cannot be compared, so each call invalidates, even one passing the same
// measure again.
void FlexNode::setMeasure(Measure measure) {
    measure_ = std::move(measure);
    invalidate();
}

void FlexNode::setInsets(const FlexEdges& insets) {
    if (insets == insets_) return;
    insets_ = insets;
    invalidate();
}

void FlexNode::setIncluded(bool included) {
    if (included == included_) return;
    included_ = included;
    // Only the parent's placement changes; this node's subtree keeps its cached layout for when it
    // is included again.
    if (parent_) parent_->invalidate();
}

bool FlexNode::insertChild(FlexNode& child, std::size_t index) {
    // Starting at this node also refuses putting a node into itself, and nothing has changed yet
    // when false is returned.
    for (FlexNode* n = this; n; n = n->parent_)
        if (n == &child) return false;
    // Detaching comes before the clamp, so the index counts positions in the shortened list:
    // moving c to 0 in b, a, c passes through b, a and gives c, b, a.
    if (child.parent_) child.parent_->removeChild(child);
    index = std::min(index, children_.size());
    children_.insert(children_.begin() + static_cast<std::ptrdiff_t>(index), &child);
    child.parent_ = this;
    invalidate();
    return true;
}

void FlexNode::removeChild(FlexNode& child) {
    auto it = std::find(children_.begin(), children_.end(), &child);
    if (it == children_.end()) return;
    children_.erase(it);
    child.parent_ = nullptr;
    invalidate();
}

std::size_t FlexNode::lastPassNodeCount() { return gPassNodes; }

// The outer size this node would take for an available width; grow and shrink play no part. A row
// with padding 5 holding 30 by 10 and 20 by 15 gives 30 + 20 + 10 = 60 by 15 + 10 = 25.
Size FlexNode::intrinsicSize(double availableWidth) {
    for (int i = 0; i < measuredCount_; ++i)
        if (measuredFor_[i] == availableWidth) return measured_[i];
    const FlexEdges pad{style_.padding.top + insets_.top, style_.padding.right + insets_.right,
                        style_.padding.bottom + insets_.bottom, style_.padding.left + insets_.left};
    const double padH = pad.left + pad.right;
    const double padV = pad.top + pad.bottom;
    const double ownWidth = style_.width ? *style_.width : availableWidth;
    const double innerWidth = std::max(0.0, ownWidth - padH);
    Size content;
    // With both sizes fixed the content cannot matter, so the callback and the recursion are
    // spared.
    if (!(style_.width && style_.height)) {
        if (measure_) {
            content = measure_(innerWidth);
        } else {
            const bool row = style_.direction == FlexDirection::Row;
            for (FlexNode* c : children_) {
                if (!c->included_ || c->style_.position == FlexPosition::Absolute) continue;
                const FlexStyle& cs = c->style_;
                const double mH = cs.margin.left + cs.margin.right;
                const double mV = cs.margin.top + cs.margin.bottom;
                // A column passes its width down so that text wraps. A row does not know its
                // children's shares yet and asks for their unwrapped width.
                Size cz = c->intrinsicSize(row ? kInfinity : std::max(0.0, innerWidth - mH));
                // The basis replaces the measured size, as it does in layoutChildren, so the
                // container is sized for what its children start from.
                if (row && cs.basis) cz.width = clampSize(*cs.basis, cs.minWidth, cs.maxWidth);
                if (!row && cs.basis) cz.height = clampSize(*cs.basis, cs.minHeight, cs.maxHeight);
                if (row) {
                    content.width += cz.width + mH;
                    content.height = std::max(content.height, cz.height + mV);
                } else {
                    content.width = std::max(content.width, cz.width + mH);
                    content.height += cz.height + mV;
                }
            }
        }
    }
    Size out{style_.width ? *style_.width : content.width + padH,
             style_.height ? *style_.height : content.height + padV};
    out.width = clampSize(out.width, style_.minWidth, style_.maxWidth);
    out.height = clampSize(out.height, style_.minHeight, style_.maxHeight);
    measuredFor_[nextSlot_] = availableWidth;
    measured_[nextSlot_] = out;
    // The slots alternate, so a third width overwrites the older of the two.
    nextSlot_ = 1 - nextSlot_;
    measuredCount_ = std::min(measuredCount_ + 1, 2);
    return out;
}

// The given size wins: the root's own width, height, min and max are not consulted, and a negative
// size becomes 0.
void FlexNode::calculateLayout(double width, double height) {
    gPassNodes = 0;
    frame_ = Rect{{0, 0}, {std::max(0.0, width), std::max(0.0, height)}};
    layoutChildren(frame_.size.width, frame_.size.height);
}

void FlexNode::layoutChildren(double width, double height) {
    // Child frames are relative to this node, so they survive a mere move. Only a new size or a
    // change inside calls for work.
    if (layoutValid_ && laidOutSize_ == Size{width, height}) return;
    ++gPassNodes;
    if (children_.empty()) { // a leaf has nothing to place
        layoutValid_ = true;
        laidOutSize_ = Size{width, height};
        return;
    }
    const FlexStyle& s = style_;
    const double padL = s.padding.left + insets_.left, padR = s.padding.right + insets_.right;
    const double padT = s.padding.top + insets_.top, padB = s.padding.bottom + insets_.bottom;
    const Axis main{s.direction == FlexDirection::Row};
    const Axis cross = main.cross();
    const double innerW = std::max(0.0, width - padL - padR);
    const double innerH = std::max(0.0, height - padT - padB);
    const double innerMain = main.row ? innerW : innerH;
    const double innerCross = main.row ? innerH : innerW;
    const FlexEdges padding{padT, padR, padB, padL};

    std::vector<Item>& items = items_;
    // Each node has its own list, so the recursion further down does not disturb the one being
    // walked here.
    items.clear();
    for (FlexNode* c : children_) {
        if (!c->included_ || c->style_.position == FlexPosition::Absolute) continue;
        const FlexStyle& cs = c->style_;
        Item it;
        it.node = c;
        it.align = cs.alignSelf == FlexAlign::Auto ? s.alignItems : cs.alignSelf;
        const double crossMargins = cross.before(cs.margin) + cross.after(cs.margin);
        // A fixed size beats stretch. For other alignments this stays empty until the main size is
        // final, because the height of text in a row depends on the width it ends up with.
        if (auto fixed = cross.size(cs))
            it.crossSize = clampSize(*fixed, cross.minSize(cs), cross.maxSize(cs));
        else if (it.align == FlexAlign::Stretch)
            it.crossSize = clampSize(innerCross - crossMargins, cross.minSize(cs), cross.maxSize(cs));
        // Starting size by priority: basis, fixed size, content. A basis of 40 beside a width of
        // 80 starts at 40.
        double base;
        if (cs.basis)
            base = *cs.basis;
        else if (auto fixed = main.size(cs))
            base = *fixed;
        else if (main.row)
            base = c->intrinsicSize(std::max(0.0, innerMain - main.before(cs.margin) - main.after(cs.margin))).width;
        else
            base = c->intrinsicSize(it.crossSize ? *it.crossSize : std::max(0.0, innerCross - crossMargins)).height;
        it.base = base;
        // The base stays unclamped because shares of free space are added to it; the clamped
        // target decides between growing and shrinking.
        it.target = clampSize(base, main.minSize(cs), main.maxSize(cs));
        items.push_back(it);
    }

    // Flexible lengths: grow into free space or shrink out of overflow,
    // freezing items that hit their min or max until none does.
    auto margins = [&](const Item& it) {
        return main.before(it.node->style_.margin) + main.after(it.node->style_.margin);
    };
    double used = 0;
    for (const auto& it : items) used += it.target + margins(it);
    const bool growing = innerMain - used > 0;
    for (auto& it : items) {
        const double factor = growing ? it.node->style_.grow : it.node->style_.shrink;
        // Items without a factor sit out, as do those whose limit already works against the
        // direction: a growing item cut down by its max cannot grow.
        if (factor <= 0 || (growing ? it.base > it.target : it.base < it.target)) it.frozen = true;
    }
    const double initialFree = [&] {
        double sum = 0;
        for (const auto& it : items) sum += (it.frozen ? it.target : it.base) + margins(it);
        return innerMain - sum;
    }();
    // Each round freezes at least one item, so one per item plus a final check is enough. Two
    // items with grow 1 in 300, the first at most 50: both get 150, the first freezes at 50, and
    // the second gets 250 in the next round.
    for (std::size_t round = 0; round <= items.size(); ++round) {
        double free = innerMain, factors = 0, scaled = 0;
        bool any = false;
        for (const auto& it : items) {
            free -= (it.frozen ? it.target : it.base) + margins(it);
            if (it.frozen) continue;
            any = true;
            factors += growing ? it.node->style_.grow : it.node->style_.shrink;
            scaled += it.node->style_.shrink * it.base;
        }
        if (!any) break;
        // Factors adding up to less than 1 hand out just that fraction: a single item with grow
        // 0.5 and 100 free takes 50. The smaller magnitude wins, so later rounds do not exceed
        // what remains.
        if (factors < 1) {
            const double part = initialFree * factors;
            if (std::abs(part) < std::abs(free)) free = part;
        }
        double violation = 0;
        for (std::size_t i = 0; i < items.size(); ++i) {
            Item& it = items[i];
            if (it.frozen) continue;
            const FlexStyle& cs = it.node->style_;
            // Growth follows the factor alone; shrinking is also weighted by the base. Bases 100
            // and 50 with shrink 1 and an overflow of 30 lose 20 and 10.
            double t = it.base;
            if (growing && factors > 0)
                t += free * cs.grow / factors;
            else if (!growing && scaled > 0)
                t += free * cs.shrink * it.base / scaled;
            it.target = t;
            it.clamped = clampSize(t, main.minSize(cs), main.maxSize(cs));
            violation += it.clamped - t;
        }
        for (std::size_t i = 0; i < items.size(); ++i) {
            Item& it = items[i];
            if (it.frozen) continue;
            const double diff = it.clamped - it.target;
            // The sign of the total tells which limits to settle first. Widths 80 and 80 in 100,
            // the first at least 70: both fall to 50, the first is raised by 20 and freezes at 70,
            // then the second ends at 30. The tolerance absorbs rounding.
            if (std::abs(violation) < 1e-9 || (violation > 0 && diff > 0) || (violation < 0 && diff < 0))
                it.frozen = true;
            it.target = it.clamped;
        }
    }

    used = 0;
    for (const auto& it : items) used += it.target + margins(it);
    const double free = innerMain - used;
    const auto n = static_cast<double>(items.size());
    double lead = 0, between = 0;
    // On overflow free is negative: Center and FlexEnd then start before the padding edge,
    // SpaceBetween packs at the start, and the other two spacings centre the overflow.
    switch (s.justifyContent) {
    case FlexJustify::FlexStart: break;
    case FlexJustify::Center: lead = free / 2; break;
    case FlexJustify::FlexEnd: lead = free; break;
    case FlexJustify::SpaceBetween:
        if (free > 0 && items.size() > 1) between = free / (n - 1);
        break;
    case FlexJustify::SpaceAround:
        // Two items of 20 in 100 leave 60: the gap is 30 with half of it in front, so they start
        // at 15 and 65.
        if (free > 0 && !items.empty())
            between = free / n, lead = between / 2;
        else
            lead = free / 2;
        break;
    case FlexJustify::SpaceEvenly:
        // The same 60 makes three gaps of 20, so the items start at 20 and 60.
        if (free > 0)
            between = free / (n + 1), lead = between;
        else
            lead = free / 2;
        break;
    }

    double pos = main.before(padding) + lead;
    for (auto& it : items) {
        FlexNode* c = it.node;
        const FlexStyle& cs = c->style_;
        const double mainSize = it.target;
        const double crossMarginBefore = cross.before(cs.margin);
        const double crossMarginAfter = cross.after(cs.margin);
        // For a row the width is final by now, so wrapped text reports its true height.
        double crossSize;
        if (it.crossSize)
            crossSize = *it.crossSize;
        else if (main.row)
            crossSize = c->intrinsicSize(mainSize).height;
        else
            crossSize = c->intrinsicSize(std::max(0.0, innerCross - crossMarginBefore - crossMarginAfter)).width;
        const double mainPos = pos + main.before(cs.margin);
        pos = mainPos + mainSize + main.after(cs.margin) + between;
        double crossPos = cross.before(padding) + crossMarginBefore;
        // Negative when the child is larger than its parent: centred, it sticks out on both sides;
        // at FlexEnd, past the start.
        const double room = innerCross - crossSize - crossMarginBefore - crossMarginAfter;
        if (it.align == FlexAlign::Center)
            crossPos += room / 2;
        else if (it.align == FlexAlign::FlexEnd)
            crossPos += room;
        c->frame_ = main.row ? Rect{{mainPos, crossPos}, {mainSize, crossSize}}
                             : Rect{{crossPos, mainPos}, {crossSize, mainSize}};
        c->layoutChildren(c->frame_.size.width, c->frame_.size.height);
    }

    // Absolute children: offsets from the edges inside the insets, ignoring padding.
    const double boxW = std::max(0.0, width - insets_.left - insets_.right);
    const double boxH = std::max(0.0, height - insets_.top - insets_.bottom);
    for (FlexNode* c : children_) {
        if (!c->included_ || c->style_.position != FlexPosition::Absolute) continue;
        const FlexStyle& cs = c->style_;
        double w, h;
        if (cs.width)
            w = *cs.width;
        else if (cs.left && cs.right)
            w = boxW - *cs.left - *cs.right - cs.margin.left - cs.margin.right;
        else
            w = c->intrinsicSize(boxW).width;
        w = clampSize(w, cs.minWidth, cs.maxWidth);
        // The width is already clamped, so text is measured at the width it will have.
        if (cs.height)
            h = *cs.height;
        else if (cs.top && cs.bottom)
            h = boxH - *cs.top - *cs.bottom - cs.margin.top - cs.margin.bottom;
        else
            h = c->intrinsicSize(w).height;
        h = clampSize(h, cs.minHeight, cs.maxHeight);
        // Left beats right when both are given. In a box 200 wide, right 10 and width 40 give 200
        // - 10 - 40 = 150. With neither, the child starts at the padding edge: the inset
        // subtracted here is added back for the frame.
        double x = cs.left    ? *cs.left + cs.margin.left
                   : cs.right ? boxW - *cs.right - cs.margin.right - w
                              : padL - insets_.left + cs.margin.left;
        double y = cs.top      ? *cs.top + cs.margin.top
                   : cs.bottom ? boxH - *cs.bottom - cs.margin.bottom - h
                               : padT - insets_.top + cs.margin.top;
        c->frame_ = Rect{{x + insets_.left, y + insets_.top}, {w, h}};
        c->layoutChildren(w, h);
    }
    // Recorded last, with the size it holds for, which the check at the top compares.
    layoutValid_ = true;
    laidOutSize_ = Size{width, height};
}

} // namespace tarn::ui

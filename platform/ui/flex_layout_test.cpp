/*
 * Checks layout, caching, tree edits and style parsing. Most trees are written as JSON and built
 * by Tree through parseFlexStyle, so those layout tests exercise the parser too. The tests then
 * run calculateLayout and compare frames, and the caching test also reads lastPassNodeCount to see
 * how much of the tree was visited.
 */
#include "core/json_fields.h"
#include "ui/flex_layout.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <vector>

namespace tarn::ui {
namespace {

// A tree from {"style": {...}, "measure": [width, lines], "children": [...]}.
// "measure" makes a text-like leaf: `width` wide on one line, wrapping into
// lines of 20 when narrower.
struct Tree {
    // Owns the nodes, which refer to each other by raw pointers. Holding them by unique_ptr keeps
    // their addresses steady: build holds a reference to its node while the recursion appends more
    // and the vector may reallocate.
    std::vector<std::unique_ptr<FlexNode>> nodes;

    FlexNode& build(const Json& spec) {
        nodes.push_back(std::make_unique<FlexNode>());
        FlexNode& n = *nodes.back();
        auto style = parseFlexStyle(spec.value("style", Json::object()));
        EXPECT_TRUE(style.has_value()) << spec.dump();
        // The expectation above does not stop the test, so a refused style is reported and the
        // node keeps the defaults.
        if (style) n.setStyle(*style);
        if (spec.contains("measure")) {
            // Only the first element is read; the number of lines follows from the width on offer.
            // A width of 150 offered 100 needs ceil(1.5) = 2 lines and returns 100 by 40. The
            // lower bound of 1 avoids dividing by zero.
            const double w = spec["measure"][0].get<double>();
            n.setMeasure([w](double available) {
                const double lines = available >= w ? 1 : std::ceil(w / std::max(1.0, available));
                return Size{std::min(w, available), 20 * lines};
            });
        }
        std::size_t i = 0;
        for (const auto& c : spec.value("children", Json::array())) n.insertChild(build(c), i++);
        return n;
    }
};

// Parents come before their children, the order in which the expected frames are listed. Each
// frame stays in its own parent's coordinates and is not converted to the root's.
void collect(const FlexNode& n, std::vector<Rect>& out) {
    for (const FlexNode* c : n.children()) {
        out.push_back(c->frame());
        collect(*c, out);
    }
}

std::vector<Rect> framesOf(const FlexNode& root) {
    std::vector<Rect> out;
    collect(root, out);
    return out;
}

Rect R(double x, double y, double w, double h) { return Rect{{x, y}, {w, h}}; }

struct LayoutCase {
    const char* name;
    Size size;
    const char* tree;
    std::vector<Rect> frames; // every node below the root, depth first
};

// Expected numbers can be worked out by hand. In the first case 350 - 50 leaves 300, shared 1 to 2
// as 100 and 200. In the nested case the second container is 200 wide, so the gap is 200 - 20 - 30
// = 150 and its last child starts at 20 + 150 = 170, centred at (200 - 40) / 2 = 80.
TEST(FlexLayout, FramesOfTrees) {
    const LayoutCase cases[] = {
        {"row: fixed and grow",
         {350, 100},
         R"({"style":{"flexDirection":"row"},"children":[{"style":{"width":50}},{"style":{"flexGrow":1}},{"style":{"flexGrow":2}}]})",
         {R(0, 0, 50, 100), R(50, 0, 100, 100), R(150, 0, 200, 100)}},
        {"column: padding and margins",
         {200, 300},
         R"({"style":{"padding":10},"children":[{"style":{"height":50,"margin":5}},{"style":{"flexGrow":1,"marginTop":10}}]})",
         {R(15, 15, 170, 50), R(10, 80, 180, 210)}},
        {"grow clamped by max",
         {300, 50},
         R"({"style":{"flexDirection":"row"},"children":[{"style":{"flexGrow":1,"maxWidth":50}},{"style":{"flexGrow":1}}]})",
         {R(0, 0, 50, 50), R(50, 0, 250, 50)}},
        {"shrink clamped by min",
         {100, 20},
         R"({"style":{"flexDirection":"row"},"children":[{"style":{"width":80,"flexShrink":1,"minWidth":70}},{"style":{"width":80,"flexShrink":1}}]})",
         {R(0, 0, 70, 20), R(70, 0, 30, 20)}},
        {"no shrink overflows",
         {100, 20},
         R"({"style":{"flexDirection":"row"},"children":[{"style":{"width":80}},{"style":{"width":80}}]})",
         {R(0, 0, 80, 20), R(80, 0, 80, 20)}},
        {"min wins over max; basis over width",
         {200, 100},
         R"({"style":{"flexDirection":"row","alignItems":"flex-start"},"children":[{"style":{"width":10,"minWidth":30,"maxWidth":20,"height":5}},{"style":{"flexBasis":40,"width":80,"minHeight":12}}]})",
         {R(0, 0, 30, 5), R(30, 0, 40, 12)}},
        {"absolute children ignore padding",
         {200, 100},
         R"({"style":{"padding":10},"children":[{"style":{"height":10}},{"style":{"position":"absolute","left":5,"top":6,"width":20,"height":30}},{"style":{"position":"absolute","right":10,"bottom":10,"width":40,"height":20}},{"style":{"position":"absolute","left":0,"right":0,"top":0,"bottom":0}}]})",
         {R(10, 10, 180, 10), R(5, 6, 20, 30), R(150, 70, 40, 20), R(0, 0, 200, 100)}},
        {"nested containers",
         {300, 200},
         R"({"style":{"flexDirection":"row"},"children":[
             {"style":{"width":100,"padding":10},"children":[{"style":{"height":20}},{"style":{"height":30}}]},
             {"style":{"flexGrow":1,"flexDirection":"row","alignItems":"center","justifyContent":"space-between"},
              "children":[{"style":{"width":20,"height":20}},{"style":{"width":30,"height":40}}]}]})",
         {R(0, 0, 100, 200), R(10, 10, 80, 20), R(10, 30, 80, 30), R(100, 0, 200, 200), R(0, 90, 20, 20),
          R(170, 80, 30, 40)}},
        {"justify center, align flex-end",
         {100, 100},
         R"({"style":{"justifyContent":"center","alignItems":"flex-end"},"children":[{"style":{"width":20,"height":20}},{"style":{"width":40,"height":20}}]})",
         {R(80, 30, 20, 20), R(60, 50, 40, 20)}},
        {"space-evenly",
         {100, 10},
         R"({"style":{"flexDirection":"row","justifyContent":"space-evenly"},"children":[{"style":{"width":20}},{"style":{"width":20}}]})",
         {R(20, 0, 20, 10), R(60, 0, 20, 10)}},
        {"space-around and flex-end",
         {100, 10},
         R"({"style":{"flexDirection":"row","justifyContent":"space-around"},"children":[{"style":{"width":20}},{"style":{"width":20,"alignSelf":"flex-end","height":4}}]})",
         {R(15, 0, 20, 10), R(65, 6, 20, 4)}},
        {"content size of a container",
         {200, 200},
         R"({"style":{"alignItems":"flex-start"},"children":[{"style":{"padding":5,"flexDirection":"row"},"children":[{"style":{"width":30,"height":10}},{"style":{"width":20,"height":15}}]}]})",
         {R(0, 0, 60, 25), R(5, 5, 30, 10), R(35, 5, 20, 15)}},
        {"text wraps to the column's width",
         {100, 100},
         R"({"children":[{"measure":[150]},{"measure":[60],"style":{"alignSelf":"center"}}]})",
         {R(0, 0, 100, 40), R(20, 40, 60, 20)}},
        {"stretch inside cross margins",
         {100, 50},
         R"({"style":{"flexDirection":"row","alignItems":"flex-start"},"children":[{"style":{"alignSelf":"stretch","width":10,"marginTop":5,"marginBottom":5}}]})",
         {R(0, 5, 10, 40)}},
    };
    for (const auto& c : cases) {
        Tree t;
        FlexNode& root = t.build(Json::parse(c.tree));
        root.calculateLayout(c.size.width, c.size.height);
        const auto frames = framesOf(root);
        // Stops here on a mismatch, because the loop below indexes both lists with the same
        // counter.
        ASSERT_EQ(frames.size(), c.frames.size()) << c.name;
        for (std::size_t i = 0; i < frames.size(); ++i) {
            const Rect& a = frames[i];
            const Rect& e = c.frames[i];
            // Compared with a tolerance, since shares of free space come from divisions.
            EXPECT_TRUE(std::abs(a.origin.x - e.origin.x) < 1e-9 && std::abs(a.origin.y - e.origin.y) < 1e-9 &&
                        std::abs(a.size.width - e.size.width) < 1e-9 && std::abs(a.size.height - e.size.height) < 1e-9)
                << c.name << " node " << i << ": " << a.origin.x << "," << a.origin.y << " " << a.size.width << "x"
                << a.size.height;
        }
    }
}

TEST(FlexLayout, ResizeAndOneChangeRelayout) {
    Tree t;
    FlexNode& root = t.build(Json::parse(
        R"({"style":{"flexDirection":"row"},"children":[{"style":{"flexGrow":1},"children":[{"style":{"height":10}}]},
            {"style":{"width":100},"children":[{"style":{"height":10}},{"style":{"height":10}}]}]})"));
    root.calculateLayout(300, 100);
    EXPECT_EQ(root.children()[0]->frame(), R(0, 0, 200, 100));
    EXPECT_EQ(root.children()[1]->frame(), R(200, 0, 100, 100));
    const std::size_t full = FlexNode::lastPassNodeCount();
    // The root, its two columns and their three leaves; leaves count as well.
    EXPECT_EQ(full, 6u);

    root.calculateLayout(300, 100);
    EXPECT_EQ(FlexNode::lastPassNodeCount(), 0u) << "nothing changed";

    root.calculateLayout(500, 80); // the window grew wider and shorter
    // The fixed column keeps its 100, so the growing one takes 500 - 100 = 400, and its leaf
    // stretches along while keeping its height of 10.
    EXPECT_EQ(root.children()[0]->frame(), R(0, 0, 400, 80));
    EXPECT_EQ(root.children()[1]->frame(), R(400, 0, 100, 80));
    EXPECT_EQ(root.children()[0]->children()[0]->frame(), R(0, 0, 400, 10));

    // One leaf of the fixed column changes: its siblings' subtrees are not laid out again.
    FlexNode* leaf = root.children()[1]->children()[1];
    // Works on a copy, because setStyle compares the new style with the stored one to see whether
    // anything changed.
    FlexStyle s = leaf->style();
    s.height = 30;
    leaf->setStyle(s);
    EXPECT_TRUE(root.isDirty());
    // Invalidation climbs from the leaf to the root but does not reach the sibling column.
    EXPECT_FALSE(root.children()[0]->isDirty());
    root.calculateLayout(500, 80);
    EXPECT_EQ(leaf->frame(), R(0, 10, 100, 30));
    // Three nodes are visited: the root, the fixed column and the changed leaf. The others come
    // out at their old size and are skipped.
    EXPECT_LT(FlexNode::lastPassNodeCount(), full);
}

// A centred box sized by its content: children added after any number of
// earlier passes count at once, never a measurement from before them.
TEST(FlexLayout, ContentAddedAfterEarlierPassesIsMeasured) {
    for (int passes = 1; passes <= 3; ++passes) {
        SCOPED_TRACE(passes);
        Tree t;
        FlexNode& root = t.build(Json::parse(R"({"style":{"alignItems":"center"},"children":[{"children":[{}]}]})"));
        FlexNode& box = *root.children()[0];
        FlexNode& inner = *box.children()[0];
        for (int i = 0; i < passes; ++i) {
            // The height differs on each pass, because a repeated size would return from the
            // root's cached layout without doing anything.
            root.calculateLayout(800, 600 + i); // each pass measures the box again
            EXPECT_EQ(box.frame().size, (Size{0, 0}));
        }
        // Declared after the tree, so it is destroyed first and takes itself out of inner while
        // that node still exists.
        FlexNode text;
        text.setMeasure([](double available) { return Size{std::min(97.0, available), 14}; });
        // Must clear the sizes remembered by inner, the box and the root; otherwise the box would
        // still answer 0 by 0 for a width of 800.
        inner.insertChild(text, 0);
        // Same size as the last pass above, so the new layout can come only from the insertion,
        // not from a resize.
        root.calculateLayout(800, 600 + passes - 1);
        // The box takes the text's width of 97 and is centred at (800 - 97) / 2 = 351.5.
        EXPECT_EQ(box.frame(), R(351.5, 0, 97, 14));
        EXPECT_EQ(text.frame(), R(0, 0, 97, 14));
    }
}

TEST(FlexLayout, TreeEdits) {
    FlexNode root, a, b, c;
    root.insertChild(a, 0);
    root.insertChild(b, 0);
    root.insertChild(c, 99); // clamped to the end
    EXPECT_EQ(root.children(), (std::vector<FlexNode*>{&b, &a, &c}));
    root.insertChild(c, 0); // reorder
    EXPECT_EQ(root.children(), (std::vector<FlexNode*>{&c, &b, &a}));
    // The root is an ancestor of a, so accepting it would make the parent links circular.
    EXPECT_FALSE(a.insertChild(root, 0)) << "no cycles";
    EXPECT_FALSE(a.insertChild(a, 0));
    a.insertChild(b, 0); // moves from root
    EXPECT_EQ(root.children(), (std::vector<FlexNode*>{&c, &a}));
    EXPECT_EQ(b.parent(), &a);
    {
        // Leaves scope while still a child of the root, which makes its destructor do the
        // unlinking.
        FlexNode gone;
        root.insertChild(gone, 0);
    }
    EXPECT_EQ(root.children().size(), 2u) << "a destroyed node leaves its parent";
    root.removeChild(c);
    EXPECT_EQ(c.parent(), nullptr);
}

TEST(FlexLayout, StyleFromJavaScript) {
    struct Case {
        const char* json;
        const char* error; // part of the message; null when accepted
    };
    // A null value is accepted and leaves the default. The errors are matched by a fragment that
    // names the key, the accepted words or the expected type.
    const Case cases[] = {
        {R"({"flexDirection":"row","flexGrow":1,"width":10,"margin":-4,"paddingTop":2,"alignSelf":"auto"})", nullptr},
        {R"({"width":null})", nullptr},
        {R"({"colour":"red"})", "neznámá vlastnost colour"},
        {R"({"width":-1})", "width má být nezáporné číslo"},
        {R"({"width":"10px"})", "width má být"},
        {R"({"padding":-1})", "padding má být"},
        {R"({"flexGrow":-1})", "flexGrow"},
        {R"({"flexDirection":"diagonal"})", "column, row"},
        {R"({"alignItems":"auto"})", "alignItems má být jedno z"},
        {R"({"justifyContent":true})", "justifyContent"},
        {R"([1])", "objekt"},
    };
    for (const auto& c : cases) {
        auto r = parseFlexStyle(Json::parse(c.json));
        if (!c.error) {
            EXPECT_TRUE(r.has_value()) << c.json;
            continue;
        }
        // Stops the test if the style was accepted, as there would be no error to read on the next
        // line.
        ASSERT_FALSE(r.has_value()) << c.json;
        EXPECT_NE(r.error().find(c.error), std::string::npos) << c.json << " → " << r.error();
    }
    // The single side overrides the shorthand for the left edge alone, and a negative offset
    // passes where a negative width is refused.
    auto s = parseFlexStyle(Json::parse(R"({"margin":-4,"marginLeft":3,"position":"absolute","left":-2})"));
    ASSERT_TRUE(s.has_value());
    EXPECT_EQ(s->margin, (FlexEdges{-4, -4, -4, 3}));
    EXPECT_EQ(s->position, FlexPosition::Absolute);
    EXPECT_EQ(s->left, -2.0);
}

} // namespace
} // namespace tarn::ui

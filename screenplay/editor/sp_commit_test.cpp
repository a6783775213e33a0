// The prop commit: its order, its thresholds, and the layout it ends in.
#include <cmath>

#include "document/sp_palette.h"
#include "editor/sp_editor_test_util.h"
#include "text/standard_attributes.h"

namespace tarn {
namespace {

using sptest::kThree;

// Drives the view the way its owner does: setters only stage properties, and commitProps, called
// directly or through load, compares them with what was applied last and does the work. The tests
// then read the result from the fake host (insets, exclusions, transitions, highlights), the
// view's geometry and styler, the captured logs and the dispatched events. Because a commit acts
// on differences, order matters: a test loads first, clears what the load recorded, and only then
// makes the change it measures. Calling make() gives a fresh view and host, so cases in a loop do
// not inherit applied values.
class SPCommit : public sptest::EditorFixture {
protected:
    int storageEdits = 0;
    int observer = 0;
    void watchStorage() {
        // Edits are counted through the storage's own observer, so a restyle that changes only
        // attributes is seen as well as a change of characters.
        observer = view->textView().storage().addObserver(
            [this](const text::TextStorage&, const text::TextStorage::EditInfo&) { ++storageEdits; });
        // Counting starts from zero here, since the counter belongs to the fixture and outlives
        // the views that a loop makes.
        storageEdits = 0;
    }
};

TEST_F(SPCommit, FirstCommitLoadsAndTheSamePropsChangeNothing) {
    ScopedLogCapture logs;
    load(kThree, "1");
    EXPECT_TRUE(logs.contains("commitProps: první props"));
    EXPECT_EQ(text(), "INT. BYT - NOC\nJana vejde.\nJANA");
    EXPECT_EQ(view->appliedRevision(), "1");

    // A skipped commit must also be silent: the record count is compared, so even one extra log
    // line from the repeated commits fails the test.
    const auto before = logs.records().size();
    events.clear();
    view->commitProps();
    view->setRevision("1");
    view->commitProps();
    EXPECT_EQ(logs.records().size(), before);
    EXPECT_TRUE(events.empty());
}

// The applied range is 0.5 to 3.0, and NaN lands on the lower bound. 1.0009 is inside the range
// but too close to the current 1.0 to count as a change, so it stays at 1.0.
TEST_F(SPCommit, ZoomIsClampedAndSmallChangesAreIgnored) {
    struct Case {
        double zoom;
        double applied;
    };
    for (const Case c : {Case{0.2, 0.5}, Case{7, 3.0}, Case{NAN, 0.5}, Case{1.5, 1.5}, Case{1.0009, 1.0}}) {
        make();
        load(kThree, "1");
        // Watching begins after the load, whose own text edits would otherwise hide whether the
        // zoom restyled anything.
        watchStorage();
        view->setZoom(c.zoom);
        view->commitProps();
        EXPECT_DOUBLE_EQ(view->geometry().zoom(), c.applied) << c.zoom;
        if (c.applied == 1.0)
            EXPECT_EQ(storageEdits, 0) << "no restyle for " << c.zoom;
        else
            EXPECT_GT(storageEdits, 0) << "restyled for " << c.zoom;
        // The scale is the zoom times a fit factor that never exceeds 1. A page of 793.92 plus 20
        // of margin fits in 1000, so the factor is 1 and the scale equals the zoom.
        EXPECT_DOUBLE_EQ(view->styler().scale, c.applied) << "a page fits a view 1000 wide";
    }
}

TEST_F(SPCommit, ColourSchemeAndViewMode) {
    load(kThree, "1");
    EXPECT_TRUE(host->dark) << "\"dark\" at creation";
    EXPECT_FALSE(host->background.has_value()) << "pages supply the paper";

    // Both "system" and the empty string leave the host dark. Screen mode has no page views to
    // supply the paper, so the background must now be set, here to black.
    for (const char* scheme : {"system", ""}) {
        view->setColorScheme(scheme);
        view->setViewMode("screen");
        view->commitProps();
        EXPECT_TRUE(host->dark) << scheme;
        // Asserted rather than expected, because the next line dereferences the optional.
        ASSERT_TRUE(host->background.has_value());
        EXPECT_EQ(*host->background, (text::Color{0, 0, 0, 1})) << scheme;
    }
    view->setColorScheme("light");
    view->commitProps();
    EXPECT_FALSE(host->dark);
    EXPECT_EQ(*host->background, spPaperColor());
    EXPECT_FALSE(view->styler().darkInk);
}

TEST_F(SPCommit, SwitchingToScreenModeReflowsInPlace) {
    load(kThree, "1");
    events.clear();
    view->setViewMode("screen");
    view->commitProps();
    EXPECT_EQ(view->styler().mode, SPViewMode::screen);
    EXPECT_TRUE(view->styler().darkInk) << "the ink flipped with the mode";
    // The reflow reports the visible element at once; the zoom relayout would defer it.
    EXPECT_EQ(count("onEditorVisible"), 1u);
    // An empty clock shows that the report counted above was not joined by a second one waiting on
    // a timer.
    EXPECT_EQ(clock.pendingCount(), 0u);
    EXPECT_TRUE(host->exclusions.empty());
    EXPECT_TRUE(view->geometry().pageViews().empty());
    EXPECT_DOUBLE_EQ(host->containerSize().width, 1000 - 40);
    // The bottom inset works out as round(21.25) = 21, times 3, which is 63.
    EXPECT_EQ(host->containerInsets(), (SPInsets{16, 20, 3 * std::round(17 * 1.25), 0}));
}

TEST_F(SPCommit, SideInsetsBelowHalfAPointAreNotApplied) {
    load(kThree, "1");
    ScopedLogCapture logs;
    view->setContentInsetLeft(0.4);
    view->commitProps();
    // The commit does notice the 0.4 change; the threshold only decides whether it is applied as a
    // side inset and animated.
    EXPECT_TRUE(logs.contains("commitProps: insetLR"));
    EXPECT_TRUE(host->transitions.empty());
    EXPECT_EQ(view->geometry().appliedSideInsets(), std::make_pair(0.0, 0.0));
    // The layout reads the live inset all the same.
    EXPECT_NEAR(host->containerInsets().left, 0.4 + (1000 - 0.4 - 793.92) / 2, 1e-9);
}

// A transition needs a loaded document, a change of side insets alone, and a host that can take a
// snapshot. The sections below remove these conditions one at a time.
TEST_F(SPCommit, OnlyAPureSideInsetChangeAnimates) {
    view->setContentInsetLeft(200);
    view->commitProps();
    EXPECT_TRUE(host->transitions.empty()) << "no document loaded yet";

    load(kThree, "1");
    view->setContentInsetLeft(100);
    view->commitProps();
    ASSERT_EQ(host->transitions.size(), 1u);
    const SPSideTransition& t = host->transitions.back();
    EXPECT_TRUE(t.snapshotBelow) << "pages: the anchor page keeps its place";
    EXPECT_FALSE(t.fade);
    // The two movements mirror each other: the new layout starts displaced to where the old one
    // stood, and the snapshot of the old one ends displaced by the opposite amount.
    EXPECT_EQ(t.snapshotEnd, t.scrollStart.inverted());

    struct Case {
        const char* what;
        // A plain function pointer is enough, as the lambdas in the table capture nothing. Each
        // stages one further property for the same commit as the inset.
        void (*also)(TarnScreenplayView&);
    };
    const Case cases[] = {
        {"revision", [](TarnScreenplayView& v) { v.setRevision("2"); }},
        {"layout", [](TarnScreenplayView& v) { v.setLayoutJson(R"({"pages":[]})"); }},
        {"zoom", [](TarnScreenplayView& v) { v.setZoom(2); }},
        {"format", [](TarnScreenplayView& v) { v.setFormat("letter"); }},
        {"mode", [](TarnScreenplayView& v) { v.setViewMode("screen"); }},
    };
    for (const Case& c : cases) {
        make();
        load(kThree, "1");
        view->setContentInsetLeft(300);
        c.also(*view);
        view->commitProps();
        EXPECT_TRUE(host->transitions.empty()) << c.what;
    }
    // In screen mode, a change that also flips the ink does not animate either.
    make();
    load(kThree, "1");
    // The mode is committed by itself first, so the next commit differs only in the inset and the
    // colour scheme.
    view->setViewMode("screen");
    view->commitProps();
    view->setContentInsetRight(200);
    view->setColorScheme("light");
    view->commitProps();
    EXPECT_TRUE(host->transitions.empty());
    // Without a snapshot (reduced motion) the new layout shows at once.
    make();
    load(kThree, "1");
    host->setCanSnapshot(false);
    view->setContentInsetLeft(150);
    view->commitProps();
    EXPECT_TRUE(host->transitions.empty());
    EXPECT_GT(host->transitionCancels, 0);
}

TEST_F(SPCommit, ScreenModeSideInsetTransitionSlidesAndFades) {
    view->setViewMode("screen");
    load(kThree, "1");
    view->setContentInsetLeft(100);
    view->commitProps();
    ASSERT_EQ(host->transitions.size(), 1u);
    const SPSideTransition& t = host->transitions.back();
    EXPECT_TRUE(t.fade);
    EXPECT_FALSE(t.snapshotBelow);
    // With 100 more on the left, the new text begins 100 to the left, over the old position, while
    // the snapshot slides 100 to the right and fades.
    EXPECT_DOUBLE_EQ(t.scrollStart.tx, -100);
    EXPECT_DOUBLE_EQ(t.snapshotEnd.tx, 100);
}

// The revision decides whether elements are read at all: it is still "1", so the new JSON is
// staged but the text stays.
TEST_F(SPCommit, NewElementsWithoutANewRevisionAreNotLoaded) {
    load(kThree, "1");
    view->setElementsJson(R"([{"id":"x","type":"action","text":"jiný"}])");
    view->commitProps();
    EXPECT_EQ(text(), "INT. BYT - NOC\nJana vejde.\nJANA");
}

TEST_F(SPCommit, HighlightsRunAgainForAReorderedList) {
    view->setHighlightIds({"s1", "c1"});
    load(kThree, "1");
    // Ranges cover a paragraph's content without its line feed: the heading is 14 long, "Jana
    // vejde." starts at 15 and ends at 26, and "JANA" starts at 27.
    EXPECT_EQ(host->highlights, (std::vector<text::TextRange>{{0, 14}, {27, 4}}));
    // Cleared so that a skipped pass would leave the list empty. The ranges themselves come out
    // the same, because renderHighlights walks the paragraphs and only looks ids up in a set.
    host->highlights.clear();
    view->setHighlightIds({"c1", "s1"});
    view->commitProps();
    EXPECT_EQ(host->highlights.size(), 2u);
}

TEST_F(SPCommit, PageGeometryOfTheLayout) {
    struct Case {
        const char* name;
        SPSize size;
        double zoom;
        const char* mode;
        double left, right; // side insets
        double scale;       // expected styler scale (pages)
        double containerWidth;
        double contentWidth;
        double leftInset; // expected container left inset
    };
    // About 0.605: 500 less 20 of margin, over the page width. At zoom 3 the page is therefore 3 *
    // 480 = 1440 wide and the content 1460.
    const double fit500 = (500.0 - 20) / 793.92;
    // Side insets may take at most half the width: 200 and 100 in 300 shrink to 100 and 50. The
    // text would then get 300 - 150 - 40 = 110, and the container's floor of 120 applies, as it
    // does for 150 - 40 in the last row.
    const Case cases[] = {
        {"A4 at zoom 1 in 1000", {1000, 800}, 1, "pages", 0, 0, 1, 793.92, 1000, 103.04},
        {"zoom 3 in 500", {500, 800}, 3, "pages", 0, 0, 3 * fit500, 793.92 * 3 * fit500, 793.92 * 3 * fit500 + 20, 10},
        {"insets scaled to half the width", {300, 800}, 1, "screen", 200, 100, 0, 120, 300, 100 + 20},
        {"narrow screen", {150, 800}, 1, "screen", 0, 0, 0, 120, 150, 20},
    };
    for (const Case& c : cases) {
        make(c.size);
        view->setZoom(c.zoom);
        view->setViewMode(c.mode);
        view->setContentInsetLeft(c.left);
        view->setContentInsetRight(c.right);
        load(kThree, "1");
        // A scale of 0 marks the screen-mode rows, where the styler's scale is not checked.
        if (c.scale > 0) {
            EXPECT_NEAR(view->styler().scale, c.scale, 1e-9) << c.name;
        }
        EXPECT_NEAR(host->containerSize().width, c.containerWidth, 1e-9) << c.name;
        EXPECT_NEAR(host->horizontalContentSize().width, c.contentWidth, 1e-9) << c.name;
        EXPECT_NEAR(host->containerInsets().left, c.leftInset, 1e-9) << c.name;
    }
    // Read without a commit or a load: the effective insets follow the staged properties and the
    // view's width directly.
    make({300, 800});
    view->setContentInsetLeft(200);
    view->setContentInsetRight(100);
    EXPECT_EQ(view->geometry().effectiveSideInsets(), std::make_pair(100.0, 50.0));
}

TEST_F(SPCommit, PagesBandsAndPageTopsFollowTheLayout) {
    load(kThree, "1");
    EXPECT_EQ(host->exclusions.size(), 3u) << "no layout yet: three full-page bands";
    ASSERT_EQ(view->geometry().pageViews().size(), 1u);
    EXPECT_DOUBLE_EQ(view->geometry().pageViews()[0].frame.y, 16);

    // Offset 15 is the first character of the second paragraph, the one the layout below names as
    // the top of page 2.
    const auto paraStyle = [&](std::int64_t at) {
        return *view->textView().storage().attributes(at).paragraphStyle(text::kParagraphStyleKey());
    };
    EXPECT_GT(paraStyle(15).paragraphSpacingBefore, 0);
    const std::string layout =
        R"J({"pages":[{"n":1,"firstRow":0,"lastRow":50},{"n":2,"firstRow":2,"lastRow":57,"topId":"a1",
            "deco":[{"row":0,"xIn":1.5,"text":"(POKRAČ.)"}]}]})J";
    view->setLayoutJson(layout);
    view->commitProps();
    EXPECT_EQ(paraStyle(15).paragraphSpacingBefore, 0) << "a page-top paragraph has no space before it";
    EXPECT_EQ(host->exclusions, spPageBandRects(view->geometry().pages(), SPPageFormat::a4, 1));
    ASSERT_EQ(view->geometry().pageViews().size(), 2u);
    EXPECT_FALSE(view->geometry().pageViews()[1].number.hidden);
    EXPECT_EQ(view->geometry().pageViews()[1].decos.at(0).text, "(POKRAČ.)");
    EXPECT_DOUBLE_EQ(view->geometry().pageViews()[1].frame.y, 1138.24 + 16);

    // The same bands again replace nothing.
    const int updates = host->exclusionUpdates;
    view->geometry().updatePageBands();
    EXPECT_EQ(host->exclusionUpdates, updates);

    ScopedLogCapture logs;
    // Broken JSON is logged and dropped as a whole, so the two pages from the previous commit
    // remain in force.
    view->setLayoutJson("{nejde");
    view->commitProps();
    EXPECT_EQ(view->geometry().pages().size(), 2u) << "an undecodable layout keeps the pages";
    EXPECT_TRUE(logs.contains("Nelze přečíst layoutJson"));
}

TEST_F(SPCommit, SmartTypeSourceKeepsTheLastGoodValue) {
    // Bad entries are dropped one by one: a numeric id, a bare string and an object without a name
    // go, and only JANA stays. The string "true" is not accepted as a boolean, so the flag is
    // false.
    view->setSmartTypeJson(R"({"characters":[{"name":"JANA"},{"id":3,"name":"X"},"Y",{}],"canOpenCast":"true"})");
    view->commitProps();
    ASSERT_EQ(view->smartSource().characters.size(), 1u);
    EXPECT_EQ(view->smartSource().characters[0].name, "JANA");
    EXPECT_FALSE(view->smartSource().canOpenCast);

    ScopedLogCapture logs;
    // Well-formed JSON, but an array where an object is expected: the whole value is refused and
    // the earlier characters are kept.
    view->setSmartTypeJson("[1,2]");
    view->commitProps();
    EXPECT_EQ(view->smartSource().characters.size(), 1u);
    EXPECT_TRUE(logs.contains("Nelze přečíst smartTypeJson"));
}

TEST_F(SPCommit, NonFiniteAndNegativeInsetsAreSanitised) {
    view->setContentInsetTop(NAN);
    view->setContentInsetBottom(-20);
    view->setContentInsetLeft(INFINITY);
    view->setContentInsetRight(-5);
    // Checked before any commit, since the setters themselves replace NaN, infinity and negative
    // values with 0.
    EXPECT_EQ(view->props().insetTop, 0);
    EXPECT_EQ(view->props().insetBottom, 0);
    EXPECT_EQ(view->props().insetLeft, 0);
    EXPECT_EQ(view->props().insetRight, 0);
    load(kThree, "1");
    view->commitProps();
    EXPECT_TRUE(std::isfinite(host->containerInsets().left));
    EXPECT_EQ(host->contentInset().top, 0);
}

} // namespace
} // namespace tarn

namespace tarn {
namespace {

// Builds 200 paragraphs with ids p0 to p199, enough text for several pages, so that a wrong scroll
// position would show another element.
std::string longScript() {
    std::string doc = "[";
    for (int i = 0; i < 200; ++i)
        doc += std::string(i ? "," : "") + R"({"id":"p)" + std::to_string(i) + R"(","text":"Jana vejde do pokoje."})";
    return doc + "]";
}

// The first load of a script shows the top of page 1, whatever geometry the
// same commit applies with it.
TEST_F(SPCommit, TheFirstLoadShowsTheTopOfPageOne) {
    struct Case {
        const char* name;
        const char* format;
        double zoom;
        double side;
    };
    for (const Case c : {Case{"a4", "a4", 1, 0}, Case{"letter", "letter", 1, 0}, Case{"zoom", "a4", 1.5, 0},
                         Case{"small zoom", "a4", 0.7, 0}, Case{"side insets", "a4", 1, 120}}) {
        // A new view is essential: loadDocument goes to the top only on a view's first load and
        // later keeps the remembered offset.
        make();
        view->setFormat(c.format);
        view->setZoom(c.zoom);
        view->setContentInsetLeft(c.side);
        view->setContentInsetTop(52);
        load(longScript(), "1");
        // The top of the content lies at minus the top inset, so 52 gives -52 rather than 0.
        EXPECT_DOUBLE_EQ(host->contentOffset().y, -52) << c.name;
        // Lets a visible-element report deferred by the relayout fire, so the last event is the
        // settled one.
        clock.advance(1);
        EXPECT_EQ(last("onEditorVisible")["elementId"], "p0") << c.name;
    }
}

} // namespace
} // namespace tarn

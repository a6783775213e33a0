/*
 * Checks the prop conversions, the number format and the change list of the props record. The
 * change list is tried one field at a time from the defaults, then with several fields at once,
 * where order and the caller's own verdict on the texts matter.
 */
#include "editor/sp_props.h"

#include <gtest/gtest.h>

#include <cmath>

namespace tarn {
namespace {

TEST(SPProps, ConversionsTakeOnlyTheExactNames) {
    EXPECT_EQ(spFormatFromProp("letter"), SPPageFormat::letter);
    // Near misses in case or by a trailing space fall back like the empty string does.
    for (const char* other : {"A4", "letter ", "Letter", "", "a4"})
        EXPECT_EQ(spFormatFromProp(other), SPPageFormat::a4) << other;
    EXPECT_EQ(spViewModeFromProp("screen"), SPViewMode::screen);
    for (const char* other : {"Screen", "pages", ""}) EXPECT_EQ(spViewModeFromProp(other), SPViewMode::pages) << other;
}

TEST(SPProps, ShortNumbers) {
    EXPECT_EQ(spShortNumber(1.0), "1.0");
    EXPECT_EQ(spShortNumber(0.25), "0.25");
    EXPECT_EQ(spShortNumber(-3), "-3.0");
    EXPECT_EQ(spShortNumber(NAN), "nan");
}

TEST(SPProps, EqualityAndChanges) {
    SPProps a;
    EXPECT_EQ(a.changes(std::nullopt), "první props");
    SPProps b = a;
    EXPECT_EQ(a, b);
    b.zoom = NAN;
    // Comparing the record with itself shows that equality goes through the fields, with no
    // shortcut for the same object.
    EXPECT_NE(b, b) << "a NaN never equals";

    struct Case {
        void (*change)(SPProps&);
        const char* description;
    };
    // Each row alters one field of a default record. The last one makes the records unequal yet
    // expects an empty description, since `quoteEnabled` is not listed.
    const Case cases[] = {
        {[](SPProps& p) { p.elementsJson = "[]"; }, "elements"},
        {[](SPProps& p) { p.revision = "2"; }, "revision"},
        {[](SPProps& p) { p.layoutJson = "{}"; }, "layout"},
        {[](SPProps& p) { p.smartTypeJson = "{}"; }, "smartType"},
        {[](SPProps& p) { p.format = SPPageFormat::letter; }, "format"},
        {[](SPProps& p) { p.zoom = 1.5; }, "zoom 1.0→1.5"},
        {[](SPProps& p) { p.readOnly = true; }, "readOnly"},
        {[](SPProps& p) { p.colorScheme = "light"; }, "colorScheme"},
        {[](SPProps& p) { p.viewMode = SPViewMode::screen; }, "viewMode"},
        {[](SPProps& p) { p.insetTop = 64; }, "insetTop 0.0→64.0"},
        {[](SPProps& p) { p.insetBottom = 8; }, "insetBottom 0.0→8.0"},
        {[](SPProps& p) { p.insetRight = 200; }, "insetLR"},
        {[](SPProps& p) { p.typeShortcutsInMenu = true; }, "typeShortcuts"},
        {[](SPProps& p) { p.highlightIds = {"x"}; }, "highlight"},
        {[](SPProps& p) { p.quoteEnabled = true; }, ""},
    };
    for (const Case& c : cases) {
        // A new copy for each row keeps earlier changes out of the expected text.
        SPProps next = a;
        c.change(next);
        EXPECT_NE(next, a) << c.description;
        EXPECT_EQ(next.changes(a), c.description);
    }
    SPProps many = a;
    many.revision = "9";
    many.insetLeft = 1;
    many.zoom = 2;
    // Items follow the order of the checks in changes(), not of the assignments: zoom was set last
    // but comes before the inset.
    EXPECT_EQ(many.changes(a), "revision, zoom 1.0→2.0, insetLR");
    // A caller that compared the document texts says so; they are not compared again.
    EXPECT_EQ(many.changes(a, false), "elements, revision, zoom 1.0→2.0, insetLR");
    // The texts are equal here, so passing true gives the same list as passing nothing.
    EXPECT_EQ(many.changes(a, true), "revision, zoom 1.0→2.0, insetLR");
}

} // namespace
} // namespace tarn

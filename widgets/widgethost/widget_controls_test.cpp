/*
 * Tests the control faces and the layout helpers as plain values, without drawing anything.
 * entryWith builds an entry with full permissions and at most one action state, and the tables
 * then run phase, ink and column through the face functions. The layout tests check which
 * candidate lists are offered, how many items each leaves uncounted on screen, and how an id picks
 * its avatar colour.
 */
#include "widgethost/widget_controls.h"

#include <gtest/gtest.h>

#include "widgethost/widget_layout.h"

namespace tarn::widgets {
namespace {

// The date of each entry built here; a state is live or over relative to it, not to the real
// clock.
constexpr double kControlsNow = 1'750'000'000;

// The default key matches the kind "meeting" and item "4" that the confirm tests ask for. Task
// tests must pass "task:5", or the state would not be found.
TarnEntry entryWith(std::optional<WidgetActionState> state, const char* key = "meeting:4") {
    TarnSnapshot s;
    s.schema = 2;
    s.owner = "u1";
    s.can = WCan{true, true, true};
    TarnEntry e{kControlsNow, s, false, {}};
    if (state) e.actions[key] = *state;
    return e;
}

TEST(WidgetControls, ConfirmButtonPhaseToFaceTable) {
    const WText cs("cs"), en("en");
    // Ends 5 s after the entry's date, so the phase still applies.
    auto st = [](ActionPhase p) { return WidgetActionState{p, kControlsNow + 5, {}, {}}; };
    struct Row {
        std::optional<WidgetActionState> state;
        bool compact;
        const WText* w;
        PillFace pill;
        bool tappable;
    } rows[] = {
        {{}, false, &cs, {"checkmark", "Přijmout", false}, true},
        {{}, true, &cs, {"checkmark", "", false}, true},
        {st(ActionPhase::Ask), true, &cs, {"checkmark", "Opravdu?", true}, true},
        {st(ActionPhase::Ask), false, &en, {"checkmark", "Sure?", true}, true},
        {st(ActionPhase::Busy), false, &cs, {"ellipsis", "Chvilku…", false}, false},
        {st(ActionPhase::Busy), false, &en, {"ellipsis", "One sec…", false}, false},
        {st(ActionPhase::Busy), true, &cs, {"ellipsis", "", false}, false},
        {st(ActionPhase::Done), false, &cs, {"checkmark", "Přijato", false}, false},
        {st(ActionPhase::Done), true, &cs, {"checkmark", "", true}, false},
        {st(ActionPhase::Failed), true, &cs, {"exclamationmark", "Nepodařilo se", false}, false},
        {st(ActionPhase::Failed), false, &en, {"exclamationmark", "Failed", false}, false},
    };
    for (const auto& r : rows) {
        // Label and done label are the caller's own text and stay Czech in the English rows too;
        // only the built-in words such as "Sure?" follow the language in w.
        ConfirmFace f = confirmFace(entryWith(r.state), "meeting", "4", "r7", "Přijmout", "Přijato", *r.w, r.compact);
        EXPECT_TRUE(f.shown);
        EXPECT_EQ(f.pill, r.pill) << f.pill.symbol << " " << f.pill.text;
        // Just the idle and Ask rows take a tap; busy, done and failed show a pill only.
        EXPECT_EQ(f.tap.has_value(), r.tappable);
    }
    // Idle asks; ask runs with the snapshot's owner, the rev and an empty target.
    auto idle = confirmFace(entryWith({}), "meeting", "4", "r7", "Přijmout", "Přijato", cs, true);
    // std::get throws when the variant holds the other intent, so this checks the kind as well as
    // the fields.
    EXPECT_EQ(std::get<AskIntent>(*idle.tap), (AskIntent{"meeting", "4"}));
    EXPECT_EQ(idle.accessibility, "Přijmout");
    auto ask = confirmFace(entryWith(st(ActionPhase::Ask)), "meeting", "4", "r7", "P", "D", cs, false);
    EXPECT_EQ(std::get<RunIntent>(*ask.tap), (RunIntent{"meeting", "4", "u1", "r7", ""}));
    // A state whose until equals the entry's date no longer applies.
    auto expired = confirmFace(entryWith(WidgetActionState{ActionPhase::Ask, kControlsNow, {}, {}}), "meeting", "4", "",
                               "P", "D", cs, false);
    // The expired Ask falls back to the idle face, so the next tap asks again instead of running.
    EXPECT_FALSE(expired.pill.prominent);
    EXPECT_TRUE(std::holds_alternative<AskIntent>(*expired.tap));
}

TEST(WidgetControls, NoButtonWithoutOwnerSnapshotOrOnTheSample) {
    const WText cs("cs");
    TarnEntry noOwner = entryWith({});
    noOwner.snapshot.edit().owner.reset();
    TarnEntry sample = entryWith({});
    sample.isSample = true;
    TarnEntry none = entryWith({});
    none.snapshot.reset();
    for (const TarnEntry* e : {&noOwner, &sample, &none}) {
        EXPECT_FALSE(confirmFace(*e, "meeting", "4", "", "P", "D", cs, false).shown);
        WTask t;
        t.id = "4";
        // The task itself allows a tap, so the missing intent can only come from the entry.
        t.tap = true;
        EXPECT_FALSE(taskCheckFace(*e, t).tap);
    }
}

TEST(WidgetControls, TaskCheckTargetsAndLabels) {
    WTask task;
    task.id = "5";
    task.title = "Poslat shot list";
    // Not tappable and no state: the plain ring.
    EXPECT_FALSE(taskCheckFace(entryWith({}, "task:5"), task).tap);
    // Not tappable, but a live busy state: a button on a full ring.
    auto busy =
        taskCheckFace(entryWith(WidgetActionState{ActionPhase::Busy, kControlsNow + 9, {}, {}}, "task:5"), task);
    ASSERT_TRUE(busy.tap);
    EXPECT_EQ(busy.phase, ActionPhase::Busy);
    task.tap = true;
    auto idle = taskCheckFace(entryWith({}, "task:5"), task);
    EXPECT_EQ(*idle.tap, (RunIntent{"task", "5", "u1", "", "done"}));
    EXPECT_EQ(idle.accessibility, "Hotovo: Poslat shot list");
    // Done with a previous column turns the tap into an undo: the target is "progress" and the
    // label changes with it.
    auto undo = taskCheckFace(
        entryWith(WidgetActionState{ActionPhase::Done, kControlsNow + 9, "progress", kControlsNow}, "task:5"), task);
    EXPECT_EQ(undo.tap->to, "progress");
    EXPECT_EQ(undo.accessibility, "Vrátit: Poslat shot list");
    auto failed =
        taskCheckFace(entryWith(WidgetActionState{ActionPhase::Failed, kControlsNow + 9, "x", {}}, "task:5"), task);
    // The state holds the previous column "x", yet a failed run is retried towards "done".
    EXPECT_EQ(failed.tap->to, "done");
    // Without permission no button.
    TarnEntry denied = entryWith({}, "task:5");
    // The task is still tappable and the owner still set, so the permission alone takes the button
    // away.
    denied.snapshot.edit().can->task = false;
    EXPECT_FALSE(taskCheckFace(denied, task).tap);
}

TEST(WidgetControls, RingTable) {
    const WColor primary = named::white;
    // The white primary is opaque, so the track's alpha is 1 * 0.28.
    const WColor track = {1, 1, 1, 0.28};
    const TarnInk full{RenderingMode::FullColor, ColorScheme::Dark},
        accented{RenderingMode::Accented, ColorScheme::Dark};
    struct Row {
        const TarnInk* ink;
        const char* column;
        std::optional<ActionPhase> phase;
        double arc;
        WColor arcColor;
        WColor track;
    } rows[] = {
        {&full, "todo", {}, 0, named::orange, track},
        {&full, "done", {}, 0, named::orange, track},
        {&full, "progress", {}, 0.25, named::orange, track},
        {&full, "review", {}, 0.75, named::blue, track},
        {&full, "review", ActionPhase::Ask, 0.75, named::blue, track},
        {&full, "todo", ActionPhase::Busy, 1.0, named::green, track},
        {&full, "progress", ActionPhase::Failed, 0.25, named::orange, named::red},
        {&accented, "review", {}, 0.75, named::white, track},
        {&accented, "todo", ActionPhase::Failed, 0, named::white, track},
    };
    // Done is left out of the rows because it returns a filled face without arc or track; it is
    // checked after the loop.
    for (const auto& r : rows) {
        RingFace f = ringFace(*r.ink, r.column, r.phase, primary);
        EXPECT_FALSE(f.filled);
        EXPECT_EQ(f.arc, r.arc) << r.column;
        EXPECT_EQ(f.arcColor, r.arcColor) << r.column;
        EXPECT_EQ(f.track, r.track) << r.column;
        EXPECT_EQ(f.symbol.has_value(), r.phase == ActionPhase::Failed);
    }
    RingFace done = ringFace(full, "todo", ActionPhase::Done, primary);
    EXPECT_TRUE(done.filled);
    EXPECT_EQ(done.fill, named::green);
    EXPECT_EQ(ringFace(accented, "todo", ActionPhase::Done, primary).fill, (WColor{1, 1, 1, 0.3}));
    EXPECT_EQ(pillColors(full, true, primary).background, named::green);
    EXPECT_EQ(pillColors(accented, true, primary).background, (WColor{1, 1, 1, 0.3}));
    EXPECT_EQ(pillColors(full, false, primary).background, (WColor{1, 1, 1, 0.13}));
}

TEST(WidgetLayout, FitListCandidates) {
    // Five items at hand out of nine, at most three rows: the candidates go from three rows down
    // to one, and the first leaves 9 - 3 = 6.
    auto c = fitListCandidates(5, 9, 3, 1, true);
    ASSERT_EQ(c.size(), 3u);
    EXPECT_EQ(c[0].rows, 3);
    EXPECT_EQ(c[0].more, 6);
    EXPECT_EQ(c[2].rows, 1);
    // Two columns of three rows hold all five, filled down the first column before the second, so
    // there is no count. Two rows hold four and leave 5 - 4 = 1.
    auto two = fitListCandidates(5, 5, 3, 2, true);
    ASSERT_EQ(two.size(), 3u);
    EXPECT_EQ(two[0].columns, (std::vector<std::vector<std::size_t>>{{0, 1, 2}, {3, 4}}));
    EXPECT_FALSE(two[0].more);
    EXPECT_EQ(two[1].columns, (std::vector<std::vector<std::size_t>>{{0, 1}, {2, 3}}));
    EXPECT_EQ(two[1].more, 1);
    // With no items at hand there is no candidate, even though the total is 4.
    EXPECT_TRUE(fitListCandidates(0, 4, 3, 1, true).empty());
    // The last argument turns the count off; with true the same input gave 6.
    EXPECT_FALSE(fitListCandidates(5, 9, 3, 1, false)[0].more);
}

TEST(WidgetLayout, MediumListTrailingCounts) {
    // Counts of 1 and 2 out of three mean the first candidate shows two items and the second one.
    auto three = mediumListCandidates(3, 3);
    EXPECT_EQ(three[0].more, 1);
    EXPECT_EQ(three[1].more, 2);
    auto one = mediumListCandidates(1, 1);
    EXPECT_FALSE(one[0].more);
    EXPECT_FALSE(one[1].more);
    // Unlike the fit list, an empty list still gives a candidate here, which shows nothing and
    // counts all four.
    auto none = mediumListCandidates(0, 4);
    EXPECT_EQ(none[0].shown, 0u);
    EXPECT_EQ(none[0].more, 4);
}

TEST(WidgetLayout, AvatarPaletteHash) {
    // The hash starts at 0, so a single letter is its own code: 97 = 13 * 7 + 6. An empty id stays
    // at 0 and takes the first colour.
    EXPECT_EQ(avatarPaletteIndex("a"), 6); // 97 mod 7
    EXPECT_EQ(avatarPaletteColor("a"), named::indigo);
    EXPECT_EQ(avatarPaletteIndex(""), 0);
    EXPECT_EQ(avatarPaletteColor(""), named::purple);
    // "ab": (97 * 31 + 98) mod 9973 = 3105, mod 7 = 4.
    EXPECT_EQ(avatarPaletteIndex("ab"), 4);
    // Scalars, not bytes: "č" is U+010D = 269.
    EXPECT_EQ(avatarPaletteIndex("č"), 269 % 7);
    // Long ids wrap at 9973 on every step.
    std::string longId(50, 'z');
    // The same hash redone by hand; 'z' is ASCII, so a char equals its scalar. It runs 122, 3904,
    // then 121146, which wraps to 1470 on the third step.
    std::int64_t h = 0;
    for (char ch : longId) h = (h * 31 + ch) % 9973;
    EXPECT_EQ(avatarPaletteIndex(longId), h % 7);
}

} // namespace
} // namespace tarn::widgets

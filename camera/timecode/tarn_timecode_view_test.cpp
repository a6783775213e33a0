/*
 * Drives the timecode view on a virtual clock and a made-up wall time, so ticks, text and repaints
 * can be checked without waiting. The two times are separate: the scheduler's clock decides when
 * the label ticks, the wall time what it shows. Tests of the label call show() first and then move
 * time, while the others work on a bare TimecodeModel or on the props that declare() registers and
 * look at the resulting style.
 */
#include "timecode/tarn_timecode_view.h"

#include "timecode/tarn_timecode_scanner_view.h"

#include <cmath>
#include <cstdlib>

#include <QCoreApplication>
#include <QEvent>
#include <gtest/gtest.h>

#include "core/scheduler.h"

namespace tarn::timecode {
namespace {

// Counts paint events of a widget.
class PaintCounter : public QObject {
public:
    int paints = 0;
    bool eventFilter(QObject* o, QEvent* e) override {
        if (e->type() == QEvent::Paint) ++paints;
        // The base filter returns false, so the event still reaches the widget and painting goes
        // on as usual.
        return QObject::eventFilter(o, e);
    }
};

// Member order matters: the queue is scoped to the clock and the view reads `wall`, so both clocks
// are built before the view and destroyed after it.
struct LabelFixture : ::testing::Test {
    VirtualClock clock;
    ScopedMainQueue scoped{clock};
    double wall = 1'767'268'800.0; // 2026-01-01T12:00:00Z
    TarnTimecodeView view{[this] { return wall; }};
    PaintCounter counter;
    std::string oldTz;

    void SetUp() override {
        // The value is copied before setenv, which may invalidate the pointer that getenv
        // returned. When TZ was not set, oldTz stays empty and TearDown removes the variable
        // again.
        if (const char* tz = std::getenv("TZ")) oldTz = tz;
        // With the zone fixed to UTC the starting wall time reads 12:00:00 on a machine in any
        // zone.
        setenv("TZ", "UTC0", 1);
    }
    void TearDown() override {
        if (oldTz.empty())
            unsetenv("TZ");
        else
            setenv("TZ", oldTz.c_str(), 1);
    }
    TimecodeLabel& show() {
        QWidget* w = view.widget();
        w->resize(600, 120);
        // Installed before show(), so the first paint is counted too.
        w->installEventFilter(&counter);
        w->show();
        QCoreApplication::processEvents();
        return *view.label();
    }
    // Moves both clocks and lets the label paint.
    void advance(double seconds) {
        // The wall time moves first, because the ticks that run inside clock.advance() read it. In
        // the other order they would still see the old time and the text would not change.
        wall += seconds;
        clock.advance(seconds);
        QCoreApplication::processEvents();
    }
};

TEST_F(LabelFixture, PropsAreSanitisedInTheirSetters) {
    struct Case {
        Json value;
        double fps;
        double fontSize;
        double offsetMs;
    };
    // One value goes to three setters with different rules: -25 is a valid offset but gives the
    // fallbacks 25 and 64 for fps and font size. The string "30" is not parsed, and NAN is a
    // number to Json, so it tests the finiteness check and not the null case.
    const Case cases[] = {
        {0, 25, 64, 0},        {-25, 25, 64, -25}, {Json(), 25, 64, 0},          {NAN, 25, 64, 0},
        {INFINITY, 25, 64, 0}, {"30", 25, 64, 0},  {29.97, 29.97, 29.97, 29.97},
    };
    for (const Case& c : cases) {
        TimecodeModel m;
        m.setFps(c.value);
        m.setFontSize(c.value);
        m.setOffsetMs(c.value);
        EXPECT_EQ(m.style().fps, c.fps) << c.value;
        EXPECT_EQ(m.style().fontSize, c.fontSize) << c.value;
        EXPECT_EQ(m.style().offsetMs, c.offsetMs) << c.value;
    }
    TimecodeModel m;
    // Names match by exact case, so "Bold" counts as unknown and gives the default weight.
    m.setWeight("Bold");
    EXPECT_EQ(m.style().weight, FontWeight::Semibold);
    m.setWeight("heavy");
    EXPECT_EQ(m.style().weight, FontWeight::Heavy);
    m.setDesign("serif");
    EXPECT_EQ(m.style().design, FontDesign::Monospaced);
    m.setDesign("default");
    EXPECT_EQ(m.style().design, FontDesign::Default);
    m.setAlignment("trailing");
    EXPECT_EQ(m.style().textAlignment, Alignment::Trailing);
    m.setAlignment("center");
    EXPECT_EQ(m.style().alignment, Alignment::Center);
    m.setColorHex("#FFF");
    EXPECT_EQ(m.style().color, HexColor{});
    m.setColorHex("00FF0080");
    EXPECT_EQ(m.style().color.alpha, 128);
}

TEST_F(LabelFixture, ModelTellsOnlyOfChanges) {
    TimecodeModel m;
    int changes = 0;
    m.setObserver([&] { ++changes; });
    // 25 is already the default, so the style compares equal and the observer stays silent.
    m.setFps(25);
    m.setColorHex("nonsense"); // white, as before
    EXPECT_EQ(changes, 0);
    m.setFps(50);
    m.setDropFrame(true);
    EXPECT_EQ(changes, 2);
}

TEST_F(LabelFixture, TicksTwicePerFrameAndRepaintsOnlyOnANewText) {
    TimecodeLabel& label = show();
    EXPECT_EQ(label.text(), "12:00:00:00");
    // Half a frame at 25 fps: 1 / (2 × 25) = 0.02 s.
    EXPECT_DOUBLE_EQ(label.tickInterval(), 0.02);
    view.model().setFps(Json());
    EXPECT_DOUBLE_EQ(label.tickInterval(), 0.02);

    // The wall clock stands still: ticks run, nothing repaints.
    QCoreApplication::processEvents();
    // Taken after the event queue is drained, so paints left over from show() do not count against
    // the ticks.
    const int before = counter.paints;
    clock.advance(1);
    QCoreApplication::processEvents();
    EXPECT_EQ(counter.paints, before);
    EXPECT_EQ(label.text(), "12:00:00:00");

    // One frame later: one repaint.
    advance(0.04);
    EXPECT_EQ(label.text(), "12:00:00:01");
    EXPECT_EQ(counter.paints, before + 1);

    view.model().setOffsetMs(-3'600'000);
    QCoreApplication::processEvents();
    EXPECT_EQ(label.text(), "11:00:00:01");

    view.model().setFps(30);
    EXPECT_NEAR(label.tickInterval(), 1.0 / 60, 1e-9);
    view.model().setFps(0.1);
    // Half a frame at 0.1 fps would be 5 s; the interval is capped at one second.
    EXPECT_DOUBLE_EQ(label.tickInterval(), 1.0);
    // With the offset the time is 39600.04 s after midnight, which makes 3960 whole frames at 0.1
    // fps, and 3960 s reads as 01:06:00.
    EXPECT_EQ(label.text(), "01:06:00:00"); // one frame per 10 s, each shown as a second
    view.model().setFps(25);

    view.widget()->hide();
    // Counted after hiding: tasks already queued may still run out during the advance, but the
    // hidden label must not add to them.
    const std::size_t pending = clock.pendingCount();
    advance(5);
    EXPECT_EQ(label.text(), "11:00:00:01"); // stopped: the last text stays
    EXPECT_LE(clock.pendingCount(), pending);
}

TEST_F(LabelFixture, TextShrinksToFitDownToThreeTenths) {
    TimecodeLabel& label = show();
    EXPECT_DOUBLE_EQ(label.fittedFontSize(), 64);
    view.widget()->resize(200, 120);
    EXPECT_LT(label.fittedFontSize(), 64);
    // The exact size at this width depends on the font's metrics, so only the bounds are checked;
    // the floor is 64 × 0.3 = 19.2.
    EXPECT_GE(label.fittedFontSize(), 64 * 0.3);
    view.widget()->resize(2, 2);
    EXPECT_DOUBLE_EQ(label.fittedFontSize(), 64 * 0.3);
}

TEST_F(LabelFixture, LabelDeletedByItsParentFirstIsForgotten) {
    show();
    delete view.widget();
    EXPECT_EQ(view.label(), nullptr);
    // The model outlives the label. Changing it and then running the clock would reach the deleted
    // label if an observer or a queued tick still held on to it.
    view.model().setFps(50);
    advance(1);
    EXPECT_EQ(view.model().style().fps, 50);
}

TEST_F(LabelFixture, DeclaredPropsTakeNullForNonFiniteNumbers) {
    host::ViewDefinition d;
    host::ViewBuilder<TarnTimecodeView> b(d);
    TarnTimecodeView::declare(b);
    ASSERT_NE(d.prop("fps"), nullptr);
    // Set away from the default first, so that null giving 25 can be told from null doing nothing.
    d.prop("fps")->set(view, 50);
    EXPECT_EQ(view.model().style().fps, 50);
    d.prop("fps")->set(view, Json());
    EXPECT_EQ(view.model().style().fps, 25);
    d.prop("weight")->set(view, "bold");
    EXPECT_EQ(view.model().style().weight, FontWeight::Bold);
    d.prop("colorHex")->set(view, Json());
    EXPECT_EQ(view.model().style().color, HexColor{});
}

// Each wrong type is refused: by the host for a typed prop, in the setter for
// a number whose null stands for NaN; nothing changes either way.
TEST_F(LabelFixture, WrongTypesAreRefused) {
    host::ViewDefinition timecode;
    host::ViewBuilder<TarnTimecodeView> tb(timecode);
    TarnTimecodeView::declare(tb);
    host::ViewDefinition scanner;
    host::ViewBuilder<TarnTimecodeScannerView> sb(scanner);
    TarnTimecodeScannerView::declare(sb);
    // None of these is a default, so a wrong value that fell back to 25, 0 or 64 would show up as
    // a change.
    timecode.prop("fps")->set(view, 30);
    timecode.prop("offsetMs")->set(view, 40);
    timecode.prop("fontSize")->set(view, 50);
    const TimecodeStyle before = view.model().style();

    struct Case {
        const host::ViewDefinition* def;
        const char* prop;
        Json bad;
    } cases[] = {
        {&timecode, "offsetMs", "10"},  {&timecode, "fps", true},          {&timecode, "fps", Json::array({30})},
        {&timecode, "fontSize", "big"}, {&timecode, "dropFrame", 1},       {&timecode, "dropFrame", "true"},
        {&timecode, "weight", 700},     {&timecode, "colorHex", 0xff0000}, {&timecode, "alignment", Json::object()},
        {&timecode, "design", false},   {&scanner, "active", 1},           {&scanner, "active", "yes"},
        {&scanner, "active", nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.prop) + " = " + c.bad.dump());
        const host::PropDefinition* prop = c.def->prop(c.prop);
        ASSERT_NE(prop, nullptr);
        // A typed prop is only asked whether its type matches. For an Any prop the setter itself
        // runs and must refuse ahead of the model, since TimecodeModel::setFps would turn `true`
        // into 25. That branch passes the timecode view, so a scanner row has to name a typed
        // prop.
        if (prop->type != host::ArgType::Any) {
            EXPECT_FALSE(host::argMatches(prop->type, c.bad)); // the host refuses it and logs it
        } else {
            prop->set(view, c.bad);
            EXPECT_EQ(view.model().style(), before);
        }
    }
    // The fallbacks stay: NaN arrives as null.
    timecode.prop("fps")->set(view, Json());
    EXPECT_EQ(view.model().style().fps, 25);
    EXPECT_TRUE(host::argMatches(scanner.prop("active")->type, true));
}

} // namespace
} // namespace tarn::timecode

/*
 * Tests the bot character from its pure rules up to its props set from script. A fake environment,
 * a fixed clock and a constant random source make the frames repeatable, so poses can be compared
 * with exact numbers. Drawing is checked by painting into images and reading pixels, and memory by
 * comparing the heap before and after many paints. The last tests go through the script host and
 * count how often the view passes a changed value on.
 */
#include "bot/bot_view.h"

#include <QApplication>
#include <QImage>
#include <QPainter>
#include <gtest/gtest.h>

#include "bot/tarn_bot_avatar_module.h"
#include "bot/tarn_bot_avatar_view.h"
#include "host/host_views.h"
#include "host/js_runtime.h"
#include "host/screen_view_controller.h"
#include "host/test_modules.h"
#include "host/wrong_type_test_support.h"
#include "ui/application.h"
#include "ui/qt_backend.h"
#include "ui/window.h"

// Bytes the process holds on its heap now: the sanitizer's count under ASan
// (which answers mallinfo with zeros), glibc's otherwise.
#if defined(__SANITIZE_ADDRESS__)
#define TARN_BOT_TEST_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
// The feature test is nested rather than joined with &&, because a compiler without __has_feature
// could not parse the call even behind a false defined().
#define TARN_BOT_TEST_ASAN 1
#endif
#endif
#ifdef TARN_BOT_TEST_ASAN
#include <sanitizer/allocator_interface.h>
#else
#include <malloc.h>
#endif

namespace tarn::bot {
namespace {

std::size_t heapInUse() {
#ifdef TARN_BOT_TEST_ASAN
    return __sanitizer_get_current_allocated_bytes();
#else
    return mallinfo2().uordblks;
#endif
}

// Answers from plain fields that a test can flip. Use change() once a widget exists: it writes the
// field and then notifies, in that order, because the widget's callback reads the environment
// again. A field set directly would go unnoticed until something else made the widget reconsider.
class FakeBotEnvironment : public BotEnvironment {
public:
    bool lowPower() const override { return low; }
    bool reduceMotion() const override { return reduce; }
    bool appActive() const override { return active; }
    bool background() const override { return back; }
    void change(bool FakeBotEnvironment::*field, bool value) {
        this->*field = value;
        notify();
    }
    bool low = false, reduce = false, active = true, back = false;
};

TEST(BotView, StillAndPausedTruthTable) {
    struct Case {
        BotMotion motion;
        bool reduce, low, active, back, onScreen;
        bool still, paused;
    };
    // The columns are motion, reduce, low, active, back and onScreen, then the expected still and
    // paused. After two rows that run freely, three rows each add one cause of stillness and three
    // each add one cause of pausing alone; the last row mixes several.
    const Case cases[] = {
        {BotMotion::full, false, false, true, false, true, false, false},
        {BotMotion::calm, false, false, true, false, true, false, false},
        {BotMotion::none, false, false, true, false, true, true, true},
        {BotMotion::full, true, false, true, false, true, true, true},
        {BotMotion::full, false, true, true, false, true, true, true},
        {BotMotion::full, false, false, false, false, true, false, true},
        {BotMotion::full, false, false, true, true, true, false, true},
        {BotMotion::full, false, false, true, false, false, false, true},
        {BotMotion::calm, false, true, false, true, false, true, true},
    };
    for (const Case& c : cases) {
        const BotRunInputs in{c.motion, c.reduce, c.low, c.active, c.back, c.onScreen};
        EXPECT_EQ(botStill(in), c.still) << static_cast<int>(c.motion) << c.reduce << c.low << c.active << c.back
                                         << c.onScreen;
        EXPECT_EQ(botPaused(in), c.paused)
            << static_cast<int>(c.motion) << c.reduce << c.low << c.active << c.back << c.onScreen;
    }
    EXPECT_EQ(botFrameIntervalMs(BotMotion::calm, 60), 34); // at most 30 a second
    // 1000 / 60 = 16.67 and 1000 / 120 = 8.33 are rounded down. A reported rate of 0 is taken as
    // 60, and calm then lifts its 16 to 34.
    EXPECT_EQ(botFrameIntervalMs(BotMotion::full, 60), 16);
    EXPECT_EQ(botFrameIntervalMs(BotMotion::full, 120), 8);
    EXPECT_EQ(botFrameIntervalMs(BotMotion::calm, 0), 34);
    EXPECT_EQ(PowerProfileWatch::isLowPowerProfile("power-saver"), true);
    EXPECT_EQ(PowerProfileWatch::isLowPowerProfile("balanced"), false);
}

// Walks one widget through the reasons to stop and start its timer. The clock stands at 0
// throughout, so ticks that happen to run during processEvents() cannot change the pose.
TEST(BotView, WidgetTicksOnlyWhileItMayMove) {
    FakeBotEnvironment env;
    double now = 0;
    BotCharacterWidget w(
        env, [&] { return now; }, [] { return 0.05; });
    w.resize(80, 80);
    w.setInputs({BotShapeKind::circle, "#FF3B30", BotFaceMood::happy, false, BotMotion::calm, true});
    EXPECT_FALSE(w.ticking()) << "paused until shown";
    w.show();
    QApplication::processEvents();
    EXPECT_TRUE(w.ticking());
    // Holds for a display of any rate, since calm never goes below 34 milliseconds.
    EXPECT_GE(w.intervalMs(), 33);

    // Losing the application's focus keeps the last frame, not the static pose.
    w.setInputs({BotShapeKind::circle, "#FF3B30", BotFaceMood::happy, false, BotMotion::full, true});
    now = 0; // phase 0.5: the top of the hop
    // Takes the frame directly, without waiting for the shared timer, so the pose to be kept is
    // known before the pause.
    w.step();
    env.change(&FakeBotEnvironment::active, false);
    EXPECT_FALSE(w.ticking());
    // Painter coordinates grow downwards, so −9 is a lift. The pause made no new frame, as the
    // character is not still; a static pose would have ty = 0.
    EXPECT_NEAR(w.lastFrame().pose.ty, -9, 1e-9);
    env.change(&FakeBotEnvironment::active, true);
    EXPECT_TRUE(w.ticking());

    // Low power and reduced motion hold it still in the static pose.
    env.change(&FakeBotEnvironment::low, true);
    EXPECT_FALSE(w.ticking());
    // Here the character is still, so reconsider() stepped once more before returning, and the
    // lift is gone.
    EXPECT_EQ(w.lastFrame().pose.ty, 0);
    env.change(&FakeBotEnvironment::low, false);
    EXPECT_TRUE(w.ticking());
    env.change(&FakeBotEnvironment::reduce, true);
    EXPECT_FALSE(w.ticking());
    env.change(&FakeBotEnvironment::reduce, false);
    // Motion is allowed again at this point, so being hidden is the only thing left that can stop
    // the timer.
    w.hide();
    EXPECT_FALSE(w.ticking());
}

TEST(BotView, DrawsTheBodyCentredInItsBox) {
    // The same size as the tight box, so the scale is 1 and a design point (x, y) lands on pixel
    // (x + 2, y + 4).
    QImage image(104, 110, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    {
        // The painter lives in its own block, so it has finished with the image before the pixels
        // are read.
        QPainter p(&image);
        BotCharacterDriver d([] { return 0.0; }, 0);
        const BotFrame f =
            d.frame(0, BotShapeKind::cube, BotFaceMood::listening, BotMotion::none, true, false, QSizeF(104, 110));
        drawBotFrame(p, f, BotShapeGeometry::geometry(BotShapeKind::cube), d.palette("#FF0000", BotFaceMood::listening),
                     botViewBox(true), QSizeF(104, 110));
        // A canvas of nothing draws nothing.
        drawBotFrame(p, f, BotShapeGeometry::geometry(BotShapeKind::cube), d.palette("#FF0000", BotFaceMood::listening),
                     botViewBox(true), QSizeF(0, 40));
    }
    // Design (50, 30) is inside the red body; the eyes are white; the corner is empty.
    const QColor body = image.pixelColor(52, 34);
    EXPECT_GT(body.red(), 200);
    EXPECT_LT(body.green(), 80);
    // Design point (37, 50), inside the left eye, with the offset of (2, 4) written out.
    const QColor eye = image.pixelColor(2 + 37, 4 + 50);
    EXPECT_GT(eye.green(), 230);
    EXPECT_EQ(image.pixelColor(1, 1).alpha(), 0);
}

// The cached body with a fresh face looks like the frame drawn in full.
TEST(BotView, CachedBodyDrawsTheSameFrame) {
    for (BotShapeKind shape : {BotShapeKind::cloud, BotShapeKind::star}) {
        BotCharacterDriver d([] { return 0.3; }, 0);
        // Calm, because a lifted or tilted pose bypasses the cache and the test would compare the
        // full drawing with itself.
        const BotFrame f = d.frame(0.7, shape, BotFaceMood::listening, BotMotion::calm, false, false, QSizeF(48, 48));
        const auto& pal = d.palette("#30D158", BotFaceMood::listening);
        QImage full(48, 48, QImage::Format_ARGB32_Premultiplied), cached(48, 48, QImage::Format_ARGB32_Premultiplied);
        full.fill(Qt::transparent);
        cached.fill(Qt::transparent);
        {
            QPainter a(&full);
            drawBotFrame(a, f, BotShapeGeometry::geometry(shape), pal, botViewBox(true), QSizeF(48, 48));
            // The copy shares its pixels only until it is painted on, so warming the cache leaves
            // the other image transparent.
            QImage scratch = cached; // the first draw fills the cache, the second comes from it
            QPainter warm(&scratch);
            drawBotFrameCached(warm, f, BotShapeGeometry::geometry(shape), pal, botViewBox(true), QSizeF(48, 48), 1);
            QPainter b(&cached);
            drawBotFrameCached(b, f, BotShapeGeometry::geometry(shape), pal, botViewBox(true), QSizeF(48, 48), 1);
        }
        // Premultiplied words, so a faint edge pixel counts as faint.
        int worst = 0, covered = 0;
        for (int y = 0; y < 48; ++y) {
            const auto* u = reinterpret_cast<const QRgb*>(full.constScanLine(y));
            const auto* v = reinterpret_cast<const QRgb*>(cached.constScanLine(y));
            for (int x = 0; x < 48; ++x) {
                // Counts nearly opaque pixels, so that two empty pictures, which would match
                // perfectly, do not pass.
                covered += qAlpha(u[x]) > 200;
                worst = std::max({worst, std::abs(qRed(u[x]) - qRed(v[x])), std::abs(qGreen(u[x]) - qGreen(v[x])),
                                  std::abs(qAlpha(u[x]) - qAlpha(v[x]))});
            }
        }
        EXPECT_GT(covered, 300) << botRaw(shape);
        EXPECT_LE(worst, 40) << botRaw(shape); // antialiased edges may differ by a fraction of a pixel
    }
}

// A window holding a bot, resized again and again, and a view taller than any
// screen: the pictures kept for them stay within the cache's budget.
TEST(BotView, ResizesAndHugeViewsStayWithinTheCacheBudget) {
    FakeBotEnvironment env;
    BotCharacterWidget w(
        env, [] { return 0.0; }, [] { return 0.5; });
    // Without motion the character keeps its static pose, so between these paints only the size
    // changes.
    w.setInputs({BotShapeKind::circle, "#0A84FF", BotFaceMood::listening, false, BotMotion::none, false});
    constexpr std::size_t kSlack = std::size_t{8} << 20; // Qt's own bits and a picture being drawn
    const std::size_t before = heapInUse();
    std::size_t most = 0;
    for (int i = 0; i < 200; ++i) {
        // Sides run from 200 to 996. At a pixel ratio of 1, those up to 512 are cached, 79
        // pictures of about 41 MiB together, and the rest are drawn in full. Keeping all 200 would
        // take about 313 MiB.
        const int side = 200 + 4 * i; // up to about a megapixel, most of them larger than a cached picture
        w.resize(side, side);
        QImage shot(side, side, QImage::Format_ARGB32_Premultiplied);
        shot.fill(Qt::transparent);
        // render() calls paintEvent although the widget is never shown.
        w.render(&shot);
        // The subtraction is unsigned: taking the smaller of the two values makes a heap that
        // shrank count as 0 instead of wrapping to a huge number.
        most = std::max(most, heapInUse() - std::min(before, heapInUse()));
    }
    EXPECT_LE(most, kBotBodyCacheBytes + kSlack);

    // 100 × 16,777,215 pixels would be 6.4 GiB as one picture: drawn straight into the window instead.
    w.resize(100, QWIDGETSIZE_MAX);
    // The steps below need the full height, so stop here if the resize was limited.
    ASSERT_EQ(w.height(), QWIDGETSIZE_MAX);
    const int middle = QWIDGETSIZE_MAX / 2;
    QImage band(100, 120, QImage::Format_ARGB32_Premultiplied);
    band.fill(Qt::transparent);
    const std::size_t beforeTall = heapInUse();
    // Paints only a strip round the middle, which is where the fit puts the figure: the scale is
    // 100 / 124 = 0.81, so the box is about 106 pixels high and the 120 rows hold all of it.
    w.render(&band, QPoint(), QRegion(0, middle - 60, 100, 120));
    EXPECT_LE(heapInUse() - std::min(beforeTall, heapInUse()), kSlack);
    int blue = 0;
    for (int y = 0; y < band.height(); ++y)
        for (int x = 0; x < band.width(); ++x) blue += band.pixelColor(x, y).blue() > 150;
    EXPECT_GT(blue, 500) << "the body is drawn in the middle of the tall view";
}

// Sets props from script and follows them to the model and on to the widget. publishes() counts
// the writes that changed the model, which tells a skipped write from one that stored an equal
// value.
TEST(TarnBotAvatarView, PropsThroughTheJavaScriptHost) {
    ui::Application app;
    ui::Window window;
    auto root = std::make_shared<host::RootScreenViewController>();
    ui::useQtWindowSystem(app);
    app.finishLaunching();
    window.setRootViewController(root);
    window.makeKeyAndVisible();
    host::ModuleRegistry registry;
    host::registerHostPackages(registry);
    registry.registerModule<TarnBotAvatarModule>("TarnBotAvatar");
    host::JSRuntime rt(registry, root.get());
    // Runs a script, then lets Qt handle pending events a few times, so that work queued by the
    // script can finish before the checks.
    auto eval = [&](const std::string& code) {
        std::string r = host::test::evalScript(rt, code, 5000);
        for (int i = 0; i < 3; ++i) QApplication::processEvents();
        return r;
    };
    // Neither 'hexagon' nor 'angry' is a known name, so they fall back to circle and listening.
    // The model starts with those values, hence no publish below.
    ASSERT_EQ(eval("var bot = Tarn.createView('TarnBotAvatarView', { shape: 'hexagon', mood: 'angry', "
                   "style: { width: 80, height: 80 } }); bot.mount(); 'ok'"),
              "ok");
    eval("0");
    auto* v = dynamic_cast<TarnBotAvatarView*>(rt.host()->view(std::stoi(eval("bot.id"))));
    ASSERT_NE(v, nullptr);
    EXPECT_EQ(v->model().shape, BotShapeKind::circle);
    EXPECT_EQ(v->model().mood, BotFaceMood::listening);
    EXPECT_EQ(v->model().motion, BotMotion::full);
    EXPECT_EQ(v->publishes(), 0) << "values equal to the model's publish nothing";

    // Each of the six props differs from its default, so each counts as one publish.
    eval("bot.setProps({ shape: 'star', color: '#FF3B30', mood: 'sleeping', interactive: false, motion: 'calm', "
         "tight: true }); 0");
    EXPECT_EQ(v->publishes(), 6);
    EXPECT_EQ(v->model(),
              (BotInputs{BotShapeKind::star, "#FF3B30", BotFaceMood::sleeping, false, BotMotion::calm, true}));
    ASSERT_NE(v->character(), nullptr);
    EXPECT_EQ(v->character()->inputs(), v->model());
    eval("bot.setProps({ shape: 'star' }); 0");
    EXPECT_EQ(v->publishes(), 6);
    // An unknown motion does not keep the earlier calm; it falls back to full.
    eval("bot.setProps({ motion: 'slow' }); 0");
    EXPECT_EQ(v->model().motion, BotMotion::full);
    // Motion is already full here, so of the two nulls only tight changes the model, from true
    // back to false.
    eval("bot.setProps({ motion: null, tight: null }); 0");
    EXPECT_EQ(v->model().tight, false);
    EXPECT_EQ(v->model().motion, BotMotion::full);
}

TEST(TarnBotAvatarView, WrongTypesAreRefusedForEveryProp) {
    TarnBotAvatarModule module;
    // Some of these look plausible, such as a colour as a number or a Boolean as text. Being
    // optional lets motion and tight take null, not another type.
    host::test::expectWrongTypesRefused(module.definition(), {
                                                                 {"TarnBotAvatarView", "shape", 3},
                                                                 {"TarnBotAvatarView", "color", 0xFF3B30},
                                                                 {"TarnBotAvatarView", "mood", Json::array()},
                                                                 {"TarnBotAvatarView", "interactive", "true"},
                                                                 {"TarnBotAvatarView", "motion", 1},
                                                                 {"TarnBotAvatarView", "tight", "yes"},
                                                             });
}

} // namespace
} // namespace tarn::bot

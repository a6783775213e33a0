/*
 * Checks the mesh values by number, then the view that draws them. The first three tests call the
 * motion functions directly. The view tests mount the component through the host, change props by
 * script and let the screen settle before they read the widget's settings, phase or pixels. Where
 * the animated phase matters, a fixed clock replaces the real one, so the expected numbers are
 * exact.
 */
#include <cmath>

#include <gtest/gtest.h>

#include "component_screen_test_util.h"
#include "host/wrong_type_test_support.h"
#include "mesh-gradient/mesh_gradient_motion.h"
#include "mesh-gradient/tarn_mesh_gradient_view.h"

namespace tarn::components {
namespace {

using paint::MeshColor;
using paint::MeshPoint;

TEST(MeshGradientMotion, PointsForAmbientAndWaves) {
    struct Case {
        const char* variant;
        double a;
        double c;
    };
    // The empty text and "Ambient" expect the waves numbers: only the exact text "ambient" selects
    // the calm motion.
    for (const Case& v :
         {Case{"ambient", 0.3, 0.6}, Case{"waves", 0.24, 1.0}, Case{"", 0.24, 1.0}, Case{"Ambient", 0.24, 1.0}}) {
        for (double t : {0.0, 1.0, 7.25, -3.5, 1e6}) {
            // Repeats the formula of meshPointsAt with the same order of operations, because the
            // comparison below is exact. A change to a rate, offset or amplitude there must be
            // made here too.
            auto s = [&](double rate, double off) {
                return static_cast<float>(0.5 + v.a * std::sin(rate * t * v.c + off));
            };
            const std::array<MeshPoint, 9> want{{{0, 0},
                                                 {s(0.5, 0.4), 0},
                                                 {1, 0},
                                                 {0, s(0.5, 1.1)},
                                                 {s(0.55, 0.6), s(0.6, 2.0)},
                                                 {1, s(0.52, 3.0)},
                                                 {0, 1},
                                                 {s(0.48, 2.0), 1},
                                                 {1, 1}}};
            EXPECT_EQ(meshPointsAt(v.variant, t), want) << v.variant << " t=" << t;
        }
    }
    // The still shape at seed 0, by the numbers.
    const auto still = meshPointsAt("ambient", 0);
    // 0.5 + 0.3 * sin(0.4) is about 0.617.
    EXPECT_NEAR(still[1].x, 0.5 + 0.3 * std::sin(0.4), 1e-6);
    EXPECT_NEAR(still[4].y, 0.5 + 0.3 * std::sin(2.0), 1e-6);
    EXPECT_NEAR(meshPointsAt("waves", 0)[1].x, 0.5 + 0.24 * std::sin(0.4), 1e-6);
    // The calm motion never leaves 0.5 ± 0.3.
    for (double t = 0; t < 200; t += 0.37)
        for (const auto& p : meshPointsAt("ambient", t)) {
            // Coordinates of exactly 0 or 1 belong to fixed corners and edges. They lie 0.5 from
            // the middle and would fail the bound, so they are skipped.
            if (p.x > 0 && p.x < 1) {
                EXPECT_LE(std::abs(p.x - 0.5f), 0.3f + 1e-6f);
            }
            if (p.y > 0 && p.y < 1) {
                EXPECT_LE(std::abs(p.y - 0.5f), 0.3f + 1e-6f);
            }
        }
}

TEST(MeshGradientMotion, ColoursAndPalette) {
    // 0x88 is 136, the green channel of FF8800.
    const MeshColor orange{1, 136 / 255.0f, 0, 1};
    for (const char* t : {"  #FF8800 \n", "ff8800", "FF8800"}) EXPECT_EQ(meshColorFromText(t), orange) << t;
    // All of these fail on length: 3, 8, 7 (after one "#" is dropped), 4, 0 and 0 characters,
    // where 6 are needed.
    for (const char* t : {"F80", "FF880080", "##FF8800", "blue", "", "#"}) EXPECT_FALSE(meshColorFromText(t)) << t;
    const auto& d = meshDefaultPalette();
    ASSERT_EQ(d.size(), 4u);
    EXPECT_EQ(d[0], (MeshColor{0.95f, 0.30f, 0.40f, 1}));
    EXPECT_EQ(d[3], (MeshColor{0.99f, 0.78f, 0.80f, 1}));
    // A list with no readable colour and an empty list both fall back to the default palette.
    EXPECT_EQ(meshPaletteFromTexts({"blue", "F80"}), d);
    EXPECT_EQ(meshPaletteFromTexts({}), d);

    // Nine colours row by row, i mod the palette: default 0 1 2 / 3 0 1 / 2 3 0, two give A B A / B A B / A B A.
    MeshGradientSettings s;
    // The settings start with no colours, so this mesh takes the default palette.
    auto mesh = meshGradientAt(s, 0);
    const std::array<int, 9> order{0, 1, 2, 3, 0, 1, 2, 3, 0};
    for (std::size_t i = 0; i < 9; ++i) EXPECT_EQ(mesh.colors[i], d[static_cast<std::size_t>(order[i])]) << i;
    EXPECT_FALSE(mesh.smoothsColors);
    EXPECT_EQ(mesh.background, (MeshColor{0, 0, 0, 0}));
    s.colors = meshPaletteFromTexts({"#FF0000", "#0000FF"});
    mesh = meshGradientAt(s, 0);
    for (std::size_t i = 0; i < 9; ++i) EXPECT_EQ(mesh.colors[i], s.colors[i % 2]) << i;
}

TEST(MeshGradientMotion, PhaseFromClockSpeedAndSeed) {
    MeshGradientSettings s;
    s.speed = 2;
    // Ten seconds at speed 2 give phase 20; once still, the seed 3 is the phase whatever the clock
    // says.
    EXPECT_DOUBLE_EQ(meshPhase(s, 10), 20);
    s.animated = false;
    s.seed = 3;
    EXPECT_DOUBLE_EQ(meshPhase(s, 10), 3);
    s.speed = 50;
    EXPECT_DOUBLE_EQ(meshPhase(s, 10), 3) << "speed does nothing while still";
    EXPECT_DOUBLE_EQ(meshSecondsSince2001(978307200.0 + 5), 5);
}

TEST(TarnMeshGradientView, PropsThroughTheHostAndSixtyHertzWhileShown) {
    test::ComponentScreen s(std::type_identity<TarnMeshGradientModule>{}, "TarnMeshGradient");
    // The unreadable 'nope' is skipped, which leaves two colours. Speed 4 has no effect yet, since
    // the mesh is still, but it counts once animation starts below.
    s.mount("TarnMeshGradient.TarnMeshGradientView",
            "colors: ['#FF0000', 'nope', '#0000FF'], variant: 'ambient', animated: false, seed: 0, speed: 4", "");
    auto& v = s.view<TarnMeshGradientView>();
    MeshGradientWidget* w = v.gradient();
    ASSERT_NE(w, nullptr);
    EXPECT_EQ(w->settings().colors.size(), 2u);
    EXPECT_EQ(w->settings().variant, "ambient");
    EXPECT_FALSE(w->ticking()) << "a still mesh draws no frames of its own";
    EXPECT_DOUBLE_EQ(w->phase(), 0);
    w->resize(90, 90);
    // Points 0, 2, 6 and 8 are red (A B A / B A B / A B A); drawn at half size, the corners blend a little.
    const QImage img = w->grab().toImage();
    for (QPoint at : {QPoint(0, 0), QPoint(89, 0), QPoint(0, 89), QPoint(89, 89)}) {
        const QColor c = img.pixelColor(at);
        EXPECT_GE(c.red(), 230) << at.x() << "," << at.y();
        EXPECT_LE(c.blue(), 25) << at.x() << "," << at.y();
    }
    // The top middle point, blue, sits where the still ambient shape puts it.
    const int mx = static_cast<int>(std::lround(meshPointsAt("ambient", 0)[1].x * 90));
    EXPECT_GE(img.pixelColor(mx, 0).blue(), 240);
    EXPECT_LE(img.pixelColor(mx, 0).red(), 15);

    // An empty list brings the default palette back, and the phase follows the new seed because
    // the mesh is still not animated.
    s.eval("v.setProps({ seed: 2, colors: [] }); 0");
    s.settle();
    EXPECT_DOUBLE_EQ(w->phase(), 2);
    EXPECT_EQ(w->settings().colors, meshDefaultPalette());

    // Animated: the clock times the speed, frames at 60 Hz while shown.
    double clock = 978307200.0 + 10;
    w->setClock([&] { return clock; });
    s.eval("v.setProps({ animated: true }); 0");
    s.settle();
    // The clock stands 10 seconds after the start of 2001 and the speed is still 4 from the mount,
    // so the phase is 40.
    EXPECT_DOUBLE_EQ(w->phase(), 40);
    ASSERT_TRUE(w->isVisible());
    EXPECT_TRUE(w->ticking());
    // The grab above has already painted frames, so the count is compared with its value at this
    // moment.
    const int before = w->framesPainted();
    ASSERT_TRUE(host::test::waitUntil([&] { return w->framesPainted() >= before + 3; }, 3000));
    // Hiding stops the timer from within the hide event, so no settling is needed before the
    // check.
    w->hide();
    EXPECT_FALSE(w->ticking());
}

// A speed so great the phase is infinite: the mesh keeps its last frame.
TEST(TarnMeshGradientView, AnInfinitePhaseKeepsTheLastFrame) {
    test::ComponentScreen s(std::type_identity<TarnMeshGradientModule>{}, "TarnMeshGradient");
    s.mount("TarnMeshGradient.TarnMeshGradientView", "colors: ['#FF0000', '#0000FF'], speed: 1", "");
    MeshGradientWidget* w = s.view<TarnMeshGradientView>().gradient();
    ASSERT_NE(w, nullptr);
    // A fixed clock makes the phase, and so the image, the same at each grab. It is also large
    // enough that 8e8 * 1e300 passes the largest double, about 1.8e308.
    w->setClock([] { return 978307200.0 + 8e8; }); // 2026
    w->resize(90, 90);
    // The grab paints, and painting stores the points that the infinite phase falls back on, so it
    // must come before the speed changes.
    const QImage last = w->grab().toImage();
    s.eval("v.setProps({ speed: 1e300 }); 0");
    s.settle();
    // Confirms that the phase really overflowed; otherwise the comparison below would prove
    // nothing.
    ASSERT_FALSE(std::isfinite(w->phase()));
    EXPECT_EQ(w->grab().toImage(), last);
    s.eval("v.setProps({ speed: 1 }); 0");
    s.settle();
    // Speed 1 with the same clock gives the first phase again, hence the identical image.
    EXPECT_EQ(w->grab().toImage(), last) << "a finite phase draws again";
}

// Numbers in the colours are refused whole, as any other wrong type.
TEST(TarnMeshGradientView, WrongPropTypesAreRefused) {
    // Each row gives one prop a value of the wrong type. The 1 for `animated` and the true for
    // `seed` check that numbers and booleans do not stand in for each other, and "1" that a text
    // is not read as a number.
    host::test::expectWrongTypesRefused(TarnMeshGradientModule().definition(),
                                        {
                                            {"TarnMeshGradientView", "colors", Json::array({"#0A84FF", 0x5E5CE6})},
                                            {"TarnMeshGradientView", "colors", "#0A84FF"},
                                            {"TarnMeshGradientView", "speed", "1"},
                                            {"TarnMeshGradientView", "variant", 2},
                                            {"TarnMeshGradientView", "animated", 1},
                                            {"TarnMeshGradientView", "seed", true},
                                        });
}

} // namespace
} // namespace tarn::components

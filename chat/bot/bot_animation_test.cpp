/*
 * Checks the character's animation against worked values at chosen times. Randomness comes from a
 * fixed list, so the phase and the blink times are known in advance. The pose table calls the pure
 * function directly; the other tests build a driver and feed it frames, and where blink or gaze is
 * followed the order of those frames is part of the test, because each one changes the driver's
 * state.
 */
#include "bot/bot_animation.h"

#include <gtest/gtest.h>

#include <cmath>
#include <deque>
#include <numbers>

namespace tarn::bot {
namespace {

// Random numbers in the order given, then zeros.
std::function<double()> botSequence(std::deque<double> values) {
    // std::function needs a copyable callable. The shared queue lets copies draw from one sequence
    // and lets the lambda pop without being mutable.
    auto q = std::make_shared<std::deque<double>>(std::move(values));
    return [q] {
        if (q->empty()) return 0.0;
        const double v = q->front();
        q->pop_front();
        return v;
    };
}

const QSizeF kBotSize(100, 100);

TEST(BotCharacterSpec, PoseTableAtFixedTimes) {
    struct Case {
        BotFaceMood mood;
        bool calm;
        double t;
        BotPose pose;
    };
    // Most rows use t = 1, where sin(2t) is s2 and sin(t) is s1.
    const double s1 = std::sin(1.0), s2 = std::sin(2.0);
    // The happy row at 1.2 has u = 0.96: the hop is over (its sine is negative and cut to 0) and
    // only the landing squash is left. Surprised is tested at 0.175, the middle of its 0.35 s
    // jump, and at 1.0, when it rests.
    const Case cases[] = {
        {BotFaceMood::listening, false, 1, {1 - 0.008 * s2, 1 + 0.016 * s2, 0, 1.2 * std::sin(0.7)}},
        {BotFaceMood::thinking, false, 1, {1, 1 + 0.012 * std::sin(1.6), 0, 4 * std::sin(0.9)}},
        {BotFaceMood::working, false, 1, {1, 1 + 0.012 * std::sin(14.0), -2.2 * std::abs(std::sin(7.0)), 0}},
        {BotFaceMood::happy, false, 0.5, {0.98, 1.04, -9, 0}},        // u = 0.4: the top of the hop
        {BotFaceMood::happy, false, 1.25 + 0.5, {0.98, 1.04, -9, 0}}, // one cycle later
        {BotFaceMood::happy,
         false,
         1.2,
         {1 + 0.07 * std::sin(std::numbers::pi * (0.96 - 0.78) / 0.22),
          1 - 0.09 * std::sin(std::numbers::pi * (0.96 - 0.78) / 0.22), 0, 0}},
        {BotFaceMood::surprised, false, 0.175, {0.97, 1.06, -3, 0}},
        {BotFaceMood::surprised, false, 1.0, {1, 1, 0, 0}},
        {BotFaceMood::curious, false, 1, {1, 1 + 0.012 * std::sin(2.2), 0, 2 * std::sin(1.1) - 7}},
        {BotFaceMood::sad, false, 1, {1.015, 0.97 + 0.01 * s1, 1, 0}},
        {BotFaceMood::sleeping, false, 1, {1 - 0.012 * std::sin(1.3), 1 + 0.028 * std::sin(1.3), 0, 0}},
        {BotFaceMood::happy, true, 1, {1 - 0.006 * s2, 1 + 0.012 * s2, 0, 0}},
        {BotFaceMood::working, true, 1, {1 - 0.006 * s2, 1 + 0.012 * s2, 0, 0}},
    };
    for (const Case& c : cases) {
        const BotPose p = BotCharacterSpec::pose(c.mood, c.calm, c.t);
        EXPECT_NEAR(p.sx, c.pose.sx, 1e-9) << botRaw(c.mood) << " t=" << c.t;
        EXPECT_NEAR(p.sy, c.pose.sy, 1e-9) << botRaw(c.mood) << " t=" << c.t;
        EXPECT_NEAR(p.ty, c.pose.ty, 1e-9) << botRaw(c.mood) << " t=" << c.t;
        EXPECT_NEAR(p.rot, c.pose.rot, 1e-9) << botRaw(c.mood) << " t=" << c.t;
    }
}

// The expected eyes are the shape's eye position plus the mood's offset. On the circle they sit at
// 50 ± 12.5, so thinking, with 2.6 across and -3 down, gives 40.1 and 65.1 at height 47. Curious
// scales the radius 6 by 0.86 on the left and 1.28 on the right.
TEST(BotCharacterDriver, EyesShadowAndLettersByMood) {
    struct Eye {
        double cx, cy, rx, ry, rot;
    };
    struct Case {
        BotShapeKind shape;
        BotFaceMood mood;
        Eye left, right;
    };
    // Still: rest pose, eyes open, no gaze.
    const Case cases[] = {
        {BotShapeKind::circle, BotFaceMood::listening, {37.5, 50, 6, 6, 0}, {62.5, 50, 6, 6, 0}},
        {BotShapeKind::circle, BotFaceMood::thinking, {40.1, 47, 5.28, 5.28, 0}, {65.1, 47, 5.28, 5.28, 0}},
        {BotShapeKind::drop, BotFaceMood::working, {38.5, 63, 7.44, 4.08, 0}, {61.5, 63, 7.44, 4.08, 0}},
        {BotShapeKind::circle, BotFaceMood::happy, {37.5, 50.5, 6.72, 6.72, 0}, {62.5, 50.5, 6.72, 6.72, 0}},
        {BotShapeKind::star, BotFaceMood::surprised, {40.5, 51, 8.16, 8.64, 0}, {59.5, 51, 8.16, 8.64, 0}},
        {BotShapeKind::circle, BotFaceMood::curious, {37.5, 50, 5.16, 5.16, 0}, {62.5, 50, 7.68, 7.68, 0}},
        {BotShapeKind::circle, BotFaceMood::sad, {37.5, 52.6, 5.04, 6.72, 14}, {62.5, 52.6, 5.04, 6.72, -14}},
        {BotShapeKind::ghost, BotFaceMood::sleeping, {37.5, 49.5, 7.2, 1.32, 0}, {62.5, 49.5, 7.2, 1.32, 0}},
    };
    for (const Case& c : cases) {
        // A fresh driver for each row, so no gaze or blink carries over from the one before.
        BotCharacterDriver d(botSequence({}), 0);
        // With zeros drawn the first blink is due at 600 ms, so open eyes at 5 s show that a still
        // frame does not blink.
        const BotFrame f = d.frame(5, c.shape, c.mood, BotMotion::full, true, true, kBotSize);
        for (int i = 0; i < 2; ++i) {
            const Eye& want = i == 0 ? c.left : c.right;
            const BotEye& got = f.eyes[static_cast<std::size_t>(i)];
            EXPECT_NEAR(got.cx, want.cx, 1e-9) << botRaw(c.mood) << i;
            EXPECT_NEAR(got.cy, want.cy, 1e-9) << botRaw(c.mood) << i;
            EXPECT_NEAR(got.rx, want.rx, 1e-9) << botRaw(c.mood) << i;
            EXPECT_NEAR(got.ry, want.ry, 1e-9) << botRaw(c.mood) << i;
            EXPECT_NEAR(got.rot, want.rot, 1e-9) << botRaw(c.mood) << i;
        }
        EXPECT_EQ(f.dome, c.mood == BotFaceMood::happy);
        EXPECT_EQ(f.pose.ty, 0);
        EXPECT_EQ(f.sleepZ.empty(), c.mood != BotFaceMood::sleeping);
        EXPECT_EQ(f.foot, botShapeSpec(c.shape).foot);
    }

    // Still and sleeping: one letter stands, at p = 0.4683…
    BotCharacterDriver sleepy(botSequence({}), 0);
    // The 3 s do not matter: a still sleeper takes its letters from the fixed time 0.3.
    const BotFrame z =
        sleepy.frame(3, BotShapeKind::circle, BotFaceMood::sleeping, BotMotion::full, true, false, kBotSize);
    ASSERT_EQ(z.sleepZ.size(), 3u);
    // x = 70 + 14 × 0.46833 + 2 and y = 30 - 26 × 0.46833.
    EXPECT_NEAR(z.sleepZ[1].x, 78.5567, 1e-4);
    EXPECT_NEAR(z.sleepZ[1].y, 17.8233, 1e-4);
    EXPECT_EQ(z.sleepZ[1].size, 11);
    EXPECT_EQ(z.sleepZ[1].opacity, 0.8);
    EXPECT_EQ(z.sleepZ[0].opacity, 0);
    EXPECT_EQ(z.sleepZ[2].opacity, 0);
    // At time 0 the first letter is at the start of its path, where it is fully transparent.
    const auto moving = BotCharacterSpec::sleepZ(0);
    EXPECT_NEAR(moving[0].x, 70, 1e-9);
    EXPECT_NEAR(moving[0].y, 30, 1e-9);
    EXPECT_NEAR(moving[0].opacity, 0, 1e-9);
    EXPECT_NEAR(moving[2].size, 13, 1e-9);

    // The top of the happy hop, and the sad sitting low.
    BotCharacterDriver happy(botSequence({0.05}), 0); // phase 0.5: u = 0.4 at the start
    const BotFrame h =
        happy.frame(0, BotShapeKind::circle, BotFaceMood::happy, BotMotion::full, false, false, kBotSize);
    EXPECT_NEAR(h.pose.ty, -9, 1e-9);
    // At the top lift is 1, which takes a quarter off the width, 0.75 × 28 = 21, and leaves an
    // opacity of 0.6 × 0.2 = 0.12.
    EXPECT_NEAR(h.shadowRx, 21 * h.pose.sx, 1e-9);
    EXPECT_NEAR(h.shadowOpacity, 0.12, 1e-9);
    BotCharacterDriver sad(botSequence({}), 0);
    const BotFrame s = sad.frame(0, BotShapeKind::circle, BotFaceMood::sad, BotMotion::full, false, false, kBotSize);
    // Sad sits below the rest line with ty = 1, so lift is -1/9 and the shadow gets wider and
    // darker than at rest.
    EXPECT_NEAR(s.shadowRx, (1 + 0.25 / 9) * 28 * 1.015, 1e-9);
    EXPECT_NEAR(s.shadowOpacity, (1 + 0.4 / 9) * 0.2, 1e-9);
}

TEST(BotCharacterDriver, BlinkSchedule) {
    // phase, first blink due at 600 + 2400 × 0.1 = 840 ms, the next interval's draw.
    BotCharacterDriver d(botSequence({0, 0.1, 0.5}), 0);
    // Divides by 6, the listening eye's height, to get the open share. The times must rise from
    // call to call, since all of them go to the same driver.
    auto openness = [&](double ms) {
        return d.frame(ms / 1000, BotShapeKind::circle, BotFaceMood::listening, BotMotion::full, false, false, kBotSize)
                   .eyes[0]
                   .ry /
               6;
    };
    EXPECT_EQ(openness(800), 1);
    EXPECT_EQ(d.blinkAtMs(), -1);
    // The blink was due at 840 ms but is dated to the first frame after that.
    EXPECT_EQ(openness(1000), 1); // begins now: d = 0
    EXPECT_EQ(d.blinkAtMs(), 1000);
    EXPECT_NEAR(openness(1075), 0.14, 1e-9);
    // After 150 ms the blink is over; this frame already shows an open eye and draws the next
    // interval.
    EXPECT_EQ(openness(1150), 1);
    EXPECT_EQ(d.blinkAtMs(), -1);
    // The wait is counted from the frame that ended the blink: 1150 + 2200 + 1800 = 5150 ms.
    EXPECT_NEAR(d.nextBlinkMs(), 1150 + 2200 + 3600 * 0.5, 1e-9);
    // Moods that do not blink, and still frames, never start one.
    BotCharacterDriver happy(botSequence({0, 0}), 0);
    // At 5 s the first blink, due at 600 ms, is long overdue, so only the mood holds it back.
    happy.frame(5, BotShapeKind::circle, BotFaceMood::happy, BotMotion::full, false, false, kBotSize);
    EXPECT_EQ(happy.blinkAtMs(), -1);
    BotCharacterDriver still(botSequence({0, 0}), 0);
    still.frame(5, BotShapeKind::circle, BotFaceMood::listening, BotMotion::full, true, false, kBotSize);
    EXPECT_EQ(still.blinkAtMs(), -1);
}

TEST(BotCharacterDriver, GazeFollowsThePointerOnlyWhenCuriousAndInteractive) {
    // The gaze centre lies at half the width and 0.45 of the height, here (100, 45).
    const QSizeF size(200, 100);
    auto frameAt = [&](BotCharacterDriver& d, double t, BotFaceMood mood, bool interactive, bool still = false) {
        return d.frame(t, BotShapeKind::circle, mood, BotMotion::full, still, interactive, size);
    };
    BotCharacterDriver d(botSequence({}), 0);
    d.pointer = QPointF(100 + 520, 45); // 520 points right of the middle: target (3, 0)
    frameAt(d, 0, BotFaceMood::curious, true);
    // One step covers 1 - 0.82 = 0.18 of the way to 3, which is 0.54.
    EXPECT_NEAR(d.gaze().x(), 3 * 0.18, 1e-9) << "the first frame counts as one step";
    frameAt(d, 0.5, BotFaceMood::curious, true); // a pause: six steps
    EXPECT_NEAR(d.gaze().x(), 0.54 + (3 - 0.54) * (1 - std::pow(0.82, 6)), 1e-9);
    const double before = d.gaze().x();
    // The gaze stays, but 0.4 becomes the last frame time, so the next call is measured from
    // there.
    frameAt(d, 0.4, BotFaceMood::curious, true); // earlier than the last frame: no step
    EXPECT_NEAR(d.gaze().x(), before, 1e-9);
    frameAt(d, 0.4 + 1.0 / 60, BotFaceMood::curious, true); // one sixtieth: 18 %
    EXPECT_NEAR(d.gaze().x(), before + (3 - before) * 0.18, 1e-6);
    // A still frame drops the gaze at once instead of easing it back.
    frameAt(d, 0.5, BotFaceMood::curious, true, true);
    EXPECT_EQ(d.gaze(), QPointF());

    BotCharacterDriver centred(botSequence({}), 0);
    // Exactly on the centre the distance is 0; dividing by it would make the gaze NaN.
    centred.pointer = QPointF(100, 45);
    frameAt(centred, 0, BotFaceMood::curious, true);
    EXPECT_EQ(centred.gaze(), QPointF());
    // Each pair breaks one of the two conditions while the pointer is far to the right, so a gaze
    // of zero comes from the condition and not from the position.
    for (auto [mood, interactive] : {std::pair{BotFaceMood::curious, false}, std::pair{BotFaceMood::listening, true}}) {
        BotCharacterDriver other(botSequence({}), 0);
        other.pointer = QPointF(620, 45);
        frameAt(other, 0, mood, interactive);
        EXPECT_EQ(other.gaze(), QPointF()) << botRaw(mood);
    }
}

TEST(BotCharacterDriver, PaletteResolvedOncePerColourAndMood) {
    BotCharacterDriver d(botSequence({}), 0);
    d.palette("#0A84FF", BotFaceMood::sad);
    // Same colour and mood as the call before, so it is answered from the cache and the count
    // stays at 1.
    d.palette("#0A84FF", BotFaceMood::sad);
    EXPECT_EQ(d.paletteResolutions(), 1);
    // The colour is the same but the mood is part of the key, so this resolves again. Happy keeps
    // the given colour as its base: 0A, 84, FF are 10, 132, 255.
    EXPECT_EQ(d.palette("#0A84FF", BotFaceMood::happy).base, QColor(10, 132, 255));
    EXPECT_EQ(d.paletteResolutions(), 2);
    EXPECT_EQ(botMotionFrom("calm"), BotMotion::calm);
    // An unknown name gives an empty optional and no default motion, so the caller has to choose
    // one.
    EXPECT_FALSE(botMotionFrom("slow"));
}

} // namespace
} // namespace tarn::bot

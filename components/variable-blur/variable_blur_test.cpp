#include <cmath>
#include <limits>

#include <QLabel>
#include <QPainter>
#include <gtest/gtest.h>

#include "component_screen_test_util.h"
#include "host/wrong_type_test_support.h"
#include "variable-blur/tarn_variable_blur_view.h"
#include "variable-blur/variable_blur_bands.h"
#include "variable-blur/variable_blur_widget.h"

namespace tarn::components {
namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

TEST(VariableBlurBands, DefaultBandTable) {
    const auto bands = blurBands(0.6, 1.0);
    ASSERT_TRUE(bands);
    const double want[8][2] = {{0.6, 0.6172}, {0.6172, 0.6625}, {0.6625, 0.7266}, {0.7266, 0.8},
                               {0.8, 0.8734}, {0.8734, 0.9375}, {0.9375, 0.9828}, {0.9828, 1.0}};
    for (std::size_t i = 0; i < 8; ++i) {
        EXPECT_NEAR((*bands)[i].a, want[i][0], 5e-5) << i;
        EXPECT_NEAR((*bands)[i].b, want[i][1], 5e-5) << i;
    }
}

TEST(VariableBlurBands, ClampsAndTheNoBlurCase) {
    // Fade end above start + 0.001 is pulled to it: all bands within 0.8 … 0.802.
    auto b = blurBands(0.8, 0.5);
    ASSERT_TRUE(b);
    for (const auto& band : *b) {
        EXPECT_GE(band.a, 0.8);
        EXPECT_LE(band.b, 0.802 + 1e-12);
    }
    EXPECT_NEAR(blurCoverage(*b, 0.5), 1 - std::pow(0.65, 8), 1e-9) << "every layer above the band";
    EXPECT_DOUBLE_EQ(blurCoverage(*b, 0.81), 0);

    struct Case {
        double start, end, wantS, wantE;
    };
    for (const Case& c : {Case{-0.5, 1.0, 0.0, 1.0}, Case{0.2, 3.0, 0.2, 1.0}, Case{kNaN, 0.5, 1.0, 1.001},
                          Case{2.0, 2.0, 1.0, 1.001}}) {
        auto bands = blurBands(c.start, c.end);
        ASSERT_TRUE(bands);
        EXPECT_NEAR(bands->front().a, c.wantS, 1e-12) << c.start << " " << c.end;
        // The last band keeps at least 0.001 of its own past its start.
        EXPECT_GE(bands->back().b, c.wantE - 1e-12) << c.start << " " << c.end;
        EXPECT_LE(bands->back().b, c.wantE + 0.001) << c.start << " " << c.end;
    }
    // A fadeEnd that is not a number blurs nothing instead of giving NaN bands.
    EXPECT_FALSE(blurBands(0.6, kNaN));
    EXPECT_FALSE(blurBands(kNaN, kNaN));

    struct Fraction {
        double radius, want;
    };
    for (const Fraction& f : {Fraction{20, 0.2357}, Fraction{0, 0}, Fraction{84.86, 1}, Fraction{500, 1},
                              Fraction{-3, 0}, Fraction{kNaN, 0}})
        EXPECT_NEAR(blurFraction(f.radius), f.want, 5e-5) << f.radius;
}

// A parent with hard black and white stripes, the blur over all of it.
struct StripedParent : QWidget {
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        for (int x = 0; x < width(); x += 8) p.fillRect(x, 0, 4, height(), x % 16 ? Qt::black : Qt::white);
    }
};

TEST(VariableBlurWidget, BlursAboveTheFadeAndLeavesBelowAlone) {
    StripedParent parent;
    parent.resize(160, 200);
    auto* blur = new VariableBlurWidget(&parent);
    blur->setGeometry(0, 0, 160, 200);
    parent.show();
    QApplication::processEvents();
    blur->setFade(0.25, 0.5);
    QImage shot = parent.grab().toImage();
    auto spread = [&](int y) {
        int lo = 255, hi = 0;
        for (int x = 20; x < 140; ++x) {
            const int g = qGray(shot.pixel(x, y));
            lo = std::min(lo, g);
            hi = std::max(hi, g);
        }
        return hi - lo;
    };
    // Eight layers of 0.35 over the top: the stripes mostly smoothed away; below the band: untouched.
    EXPECT_LT(spread(20), 120);
    EXPECT_EQ(spread(180), 255);
    EXPECT_GT(spread(80), spread(20)) << "thinning out inside the band";

    // No blur at radius 0, and none with a fadeEnd that is not a number.
    blur->setMaxBlurRadius(0);
    EXPECT_TRUE(blur->picture().isNull());
    blur->setMaxBlurRadius(20);
    EXPECT_FALSE(blur->picture().isNull());
    blur->setFade(0.25, kNaN);
    EXPECT_TRUE(blur->picture().isNull());
    shot = parent.grab().toImage();
    EXPECT_EQ(spread(20), 255);
}

// The usual case: the blur and the text under it share a parent that
// paints nothing. What is blurred is what shows through that parent (here
// the window's blue), with the text in it, not the parent's grey palette.
struct BlueWindow : QWidget {
    void paintEvent(QPaintEvent*) override { QPainter(this).fillRect(rect(), QColor(20, 60, 200)); }
};

TEST(VariableBlurWidget, BlursWhatShowsThroughATransparentParent) {
    BlueWindow window;
    window.resize(300, 200);
    auto* parent = new QWidget(&window); // paints nothing
    parent->setGeometry(10, 10, 280, 180);
    auto* text = new QLabel(QString(40, QChar('W')), parent);
    text->setGeometry(0, 0, 280, 180);
    text->setWordWrap(true);
    QFont big = text->font();
    big.setPointSize(20);
    text->setFont(big);
    text->setStyleSheet("color: white");
    auto* blur = new VariableBlurWidget(parent);
    blur->setGeometry(0, 0, 280, 180);
    blur->setFade(0.9, 1.0);
    window.show();
    QApplication::processEvents();
    blur->refresh();
    const QImage shot = window.grab().toImage();
    // Over the top of the blur: blue, with the white text smoothed into it.
    double red = 0, blue = 0;
    int lo = 255, hi = 0, n = 0;
    for (int y = 20; y < 60; ++y)
        for (int x = 30; x < 270; ++x) {
            const QColor c = shot.pixelColor(x, y);
            red += c.red();
            blue += c.blue();
            lo = std::min(lo, qGray(c.rgb()));
            hi = std::max(hi, qGray(c.rgb()));
            ++n;
        }
    EXPECT_GT(blue / n, red / n + 80) << "the window's blue shows through, not a grey veil";
    EXPECT_LT(hi - lo, 110) << "the text's edges are blurred away";
}

TEST(TarnVariableBlurView, PropsAndWindowActivityRefreshNowAndLater) {
    test::ComponentScreen s(std::type_identity<TarnVariableBlurModule>{}, "TarnVariableBlur");
    s.mount("TarnVariableBlur.TarnVariableBlurView", "maxBlurRadius: 40, fadeStart: 0.8, fadeEnd: 0.5", "");
    auto& v = s.view<TarnVariableBlurView>();
    VariableBlurWidget* blur = v.blur();
    ASSERT_NE(blur, nullptr);
    for (double f : blur->fractions()) EXPECT_NEAR(f, blurFraction(40), 1e-12);
    ASSERT_TRUE(blur->bands());
    EXPECT_LE(blur->bands()->back().b, 0.802);
    EXPECT_TRUE(blur->testAttribute(Qt::WA_TransparentForMouseEvents));

    // The same radius again does nothing.
    int before = blur->refreshes();
    s.eval("v.setProps({ maxBlurRadius: 40 }); 0");
    s.settle();
    EXPECT_EQ(blur->refreshes(), before);
    // NaN cannot cross as a number: refused, the value stays.
    s.eval("v.setProps({ fadeEnd: NaN }); 0");
    s.settle();
    ASSERT_TRUE(blur->bands());

    // The window turning active refreshes at once and once more 0.35 s later.
    before = blur->refreshes();
    QEvent activate(QEvent::WindowActivate);
    QApplication::sendEvent(blur->window(), &activate);
    EXPECT_EQ(blur->refreshes(), before + 1);
    ASSERT_TRUE(host::test::waitUntil([&] { return blur->refreshes() >= before + 2; }, 2000));
}

// As the screens use it: text views and the blur over them in a view that
// paints nothing, in the host's window. The text under the blur's top is
// smeared past reading.
TEST(TarnVariableBlurView, TextUnderItInTheHostsWindowIsSmeared) {
    test::ComponentScreen s(std::type_identity<TarnVariableBlurModule>{}, "TarnVariableBlur");
    ASSERT_EQ(
        s.eval("var lines = []; for (let i = 0; i < 6; i++) lines.push(Tarn.createView('Text', { text: "
               "'Poznámka ' + (i + 1) + ': světlo zleva, kamera na jeřábu, hudba až od střihu.', "
               "style: { height: 20 } }));"
               "var blur = Tarn.createView('TarnVariableBlur.TarnVariableBlurView', { maxBlurRadius: 20, "
               "fadeStart: 0.3, fadeEnd: 0.9, style: { position: 'absolute', left: 0, right: 0, top: 0, bottom: 0 } });"
               "var box = Tarn.createView('View', { style: { height: 140, margin: 12 } });"
               "lines.forEach(l => box.appendChild(l)); box.appendChild(blur);"
               "var tabs = Tarn.createView('TabsHost', { tabTitles: ['A', 'B'], selectedIndex: 0, style: { flexGrow: 1 "
               "} });"
               "tabs.appendChild(Tarn.createView('View', {})); tabs.appendChild(box); tabs.mount(); 'ok'"),
        "ok");
    s.settle();
    // On a tab shown later, as the components' screen is.
    s.eval("tabs.setProps({ selectedIndex: 1 }); 0");
    s.settle();
    auto* blur = dynamic_cast<TarnVariableBlurView*>(s.rt->host()->view(std::stoi(s.eval("blur.id"))));
    ASSERT_NE(blur, nullptr);
    ASSERT_NE(blur->blur(), nullptr);
    QWidget* top = blur->blur()->window();
    QImage shot = top->grab().toImage();
    const QPoint at = blur->blur()->mapTo(top, QPoint());
    // The first line lies above the fade: under eight layers it is smeared.
    const auto spread = [&](int y0, int y1) {
        int lo = 255, hi = 0;
        for (int y = at.y() + y0; y < at.y() + y1; ++y)
            for (int x = at.x() + 4; x < at.x() + 300; ++x) {
                lo = std::min(lo, qGray(shot.pixel(x, y)));
                hi = std::max(hi, qGray(shot.pixel(x, y)));
            }
        return hi - lo;
    };
    EXPECT_LT(spread(2, 18), 60) << "the first line is not readable";
    blur->blur()->hide();
    shot = top->grab().toImage();
    EXPECT_GT(spread(2, 18), 120) << "without the blur it is";
}

TEST(TarnVariableBlurView, WrongPropTypesAreRefused) {
    host::test::expectWrongTypesRefused(TarnVariableBlurModule().definition(),
                                        {
                                            {"TarnVariableBlurView", "maxBlurRadius", "20"},
                                            {"TarnVariableBlurView", "fadeStart", true},
                                            {"TarnVariableBlurView", "fadeEnd", nullptr},
                                        });
}

} // namespace
} // namespace tarn::components

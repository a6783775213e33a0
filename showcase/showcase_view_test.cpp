/*
 * Tests the showcase from two sides: slides and single pieces are drawn into clear pictures and
 * judged by the pixels they ink, and the whole view is mounted in a test host and driven by script
 * props, a fake clock and mouse events. The drawing helpers return counts or boxes, so the checks
 * need no stored reference pictures. In the view tests the order is to mount, send props with
 * eval(), call settle(), then read the model or the widget. Time moves just where a test changes
 * its own clock variable, and tick() then makes the carousel look at it.
 */
#include <QApplication>
#include <QBuffer>
#include <QMouseEvent>
#include <QThread>

#include <gtest/gtest.h>

#include "host/host_screen_test_support.h"
#include "showcase/showcase_slides.h"
#include "showcase/showcase_test_support.h"
#include "showcase/tarn_auth_showcase_module.h"

namespace tarn::showcase {
namespace {

using test::kShowcaseIds;
using test::showcaseTestCopy;

// Pixels a slide covers inside and outside its design size, drawn unclipped with a margin around it.
struct ShowcaseTestDrawn {
    int inside = 0;
    int outside = 0;
};
// Ink that strays past the design size lands in the 40-pixel margin and is counted there; anything
// beyond the margin is cut off by the picture and goes uncounted. The inner block ends the painter
// before the pixels are read.
ShowcaseTestDrawn showcaseTestDraw(const std::string& id, const ShowcaseModel& m) {
    const DesignSize d = showcaseDesignSize(id, m.landscape());
    const int margin = 40;
    QImage img(static_cast<int>(d.width) + 2 * margin, static_cast<int>(d.height) + 2 * margin,
               QImage::Format_ARGB32_Premultiplied);
    img.fill(Qt::transparent);
    {
        QPainter p(&img);
        p.translate(margin, margin);
        SlidePainter sp(p, &img, m.dark());
        paintShowcaseSlide(sp, id, m);
    }
    ShowcaseTestDrawn drawn;
    for (int y = 0; y < img.height(); ++y) {
        // The cast holds because the picture's format stores one 32-bit value with alpha on top
        // per pixel, the layout of QRgb.
        const auto* row = reinterpret_cast<const QRgb*>(img.constScanLine(y));
        for (int x = 0; x < img.width(); ++x) {
            // Even the faintest antialiased pixel counts as ink, so a slide may not bleed over its
            // edge by a fraction of a pixel.
            if (qAlpha(row[x]) == 0) continue;
            const bool inside = x >= margin && y >= margin && x < margin + d.width && y < margin + d.height;
            ++(inside ? drawn.inside : drawn.outside);
        }
    }
    return drawn;
}

TEST(ShowcaseSlides, EverySlidesContentFitsItsDesignSizeInBothLayoutsAndSchemes) {
    // This loader answers at once with a null picture, so the slides are drawn as they look
    // without their images and no test waits for a load.
    ShowcaseModel m([](const std::string&, std::function<void(const QImage&)> done) { done(QImage()); });
    m.setCopy(showcaseTestCopy());
    for (bool landscape : {false, true})
        for (bool dark : {true, false}) {
            m.setLandscape(landscape);
            m.setDark(dark);
            for (const char* id : kShowcaseIds) {
                const ShowcaseTestDrawn drawn = showcaseTestDraw(id, m);
                EXPECT_EQ(drawn.outside, 0) << id << (landscape ? " landscape" : " portrait");
                // Something is drawn: a slide is never blank.
                EXPECT_GT(drawn.inside, 2000) << id;
            }
        }
    // An unknown id draws nothing at all, in the default design size.
    m.setLandscape(false);
    EXPECT_EQ(showcaseTestDraw("Smeny", m).inside, 0);
    const QImage none = renderShowcaseSlide("Smeny", m, 1);
    // 360 × 320 is the fallback design size, and at scale 1 the picture has exactly that many
    // pixels. An unknown id thus gives a clear picture, not a null one.
    EXPECT_EQ(none.size(), QSize(360, 320));
}

TEST(ShowcaseSlides, WrappedTextsBreakInsideWordsTooLongForTheLine) {
    struct Case {
        const char* text;
        QFont font;
        double width;
        // An upper limit, not the expected count: a short text may take fewer lines.
        int lines;
    };
    const QFont event = SlidePainter::font(TextStyle::Caption2, QFont::DemiBold);
    const QFont name = SlidePainter::font(TextStyle::Subheadline);
    // A calendar event's text column and a files tile's name column.
    for (const Case& c : {Case{"Natáčení exteriéru", event, 43.4, 3}, Case{"Zvuková postprodukce", event, 43.4, 3},
                          Case{"Harmonogram.pdf", name, 102, 2}, Case{"Obhlídka", event, 43.4, 3}}) {
        const QStringList lines = SlidePainter::lines(QString::fromUtf8(c.text), c.font, c.width, c.lines);
        ASSERT_FALSE(lines.isEmpty()) << c.text;
        EXPECT_LE(lines.size(), c.lines) << c.text;
        // Half a point of slack absorbs rounding in the text measurement.
        for (const QString& l : lines) EXPECT_LE(SlidePainter::textWidth(c.font, l), c.width + 0.5) << c.text;
        // Nothing is lost or reordered: the lines hold the text, or its start up to the ellipsis that ends them.
        QString shown = lines.join("").remove(' ');
        // Spaces are dropped from both sides of the comparison, because a break at a space may
        // swallow it while a break inside a word adds none.
        const QString whole = QString::fromUtf8(c.text).remove(' ');
        if (shown.endsWith(QChar(0x2026)))
            EXPECT_TRUE(whole.startsWith(shown.chopped(1))) << lines.join("|").toStdString();
        else
            EXPECT_EQ(shown.toStdString(), whole.toStdString()) << lines.join("|").toStdString();
    }
    // A text longer than its lines ends the last one with an ellipsis, inside the width.
    const QStringList cut = SlidePainter::lines("Natáčení exteriéru a interiéru v ateliéru", event, 43.4, 3);
    ASSERT_EQ(cut.size(), 3);
    EXPECT_TRUE(cut.back().endsWith(QChar(0x2026)));
    EXPECT_LE(SlidePainter::textWidth(event, cut.back()), 43.9);
}

// The box a piece inks, drawn at 4× at (10, 10) of a clear picture, in points.
template <class Draw>
QRectF showcaseTestInk(Draw draw) {
    // At 4× the 400 pixels span 100 points, so a piece placed at (10, 10) has 90 points to the
    // right and below before it is cut off.
    QImage img(400, 400, QImage::Format_ARGB32_Premultiplied);
    img.fill(Qt::transparent);
    {
        QPainter p(&img);
        p.setRenderHint(QPainter::Antialiasing);
        p.scale(4, 4);
        SlidePainter sp(p, &img, true);
        draw(sp);
    }
    // The bounds start inverted. If nothing is inked they stay so, the width comes out as (-1 + 1
    // - 400) / 4 = -100, and the size checks fail.
    int x0 = img.width(), y0 = img.height(), x1 = -1, y1 = -1;
    for (int y = 0; y < img.height(); ++y)
        for (int x = 0; x < img.width(); ++x)
            if (qAlpha(img.pixel(x, y)) > 127) {
                x0 = std::min(x0, x);
                y0 = std::min(y0, y);
                x1 = std::max(x1, x);
                y1 = std::max(y1, y);
            }
    // x1 and y1 are the last inked pixels, hence the + 1: ink from pixel 40 to pixel 199 is 160
    // pixels, or 40 points starting at 10.
    return QRectF(x0 / 4.0, y0 / 4.0, (x1 + 1 - x0) / 4.0, (y1 + 1 - y0) / 4.0);
}

TEST(ShowcaseSlides, PiecesInkTheirSizes) {
    DemoProject project{"", "", {{1, 0, 0}}, 12.4};
    const QRectF cover = showcaseTestInk([&](SlidePainter& sp) { sp.miniCover(QPointF(10, 10), project, 40); });
    EXPECT_NEAR(cover.width(), 40, 0.5);
    // A width of 40 at 16:9 gives 40 × 9 / 16 = 22.5.
    EXPECT_NEAR(cover.height(), 22.5, 0.5);
    const QRectF folder = showcaseTestInk([](SlidePainter& sp) { sp.folderGlyph(QPointF(10, 10), 70); });
    EXPECT_NEAR(folder.left(), 10, 0.5);
    EXPECT_NEAR(folder.top(), 10, 0.5);
    EXPECT_NEAR(folder.width(), 70, 0.5);
    // The height is 0.78 of the width: 70 × 0.78 = 54.6.
    EXPECT_NEAR(folder.height(), 54.6, 0.5);
    const QRectF stack = showcaseTestInk([](SlidePainter& sp) {
        sp.avatars(QPointF(10, 10), {{"JN", named::orange}, {"PK", named::indigo}, {"EV", named::pink}}, 22);
    });
    // The circles overlap: 52.8 is one full 22 plus two steps of 15.4, which is 0.7 of a diameter.
    EXPECT_NEAR(stack.width(), 52.8, 0.5);
    EXPECT_NEAR(stack.height(), 22, 0.5);
    const QRectF logo = showcaseTestInk([](SlidePainter& sp) { sp.orgLogo(QPointF(10, 10), 20); });
    EXPECT_NEAR(logo.width(), 20, 0.5);
    // The rounded corner: the very corner pixel stays clear, the edge's middle is inked.
    QImage tile(80, 80, QImage::Format_ARGB32_Premultiplied);
    tile.fill(Qt::transparent);
    {
        QPainter p(&tile);
        p.setRenderHint(QPainter::Antialiasing);
        p.scale(4, 4);
        SlidePainter sp(p, &tile, true);
        sp.symbolIcon(QPointF(0, 0), "sparkles", 20);
    }
    // The 20-point tile fills all 80 pixels, so (40, 0) and (0, 40) are the middles of its top and
    // left edges.
    EXPECT_EQ(qAlpha(tile.pixel(0, 0)), 0);
    EXPECT_EQ(qAlpha(tile.pixel(40, 0)), 255);
    EXPECT_EQ(qAlpha(tile.pixel(0, 40)), 255);
}

TEST(ShowcaseSlides, LandscapeAddsWhatThePartsSay) {
    ShowcaseModel m([](const std::string&, std::function<void(const QImage&)> done) { done(QImage()); });
    m.setCopy(showcaseTestCopy());
    // The locations slide: two cards in portrait, four in landscape, each a map placeholder with a fade.
    auto cardsAcross = [&](bool landscape) {
        m.setLandscape(landscape);
        const QImage img = renderShowcaseSlide("lokace", m, 1);
        int runs = 0;
        bool in = false;
        const int y = img.height() / 2;
        for (int x = 0; x < img.width(); ++x) {
            // Cards are counted as runs of nearly opaque pixels along the middle row, and a clear
            // gap ends a run. Since the flag starts as false, a card touching the left edge is
            // counted too.
            const bool opaque = qAlpha(img.pixel(x, y)) > 200;
            if (opaque && !in) ++runs;
            in = opaque;
        }
        return runs;
    };
    EXPECT_EQ(cardsAcross(false), 2);
    EXPECT_EQ(cardsAcross(true), 4);
}

struct ShowcaseScreen : host::test::ModuleScreen {
    // A constructor's template arguments cannot be written out, so the module type travels in as
    // an empty std::type_identity value.
    ShowcaseScreen() : ModuleScreen(std::type_identity<TarnAuthShowcaseModule>{}, "TarnAuthShowcase") {}
};

TEST(TarnAuthShowcaseView, PropsThroughTheHost) {
    ShowcaseScreen s;
    s.mount("TarnAuthShowcase.TarnAuthShowcaseView", "", "");
    auto& v = s.view<TarnAuthShowcaseView>();
    ShowcaseModel& m = v.model();
    // These are the defaults before the first prop arrives: portrait, dark, no slides.
    EXPECT_FALSE(m.landscape());
    EXPECT_TRUE(m.dark());
    EXPECT_TRUE(m.slides().empty());

    const struct {
        // The rows run in order on one view. "Landscape" comes right after "landscape", so it
        // shows that an unrecognised spelling falls back to portrait and does not keep the
        // previous value.
        const char* layout;
        bool landscape;
    } layouts[] = {{"landscape", true}, {"Landscape", false}, {"portrait", false}, {"", false}};
    for (const auto& l : layouts) {
        s.eval(std::string("v.setProps({ layout: '") + l.layout + "' }); 0");
        s.settle();
        EXPECT_EQ(m.landscape(), l.landscape) << l.layout;
    }
    const struct {
        // Just the exact word "light" switches dark off. It comes first, so the "dark" after it
        // has a state to change back.
        const char* scheme;
        bool dark;
    } schemes[] = {{"light", false}, {"dark", true}, {"Light", true}, {"", true}, {"system", true}};
    for (const auto& c : schemes) {
        s.eval(std::string("v.setProps({ scheme: '") + c.scheme + "' }); 0");
        s.settle();
        EXPECT_EQ(m.dark(), c.dark) << c.scheme;
    }
    s.eval("v.setProps({ slides: [{ id: 'smeny', title: 'Směny', symbol: 'clock' }, { title: 'Bez id' },"
           " { id: 'ai', title: 'AI', iconUri: 'file:///etc/passwd' }], copy: { 'kal.month': 'Květen', bad: 3 } }); 0");
    s.settle();
    // The slide without an id keeps its place with an empty id, and absent optional fields stay
    // nullopt.
    ASSERT_EQ(m.slides().size(), 3u);
    EXPECT_EQ(m.slides()[0], (ShowcaseSlide{"smeny", "Směny", std::nullopt, "clock"}));
    EXPECT_EQ(m.slides()[1], (ShowcaseSlide{"", "Bez id", std::nullopt, std::nullopt}));
    // The address is kept in the model as it was sent; the refusal happens at loading, as the zero
    // count below shows.
    EXPECT_EQ(m.slides()[2].iconUri, "file:///etc/passwd");
    EXPECT_EQ(m.loadsStarted(), 0) << "file: is never loaded";
    EXPECT_EQ(m.copyText("kal.month"), "Květen");
    // A copy value that is not text reads as empty and does not spoil its neighbours in the same
    // object.
    EXPECT_EQ(m.copyText("bad"), "");
    ASSERT_NE(v.showcase(), nullptr);
    EXPECT_EQ(v.showcase()->carousel().count(), 3);

    // A picture sent inline arrives off the main thread; a mistyped prop is refused by the host, not fatal.
    QImage green(4, 4, QImage::Format_ARGB32);
    green.fill(Qt::green);
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    green.save(&buffer, "PNG");
    s.eval("v.setProps({ images: { ukoly: 'data:image/png;base64," + png.toBase64().toStdString() +
           "', smeny: 'file:///etc/hostname' } }); 0");
    // The script catches the exception so that the run goes on; the checks at the end confirm that
    // neither layout nor copy changed.
    s.eval("try { v.setProps({ layout: 5, copy: 'text' }); } catch (e) {} 0");
    // Polls for the decoded picture and stops as soon as it is there. The sleeps add up to at most
    // 200 × 5 ms = 1 s, after which the assertion below fails.
    for (int i = 0; i < 200 && !m.image("ukoly"); ++i) {
        s.settle();
        QThread::msleep(5);
    }
    ASSERT_NE(m.image("ukoly"), nullptr);
    // PNG is lossless, so the colour can be compared exactly.
    EXPECT_EQ(m.image("ukoly")->pixelColor(1, 1), QColor(Qt::green));
    EXPECT_EQ(m.image("smeny"), nullptr);
    EXPECT_FALSE(m.landscape());
    EXPECT_EQ(m.copyText("kal.month"), "Květen") << "the host refuses a mistyped prop; the last value stays";
}

TEST(TarnAuthShowcaseView, ShownAgainTheSlideGetsItsFullTime) {
    ShowcaseScreen s;
    s.mount("TarnAuthShowcase.TarnAuthShowcaseView", "", "");
    auto& v = s.view<TarnAuthShowcaseView>();
    ShowcaseWidget* w = v.showcase();
    ASSERT_NE(w, nullptr);
    double now = 100;
    // The clock is replaced before the slides are sent, so the first slide starts at 100 and would
    // be due at 105.
    w->setClock([&now] { return now; });
    s.eval("v.setProps({ slides: [{ id: 'smeny', title: 'Směny' }, { id: 'ukoly', title: 'Úkoly' }] }); 0");
    s.settle();
    ASSERT_TRUE(w->ticking());
    now = 103;
    w->tick();
    ASSERT_EQ(w->carousel().index(), 0);
    // Another tab for half a minute: nothing runs meanwhile.
    w->hide();
    EXPECT_FALSE(w->ticking());
    now = 130;
    w->show();
    EXPECT_TRUE(w->ticking());
    w->tick();
    // At 130 the old due time of 105 is long past, so without a restart on show() this tick would
    // already move on. The new period runs from 130 to 135.
    EXPECT_EQ(w->carousel().index(), 0) << "the slide shown on return stays its 5 s";
    now = 134.9;
    w->tick();
    EXPECT_EQ(w->carousel().index(), 0);
    now = 135;
    w->tick();
    EXPECT_EQ(w->carousel().index(), 1);
}

TEST(TarnAuthShowcaseView, TimerAndClicksDriveTheCarousel) {
    ShowcaseScreen s;
    s.mount("TarnAuthShowcase.TarnAuthShowcaseView", "", "");
    auto& v = s.view<TarnAuthShowcaseView>();
    ShowcaseWidget* w = v.showcase();
    ASSERT_NE(w, nullptr);
    double now = 100;
    w->setClock([&now] { return now; });
    // No slides: no timer.
    EXPECT_FALSE(w->ticking());
    now = 107;
    w->tick();
    EXPECT_FALSE(w->carousel().deadline()) << "the first run found no slides";

    // A late list starts the timer again.
    s.eval("v.setProps({ slides: [{ id: 'smeny', title: 'Směny' }, { id: 'ukoly', title: 'Úkoly' },"
           " { id: 'kalendar', title: 'Kalendář' }], copy: { 'smeny.day1': 'Zítra' } }); 0");
    s.settle();
    EXPECT_TRUE(w->ticking());
    // The list arrived at 107, so the first slide is due at 107 + 5 = 112, and not a tenth of a
    // second earlier.
    now = 111.9;
    w->tick();
    EXPECT_EQ(w->carousel().index(), 0);
    now = 112;
    w->tick();
    EXPECT_EQ(w->carousel().index(), 1);

    // Clicks in the slide area: the left third back, the rest forward.
    w->resize(480, 640);
    const ShowcaseLayout l = showcaseLayout(v.model(), w->carousel(), w->size());
    ASSERT_GT(l.area.height(), 0);
    // The x is measured from the left edge of the portrait slide area. sendEvent() delivers at
    // once, so the index can be read right after the call.
    auto click = [&](double x) {
        const QPointF at(l.area.left() + x, l.area.center().y());
        QMouseEvent press(QEvent::MouseButtonPress, at, w->mapToGlobal(at), Qt::LeftButton, Qt::LeftButton,
                          Qt::NoModifier);
        QMouseEvent release(QEvent::MouseButtonRelease, at, w->mapToGlobal(at), Qt::LeftButton, Qt::NoButton,
                            Qt::NoModifier);
        QApplication::sendEvent(w, &press);
        QApplication::sendEvent(w, &release);
    };
    click(l.area.width() / 3 - 1);
    EXPECT_EQ(w->carousel().index(), 0);
    // Going back from the first slide wraps to the last, and the forward click below wraps from
    // the last to the first. That click lands exactly on the third's boundary, which belongs to
    // the forward side.
    click(l.area.width() / 3 - 1);
    EXPECT_EQ(w->carousel().index(), 2);
    click(l.area.width() / 3);
    EXPECT_EQ(w->carousel().index(), 0);
    // The clock still stands at 112, so the slide reached by a click starts its time at the moment
    // of the click.
    EXPECT_DOUBLE_EQ(w->carousel().slideStart(), 112);

    // Portrait puts the dots on top, landscape below the slide.
    EXPECT_LT(l.dots.top(), l.title.top());
    EXPECT_LT(l.title.top(), l.area.top());
    s.eval("v.setProps({ layout: 'landscape' }); 0");
    s.settle();
    const ShowcaseLayout wide = showcaseLayout(v.model(), w->carousel(), w->size());
    EXPECT_LT(wide.title.top(), wide.area.top());
    EXPECT_GT(wide.dots.top(), wide.area.bottom());
    // The width sets the scale here: 480 / 600 = 0.8.
    EXPECT_DOUBLE_EQ(wide.scale, 480.0 / 600);

    // A shorter list while showing the last slide jumps to the first.
    click(l.area.width() - 1);
    click(l.area.width() - 1);
    EXPECT_EQ(w->carousel().index(), 2);
    s.eval("v.setProps({ slides: [{ id: 'ai', title: 'AI', symbol: 'sparkles' }] }); 0");
    s.settle();
    EXPECT_EQ(w->carousel().index(), 0);

    // The whole carousel draws, with the dot's fill grown halfway after 2.5 s.
    now += 2.5;
    const QImage shot = w->render(QSize(480, 640));
    // The layout is computed for the same 480 × 640 as the picture, so its points serve directly
    // as pixel positions.
    const ShowcaseLayout now2 = showcaseLayout(v.model(), w->carousel(), QSizeF(480, 640));
    // The current dot: its fill reaches 12 of its 24 points.
    const QRgb filled = shot.pixel(static_cast<int>(now2.dots.left() + 9), static_cast<int>(now2.dots.center().y()));
    const QRgb unfilled = shot.pixel(static_cast<int>(now2.dots.left() + 18), static_cast<int>(now2.dots.center().y()));
    EXPECT_GT(qRed(filled), qRed(unfilled) + 60) << "white fill on dark ground";
}

} // namespace
} // namespace tarn::showcase

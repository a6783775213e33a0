#include <QApplication>
#include <QBuffer>
#include <QDir>
#include <QMouseEvent>
#include <QThread>

#include <gtest/gtest.h>

#include "host/host_screen_test_support.h"
#include "showcase/showcase_slides.h"
#include "showcase/tarn_auth_showcase_module.h"

namespace tarn::showcase {
namespace {

const char* const kShowcaseIds[] = {"smeny",      "ukoly",   "kalendar", "meetingy",    "chaty",     "ai",
                                    "organizace", "soubory", "lokace",   "schvalovani", "storyboard"};

// The demo copy the sample screen sends (app/bundle/screens/showcase.js), so the pictures show every text.
std::map<std::string, std::string> showcaseTestCopy() {
    return {{"p.reklama.name", "Reklama Lumen"},
            {"p.reklama.type", "Reklama"},
            {"p.reklama.cover", "#FF6B3D,#FFB347,#7A2E8E,#FF2D55"},
            {"p.klip.name", "Klip Noční jízda"},
            {"p.klip.type", "Videoklip"},
            {"p.klip.cover", "#2E6BFF,#6FE3FF,#1B1F5E"},
            {"p.reels.name", "Reels pro Korvane"},
            {"p.reels.type", "Sociální sítě"},
            {"p.reels.cover", "#30D158,#0A84FF,#FFD60A"},
            {"p.dokument.name", "Dokument Řeka"},
            {"p.dokument.type", "Dokument"},
            {"p.dokument.cover", "#1F8A70,#BEDB39,#004358"},
            {"smeny.day1", "Zítra"},
            {"smeny.in1", "za 14 h"},
            {"smeny.day2", "Pátek"},
            {"smeny.in2", "za 3 dny"},
            {"ukoly.r1", "Schválit hrubý střih"},
            {"ukoly.r1due", "Dnes 18:00"},
            {"ukoly.r1left", "3 h"},
            {"ukoly.r2", "Objednat světla"},
            {"ukoly.r2due", "Zítra 10:00"},
            {"ukoly.r2left", "1 d"},
            {"ukoly.r3", "Casting komparzu"},
            {"ukoly.r3due", "Hotovo v pondělí"},
            {"kal.days", "Po, Út, St, Čt, Pá"},
            {"kal.month", "Květen"},
            {"kal.week", "Týden 22"},
            {"kal.e1", "Obhlídka"},
            {"kal.e2", "Natáčení exteriéru"},
            {"kal.e3", "Oběd"},
            {"kal.e4", "Střih"},
            {"kal.e5", "Zvuková postprodukce"},
            {"meet.day", "Dnes"},
            {"meet.live", "Právě probíhá"},
            {"meet.t1", "Produkční porada"},
            {"meet.join", "Připojit"},
            {"meet.t2", "Obhlídka lokací"},
            {"meet.accept", "Přijmout"},
            {"meet.decline", "Odmítnout"},
            {"chat.channel", "#produkce"},
            {"chat.m1", "Světla jsou na place, můžeme svítit."},
            {"chat.m2", "Super, jdeme na to!"},
            {"chat.m3", "Kamera je připravená."},
            {"chat.input", "Napište zprávu"},
            {"ai.q", "Co mě zítra čeká?"},
            {"ai.a1", "Natáčení klipu od 7:00 na Holešovicích."},
            {"ai.a2", "Výzva na place v 6:30."},
            {"ai.a3", "Slunečno, 24 °C, západ slunce ve 20:51."},
            {"ai.prompt", "Zeptejte se asistenta"},
            {"org.kind", "Produkční společnost"},
            {"org.plan", "Tarn Pro · 24 členů"},
            {"org.apps", "Aplikace"},
            {"org.a.ukoly", "Úkoly"},
            {"org.a.smeny", "Směny"},
            {"org.a.technika", "Technika"},
            {"org.projects", "Projekty"},
            {"files.up.name", "Klip_final_v3.mov"},
            {"files.up.meta", "1,2 GB z 2,9 GB · zbývá 2 min"},
            {"files.d1", "Scénáře"},
            {"files.d1s", "12 položek"},
            {"files.d2", "Storyboardy"},
            {"files.d2s", "8 položek"},
            {"files.d3", "Smlouvy"},
            {"files.d3s", "5 položek"},
            {"files.f1", "Harmonogram.pdf"},
            {"files.f1s", "2,4 MB"},
            {"files.f2", "Teaser.mov"},
            {"files.f2s", "0:45"},
            {"files.f3", "Hudba.m4a"},
            {"files.f3s", "3:12"},
            {"files.count", "128 souborů · 14,2 GB"},
            {"loc.l1", "Holešovická tržnice"},
            {"loc.l2", "Strahovský stadion"},
            {"loc.l3", "Vila Tugendhat"},
            {"loc.l4", "Pivovar Plzeň"},
            {"loc.city", "Praha"},
            {"loc.city2", "Brno"},
            {"loc.city3", "Plzeň"},
            {"rev.status", "Ke schválení"},
            {"rev.open", "2 otevřené"},
            {"rev.meta1", "před 5 min"},
            {"rev.meta2", "včera"},
            {"rev.c1", "Tady prosím zkrátit o dvě vteřiny."},
            {"rev.c2", "Barvy sedí, díky!"},
            {"rev.reply", "Odpovědět"},
            {"sb.scene", "Scéna 1 – Trh"},
            {"sb.count", "3 záběry · 1 min 20 s"},
            {"sb.done", "Natočeno"},
            {"sb.wip", "Rozpracováno"},
            {"sb.size1", "Celek"},
            {"sb.size2", "Polocelek"},
            {"sb.size3", "Detail"},
            {"sb.move1", "Jízda"},
            {"sb.move2", "Švenk"},
            {"sb.d1", "Ranní trh, kamera projíždí mezi stánky."},
            {"sb.d2", "Jana hledá Petra v davu."},
            {"sb.d3", "Ruce předávají dopis."}};
}

// Nothing reaches outside the design size: drawn with a margin, the margin stays clear.
int showcaseTestPixelsOutside(const std::string& id, const ShowcaseModel& m) {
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
    int outside = 0;
    for (int y = 0; y < img.height(); ++y) {
        const auto* row = reinterpret_cast<const QRgb*>(img.constScanLine(y));
        for (int x = 0; x < img.width(); ++x) {
            const bool inside = x >= margin && y >= margin && x < margin + d.width && y < margin + d.height;
            if (!inside && qAlpha(row[x]) != 0) ++outside;
        }
    }
    return outside;
}

TEST(ShowcaseSlides, EverySlideInBothLayoutsAndSchemesStaysInItsDesignSize) {
    ShowcaseModel m([](const std::string&, std::function<void(const QImage&)> done) { done(QImage()); });
    m.setCopy(showcaseTestCopy());
    const QString dir = QDir::current().absoluteFilePath("showcase-shots");
    QDir().mkpath(dir);
    for (bool landscape : {false, true})
        for (bool dark : {true, false}) {
            m.setLandscape(landscape);
            m.setDark(dark);
            for (const char* id : kShowcaseIds) {
                EXPECT_EQ(showcaseTestPixelsOutside(id, m), 0) << id << (landscape ? " landscape" : " portrait");
                const QImage shot = renderShowcaseSlide(id, m, 2);
                const DesignSize d = showcaseDesignSize(id, landscape);
                EXPECT_EQ(shot.size(), QSize(static_cast<int>(d.width * 2), static_cast<int>(d.height * 2)));
                // Something is drawn: a slide is never blank.
                int opaque = 0;
                for (int y = 0; y < shot.height(); y += 4)
                    for (int x = 0; x < shot.width(); x += 4) opaque += qAlpha(shot.pixel(x, y)) > 0;
                EXPECT_GT(opaque, 50) << id;
                QImage framed(shot.size(), QImage::Format_ARGB32_Premultiplied);
                framed.fill(dark ? QColor(18, 18, 20) : QColor(242, 242, 247));
                QPainter(&framed).drawImage(0, 0, shot);
                framed.save(
                    dir +
                    QString("/%1-%2-%3.png").arg(id, landscape ? "landscape" : "portrait", dark ? "dark" : "light"));
            }
        }
    // An unknown id draws nothing at all.
    const QImage none = renderShowcaseSlide("Smeny", m, 1);
    for (int y = 0; y < none.height(); y += 7)
        for (int x = 0; x < none.width(); x += 7) ASSERT_EQ(qAlpha(none.pixel(x, y)), 0);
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
    ShowcaseScreen() : ModuleScreen(std::type_identity<TarnAuthShowcaseModule>{}, "TarnAuthShowcase") {}
};

TEST(TarnAuthShowcaseView, PropsThroughTheHost) {
    ShowcaseScreen s;
    s.mount("TarnAuthShowcase.TarnAuthShowcaseView", "", "");
    auto& v = s.view<TarnAuthShowcaseView>();
    ShowcaseModel& m = v.model();
    EXPECT_FALSE(m.landscape());
    EXPECT_TRUE(m.dark());
    EXPECT_TRUE(m.slides().empty());

    const struct {
        const char* layout;
        bool landscape;
    } layouts[] = {{"landscape", true}, {"Landscape", false}, {"portrait", false}, {"", false}};
    for (const auto& l : layouts) {
        s.eval(std::string("v.setProps({ layout: '") + l.layout + "' }); 0");
        s.settle();
        EXPECT_EQ(m.landscape(), l.landscape) << l.layout;
    }
    const struct {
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
    ASSERT_EQ(m.slides().size(), 3u);
    EXPECT_EQ(m.slides()[0], (ShowcaseSlide{"smeny", "Směny", std::nullopt, "clock"}));
    EXPECT_EQ(m.slides()[1], (ShowcaseSlide{"", "Bez id", std::nullopt, std::nullopt}));
    EXPECT_EQ(m.slides()[2].iconUri, "file:///etc/passwd");
    EXPECT_EQ(m.loadsStarted(), 0) << "file: is never loaded";
    EXPECT_EQ(m.copyText("kal.month"), "Květen");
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
    s.eval("try { v.setProps({ layout: 5, copy: 'text' }); } catch (e) {} 0");
    for (int i = 0; i < 200 && !m.image("ukoly"); ++i) {
        s.settle();
        QThread::msleep(5);
    }
    ASSERT_NE(m.image("ukoly"), nullptr);
    EXPECT_EQ(m.image("ukoly")->pixelColor(1, 1), QColor(Qt::green));
    EXPECT_EQ(m.image("smeny"), nullptr);
    EXPECT_FALSE(m.landscape());
    EXPECT_EQ(m.copyText("kal.month"), "Květen") << "the host refuses a mistyped prop; the last value stays";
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
    click(l.area.width() / 3 - 1);
    EXPECT_EQ(w->carousel().index(), 2);
    click(l.area.width() / 3);
    EXPECT_EQ(w->carousel().index(), 0);
    EXPECT_DOUBLE_EQ(w->carousel().slideStart(), 112);

    // Portrait puts the dots on top, landscape below the slide.
    EXPECT_LT(l.dots.top(), l.title.top());
    EXPECT_LT(l.title.top(), l.area.top());
    s.eval("v.setProps({ layout: 'landscape' }); 0");
    s.settle();
    const ShowcaseLayout wide = showcaseLayout(v.model(), w->carousel(), w->size());
    EXPECT_LT(wide.title.top(), wide.area.top());
    EXPECT_GT(wide.dots.top(), wide.area.bottom());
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
    EXPECT_FALSE(shot.isNull());
    shot.save(QDir::current().absoluteFilePath("showcase-shots/carousel-landscape.png"));
}

} // namespace
} // namespace tarn::showcase

// Pictures of the showcase for a person to look at: every slide in both
// layouts and schemes at twice its design size, and the whole carousel at
// 480 × 640 and 1280 × 720, as PNG files in the folder given (default
// "showcase-pictures").
//   tarn_showcase_pictures [folder]
#include <QApplication>
#include <QDir>
#include <QImage>
#include <QPainter>

#include <cstdio>

#include "showcase/showcase_slides.h"
#include "showcase/showcase_test_support.h"
#include "showcase/showcase_widget.h"

using namespace tarn::showcase;

int main(int argc, char** argv) {
    // Has to come before QApplication, which picks its platform plugin when constructed. The
    // offscreen default lets the tool run without a display; a value already set is kept.
    qputenv("QT_QPA_PLATFORM", qgetenv("QT_QPA_PLATFORM").isEmpty() ? "offscreen" : qgetenv("QT_QPA_PLATFORM"));
    QApplication app(argc, argv);
    const QString dir = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QStringLiteral("showcase-pictures");
    if (!QDir().mkpath(dir)) {
        std::fprintf(stderr, "Složku %s nelze vytvořit.\n", qPrintable(dir));
        return 1;
    }
    // The image loader answers at once with an empty image, so the pictures wait for no loading.
    ShowcaseModel model([](const std::string&, std::function<void(const QImage&)> done) { done(QImage()); });
    model.setCopy(test::showcaseTestCopy());
    std::vector<ShowcaseSlide> slides;
    for (const char* id : test::kShowcaseIds) slides.push_back({id, id, std::nullopt, "sparkles"});
    model.applySlides(slides);
    int written = 0;
    for (bool landscape : {false, true})
        for (bool dark : {true, false}) {
            model.setLandscape(landscape);
            model.setDark(dark);
            const QString suffix = QString("%1-%2").arg(landscape ? "landscape" : "portrait", dark ? "dark" : "light");
            for (const char* id : test::kShowcaseIds) {
                const QImage slide = renderShowcaseSlide(id, model, 2);
                // The slide has a transparent background, so it is laid on an opaque one matching
                // its scheme. The temporary painter ends with its statement, before the image is
                // saved.
                QImage framed(slide.size(), QImage::Format_ARGB32_Premultiplied);
                framed.fill(dark ? QColor(18, 18, 20) : QColor(242, 242, 247));
                QPainter(&framed).drawImage(0, 0, slide);
                // save returns true or false, so this counts the files really written; a failed
                // one lowers the total but not the exit code.
                written += framed.save(dir + QString("/%1-%2.png").arg(id, suffix));
            }
            ShowcaseWidget carousel(model);
            double now = 2.5;
            // A clock fixed at 2.5 keeps time from changing the picture between runs.
            carousel.setClock([&now] { return now; });
            carousel.modelChanged(ShowcaseField::Slides);
            written += carousel.render(landscape ? QSize(1280, 720) : QSize(480, 640))
                           .save(dir + QString("/carousel-%1.png").arg(suffix));
        }
    std::printf("%d obrázků v %s\n", written, qPrintable(dir));
    return 0;
}

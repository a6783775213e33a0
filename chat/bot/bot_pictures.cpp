// Nine shapes in eight moods, one still frame each, for a person to look at:
// bot_pictures <out.png>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>

#include <cstdio>

#include "bot/bot_view.h"

int main(int argc, char** argv) {
    using namespace tarn::bot;
    QGuiApplication app(argc, argv);
    if (argc < 2) {
        std::fprintf(stderr, "bot_pictures <out.png>\n");
        return 2;
    }
    const int cell = 120;
    QImage image(cell * 8, cell * 9, QImage::Format_ARGB32_Premultiplied);
    image.fill(QColor(28, 28, 30));
    QPainter p(&image);
    const char* colours[] = {"#0A84FF", "#FF9F0A", "#30D158", "#FF375F", "#BF5AF2",
                             "#64D2FF", "#FFD60A", "#FF453A", "#AC8E68"};
    for (std::size_t row = 0; row < kAllShapes.size(); ++row) {
        for (std::size_t col = 0; col < kAllMoods.size(); ++col) {
            BotCharacterDriver driver([] { return 0.05; }, 0);
            // A moving frame a little way in, so hops and letters show.
            const BotFrame f =
                driver.frame(0.1, kAllShapes[row], kAllMoods[col], BotMotion::full, false, false, QSizeF(cell, cell));
            p.save();
            p.translate(static_cast<double>(col * cell), static_cast<double>(row * cell));
            drawBotFrame(p, f, BotShapeGeometry::geometry(kAllShapes[row]),
                         driver.palette(colours[row], kAllMoods[col]), botViewBox(false), QSizeF(cell, cell));
            p.restore();
        }
    }
    p.end();
    return image.save(argv[1]) ? 0 : 1;
}

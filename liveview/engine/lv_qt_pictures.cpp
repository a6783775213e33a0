// A tile showing the test pattern after the whole media path (encoded as
// the full layer, decoded by the tile decoder, drawn aspect-fit on black),
// written as a PNG for a person to look at. Run under Xvfb:
//   xvfb-run tarn_liveview_engine_pictures [out.png]
#include <cstdio>

#include <QApplication>
#include <QImage>
#include <QWidget>

#include "engine/lv_encoder.h"
#include "engine/lv_qt_views.h"
#include "engine/lv_test_pattern.h"
#include "engine/lv_tile_decoder.h"

int main(int argc, char** argv) {
    using namespace tarn::liveview;
    QApplication app(argc, argv);
    const QString out = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QStringLiteral("liveview-tile.png");
    auto slot = std::make_shared<LvPictureSlot>();
    LvTileDecoder decoder([slot](const LvDecodedPictureRef& p) { slot->put(p); }, [](LvLayer) {},
                          LvTileDecoder::Options{nullptr, kLvMaxDecodedPixels, nullptr});
    LvEncoder encoder([&](const LvFrame& f) { decoder.decodeNow(f); });
    encoder.setDemand(LvLayerSet::of(LvLayer::full));
    for (std::uint32_t i = 0; i < 45; ++i) {
        auto picture = LvPicture::make(1280, 720);
        lvDrawTestPattern(*picture, {i, i * 33});
        encoder.encode(picture, i / 30.0, 30);
    }
    const auto shown = slot->take();
    if (!shown) {
        std::fprintf(stderr, "no picture decoded\n");
        return 1;
    }
    const auto code = lvReadTestPattern(shown->pixels.data() + 1, shown->stride, shown->width, shown->height, 4);
    std::printf("decoded %dx%d, frame counter %u\n", shown->width, shown->height, code ? code->counter : 0U);
    QWidget* tile = lvMakePictureWidget(slot);
    tile->resize(800, 600); // a 4:3 tile: the 16:9 picture gets black bars
    tile->show();
    app.processEvents();
    if (!tile->grab().toImage().save(out)) return 1;
    std::printf("%s\n", out.toLocal8Bit().constData());
    delete tile;
    return 0;
}

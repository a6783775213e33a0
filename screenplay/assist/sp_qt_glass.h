#pragma once
// The translucent panel that stands in for the glass: a rounded fill with a
// hairline edge. It is drawn once per size and palette into a picture that
// is then only blended, so repainting what lies under it costs a copy rather
// than an antialiased path filled and stroked (spread over Qt's thread pool).
#include <QPixmap>
#include <QRgb>

#include <tuple>

class QPainter;
class QPalette;
class QRectF;

namespace tarn {

class SPGlass {
public:
    void draw(QPainter& painter, const QRectF& rect, double radius, const QPalette& palette);
    // Pictures drawn so far: one per size and palette.
    int picturesDrawn() const { return drawn_; }

private:
    std::tuple<double, double, double, double, QRgb, QRgb> key_{-1, -1, -1, -1, 0, 0};
    QPixmap picture_;
    int drawn_ = 0;
};

} // namespace tarn

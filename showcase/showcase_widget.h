#pragma once
// The showcase carousel on Qt Widgets: the page dots with their fill, the
// title row and the current slide scaled to fit, cross-faded on change. A
// 30 Hz timer runs while shown with slides; a click on the left third of
// the slide area goes back, elsewhere forward.
#include <QImage>
#include <QTimer>
#include <QWidget>

#include <functional>
#include <string>

#include "showcase/showcase_carousel.h"
#include "showcase/showcase_model.h"

namespace tarn::showcase {

// Where the parts of the carousel lie in a widget of a given size.
struct ShowcaseLayout {
    QRectF dots;
    QRectF title;
    QRectF area;
    QRectF slide; // the scaled slide, centred in the area
    double scale = 1;
};
ShowcaseLayout showcaseLayout(const ShowcaseModel& model, const ShowcaseCarousel& carousel, QSizeF size);

class ShowcaseWidget : public QWidget {
public:
    explicit ShowcaseWidget(ShowcaseModel& model, QWidget* parent = nullptr);

    // Seconds on a monotonic clock; tests give their own.
    void setClock(std::function<double()> now);
    void setReduceMotion(bool v) { reduceMotion_ = v; }
    // The model changed (the view forwards its notifications).
    void modelChanged(ShowcaseField f);
    // Runs the timer once at the clock's time, as the 30 Hz tick does.
    void tick();

    const ShowcaseCarousel& carousel() const { return carousel_; }
    bool ticking() const { return timer_.isActive(); }
    QImage render(QSize size);

protected:
    void paintEvent(QPaintEvent* e) override;
    void mouseReleaseEvent(QMouseEvent* e) override;
    void showEvent(QShowEvent* e) override;
    void hideEvent(QHideEvent* e) override;

private:
    void paintCarousel(QPainter& p, QSizeF size);
    const QImage& slidePicture(int index, double scale, qreal dpr);
    void updateTimer();

    ShowcaseModel& model_;
    ShowcaseCarousel carousel_;
    std::function<double()> now_;
    QTimer timer_;
    bool started_ = false;
    bool reduceMotion_ = false;
    // Slide pictures by index, dropped whenever the model changes.
    struct Cached {
        int index = -1;
        double scale = 0;
        QImage image;
    };
    Cached current_, previous_;
    int generation_ = 0, cachedGeneration_ = -1;
};

} // namespace tarn::showcase

#pragma once
// The variable blur on Qt Widgets: it blurs what lies behind it in its
// window (the ancestors' own paint and everything stacked under it),
// fully at the top and thinning out across the fade band.
// It takes no clicks. The picture is taken again when the props change, the
// widget is shown or resized, and when the window or the application changes
// activity: at once and 0.35 s later.
#include <array>
#include <optional>

#include <QImage>
#include <QWidget>

#include "variable-blur/variable_blur_bands.h"

namespace tarn::components {

class VariableBlurWidget : public QWidget {
public:
    explicit VariableBlurWidget(QWidget* parent = nullptr);
    ~VariableBlurWidget() override;

    void setMaxBlurRadius(double radius);
    void setFade(double fadeStart, double fadeEnd);

    double maxBlurRadius() const { return maxBlurRadius_; }
    // The fraction each of the eight layers holds.
    const std::array<double, kBlurLayers>& fractions() const { return fractions_; }
    const std::optional<std::array<BlurBand, kBlurLayers>>& bands() const { return bands_; }
    int refreshes() const { return refreshes_; }
    const QImage& picture() const { return picture_; }

    // Takes the picture behind again and blurs it.
    void refresh();

protected:
    void paintEvent(QPaintEvent* e) override;
    void showEvent(QShowEvent* e) override;
    void resizeEvent(QResizeEvent* e) override;
    bool eventFilter(QObject* watched, QEvent* e) override;

private:
    void applyBlurRadius();
    void activityChanged();
    QImage backdrop() const;
    void watchWindow();

    double maxBlurRadius_ = 20;
    double fadeStart_ = 0.6;
    double fadeEnd_ = 1.0;
    std::array<double, kBlurLayers> fractions_{};
    std::optional<std::array<BlurBand, kBlurLayers>> bands_;
    QImage picture_;
    QWidget* watched_ = nullptr;
    bool capturing_ = false;
    int refreshes_ = 0;
};

// A box blur run three times (close to a Gaussian of `radius`), on a
// premultiplied picture; done on a smaller copy for large radii.
QImage blurImage(const QImage& image, double radius);

} // namespace tarn::components

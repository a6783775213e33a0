/*
 * Draws the sign-in button from its model and turns a click or key press into one request at a
 * time. Mouse and keyboard both end in activate, which asks the provider and hands the outcome to
 * the model. Whoever changes the model must call modelChanged, which refreshes the enabled state,
 * the accessible name and the picture; a language change does so by itself.
 */
#include "signin/qt_apple_button.h"

#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>

namespace tarn::signin {

QtAppleButton::QtAppleButton(std::shared_ptr<AppleButtonModel> model, std::shared_ptr<AppleIdProvider> provider,
                             QWidget* parent)
    : QWidget(parent), model_(std::move(model)), provider_(std::move(provider)) {
    setAttribute(Qt::WA_TranslucentBackground);
    setAutoFillBackground(false);
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::TabFocus);
    modelChanged();
    languageChanged_ = NotificationCenter::defaultCenter().addObserver(
        kAppleLanguageChangedNotification, Delivery::MainQueue, [this](const Notification&) { modelChanged(); });
}

void QtAppleButton::modelChanged() {
    setEnabled(model_->enabled());
    setAccessibleName(QString::fromStdString(appleButtonLabel()));
    update();
}

// Matches the shape paintEvent fills, so the corners outside the rounding do not count as the
// button.
bool QtAppleButton::insideShape(const QPointF& p) const {
    QPainterPath shape;
    const double r = model_->cornerRadius();
    shape.addRoundedRect(QRectF(rect()), r, r);
    return shape.contains(p);
}

void QtAppleButton::activate() {
    if (!model_->enabled() || busy_ || !provider_) return;
    // Set before the provider is asked, so an outcome delivered within perform itself still finds
    // the flag set and clears it.
    busy_ = true;
    const AppleIdRequest request = model_->makeRequest();
    // The outcome may come after the button is gone. The weak pointer tells so before any member
    // is touched, and the captured model still gets its outcome then.
    provider_->perform(request, [this, alive = std::weak_ptr<bool>(alive_), model = model_](AppleIdOutcome outcome) {
        if (!alive.lock()) {
            model->complete(outcome);
            return;
        }
        // Cleared before the model hears of it, so its completion may start another request, and
        // no member is used afterwards.
        busy_ = false;
        model->complete(outcome);
    });
}

void QtAppleButton::mousePressEvent(QMouseEvent* e) {
    pressed_ = e->button() == Qt::LeftButton && insideShape(e->position());
    e->accept();
}

void QtAppleButton::mouseReleaseEvent(QMouseEvent* e) {
    // Both press and release must lie inside the shape; dragging off before letting go cancels the
    // click.
    const bool click = pressed_ && e->button() == Qt::LeftButton && insideShape(e->position());
    pressed_ = false;
    e->accept();
    if (click) activate();
}

void QtAppleButton::keyPressEvent(QKeyEvent* e) {
    if (e->key() == Qt::Key_Space || e->key() == Qt::Key_Return || e->key() == Qt::Key_Enter) {
        activate();
        return;
    }
    QWidget::keyPressEvent(e);
}

void QtAppleButton::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setOpacity(model_->opacity());
    const QRectF bounds(rect());
    const double r = model_->cornerRadius();
    QPainterPath shape;
    shape.addRoundedRect(bounds, r, r);
    p.setClipPath(shape);
    const bool dark = model_->darkBackground();
    const QColor fill = dark ? Qt::black : Qt::white;
    const QColor ink = dark ? Qt::white : Qt::black;
    p.fillPath(shape, fill);

    // The label button: full width, exactly labelHeight tall and centred when set, else the whole view.
    QRectF label = bounds;
    if (model_->labelHeight() > 0) {
        label.setHeight(model_->labelHeight());
        label.moveCenter(bounds.center());
    }
    QFont font = p.font();
    font.setWeight(QFont::DemiBold);
    // A label 44 high gives 18 pixels (18.92 cut down); small ones stop at 9.
    font.setPixelSize(std::max(9, static_cast<int>(label.height() * 0.43)));
    p.setFont(font);
    p.setPen(ink);
    p.drawText(label, Qt::AlignCenter, QString::fromStdString(appleButtonLabel()));

    if (model_->drawsOutline()) {
        // One device pixel, just inside the border.
        const double px = 1.0 / std::max(1.0, devicePixelRatioF());
        QPainterPath outline;
        // A pen is centred on its path, so half its width inwards keeps the line inside. At a
        // ratio of 2 the pen is 0.5 wide and the inset 0.25.
        outline.addRoundedRect(bounds.adjusted(px / 2, px / 2, -px / 2, -px / 2), std::max(0.0, r - px / 2),
                               std::max(0.0, r - px / 2));
        p.setPen(QPen(Qt::black, px));
        p.setBrush(Qt::NoBrush);
        p.drawPath(outline);
    }
}

} // namespace tarn::signin

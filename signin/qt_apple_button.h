#pragma once
// The sign-in button drawn with QPainter from its model: the rounded
// background, the label button (at labelHeight when set), the one-pixel
// outline, the dimming; a click inside the rounded shape starts a request.
#include <QWidget>

#include <functional>
#include <memory>

#include "core/notification_center.h"
#include "signin/apple_sign_in.h"

namespace tarn::signin {

class QtAppleButton final : public QWidget {
public:
    // `model` is shared with the view, which may go first or after.
    QtAppleButton(std::shared_ptr<AppleButtonModel> model, std::shared_ptr<AppleIdProvider> provider,
                  QWidget* parent = nullptr);

    void modelChanged();
    // What a click does; public so a test can press without a pointer.
    void activate();
    bool busy() const { return busy_; }

protected:
    void paintEvent(QPaintEvent*) override;
    void mousePressEvent(QMouseEvent*) override;
    void mouseReleaseEvent(QMouseEvent*) override;
    void keyPressEvent(QKeyEvent*) override;

private:
    bool insideShape(const QPointF& p) const;

    std::shared_ptr<AppleButtonModel> model_;
    std::shared_ptr<AppleIdProvider> provider_;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
    bool pressed_ = false;
    bool busy_ = false;
    ObserverToken languageChanged_; // the label follows the stored language
};

} // namespace tarn::signin

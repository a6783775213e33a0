#include "host/native_ui_view.h"

#include <QResizeEvent>
#include <QPointer>
#include <QWidget>

namespace tarn::host {

void NativeUIView::setStyleFromJs(const ui::FlexStyle& style, bool growGiven) {
    jsStyle_ = style;
    growGiven_ = growGiven;
    applyStyle();
}

void NativeUIView::setFillsContainer(bool fills) {
    fills_ = fills;
    applyStyle();
}

void NativeUIView::applyStyle() {
    ui::FlexStyle s = jsStyle_;
    if (fills_ && !growGiven_) s.grow = 1;
    setLayoutStyle(s);
}

Expected<void, ModuleError> NativeUIView::insertChild(NativeUIView& child, std::size_t index) {
    insertSubview(child, index);
    if (child.superview() != this) return unexpected(ModuleError{"ERR_CHILD", "Pohled nelze vložit sám do sebe."});
    return {};
}

void NativeUIView::removeChild(NativeUIView& child) {
    if (child.superview() == this) child.removeFromSuperview();
}

namespace {
// Holds one widget that it does not own, at its own size.
class HostingWidget : public QWidget {
public:
    explicit HostingWidget(QWidget* hosted) : hosted_(hosted) {
        if (hosted_) hosted_->setParent(this);
    }
    QSize sizeHint() const override { return hosted_ ? hosted_->sizeHint() : QSize(); }

protected:
    void resizeEvent(QResizeEvent* e) override {
        QWidget::resizeEvent(e);
        if (hosted_) hosted_->setGeometry(rect());
    }

private:
    QPointer<QWidget> hosted_;
};
} // namespace

WidgetHostView::~WidgetHostView() {
    // The widget belongs to the hosted view.
    if (!hasWidget()) return;
    if (QWidget* w = view_.widget(); w && w->parentWidget() == ui::View::widget()) {
        w->hide();
        w->setParent(nullptr);
    }
}

QWidget* WidgetHostView::createWidget() {
    QWidget* hosted = view_.widget();
    auto* w = new HostingWidget(hosted);
    if (hosted) hosted->show();
    return w;
}

} // namespace tarn::host

/*
 * Turns frames from a shared hub into a picture and a spoken summary. Property setters and window
 * changes lead to subscribe(), which registers a callback and draws the latest frame; the callback
 * runs draw(), which converts the frame and hands the image to the plot widget. At most one
 * subscription is held at a time, and its key is kept beside its token.
 */
#include "bridge/tarn_scope_view.h"

#include <QImage>
#include <QLocale>
#include <QPainter>
#include <QWidget>

#include "core/json_fields.h"
#include "core/scheduler.h"
#include "post/post_qt_scope_image.h"
#include "post/scope_image.h"

namespace tarn::previs {

// Shows the scope picture stretched to its bounds; takes no input.
class ScopePlotWidget final : public QWidget {
public:
    ScopePlotWidget() {
        setAttribute(Qt::WA_TransparentForMouseEvents);
        setAccessibleName(QStringLiteral("Waveform"));
    }
    void setPicture(QImage image) {
        picture_ = std::move(image);
        update();
    }
    const QImage& picture() const { return picture_; }

protected:
    void paintEvent(QPaintEvent*) override {
        if (picture_.isNull()) return;
        QPainter p(this);
        p.setRenderHint(QPainter::SmoothPixmapTransform);
        p.drawImage(rect(), picture_);
    }

private:
    QImage picture_;
};

TarnScopeView::TarnScopeView() {
    setBackgroundColor(ui::Color::clear());
    setOpaque(false);
}

TarnScopeView::~TarnScopeView() {
    // Expires the weak pointer in the hub's callback first, so a call arriving from here on does
    // not touch this object.
    alive_.reset();
    unsubscribe();
}

QWidget* TarnScopeView::createWidget() {
    auto* w = new ScopePlotWidget(); // owned by ui::View
    // A QPointer turns null when Qt destroys the widget, hence the checks of plot_ elsewhere.
    plot_ = w;
    return w;
}

bool TarnScopeView::hasPicture() const { return plot_ && !plot_->picture().isNull(); }

bool TarnScopeView::czech() const {
    // Matches at position 0, so "cs-CZ" counts. A set language wins over the system's, and an
    // empty system list counts as Czech.
    if (lang_) return lang_->rfind("cs", 0) == 0;
    const QStringList langs = QLocale::system().uiLanguages();
    return langs.isEmpty() || langs.front().startsWith(QStringLiteral("cs"));
}

void TarnScopeView::clearPlot() {
    if (plot_) plot_->setPicture(QImage());
}

void TarnScopeView::unsubscribe() {
    // Uses the key the token was taken under, since setScopeKey() has already replaced scopeKey_
    // when this runs.
    if (token_ && subscribedKey_) {
        ScopeHub::shared().unsubscribe(*subscribedKey_, *token_);
        ++unsubscribes_;
    }
    token_.reset();
    subscribedKey_.reset();
}

void TarnScopeView::subscribe() {
    // Runs before the window check, so leaving a window ends the subscription too.
    unsubscribe();
    if (!window() || !scopeKey_) return;
    subscribedKey_ = scopeKey_;
    std::weak_ptr<bool> alive = alive_;
    token_ = ScopeHub::shared().subscribe(*scopeKey_, [this, alive](const ScopeFrame& f) {
        if (!alive.expired()) draw(f);
    });
    ++subscribes_;
    // A new view shows the last frame at once rather than waiting for the next.
    if (auto latest = ScopeHub::shared().latest(*scopeKey_)) draw(*latest);
}

void TarnScopeView::setScopeKey(const std::optional<std::string>& key) {
    std::optional<std::string> k = key && !key->empty() ? key : std::nullopt;
    if (k == scopeKey_) return;
    scopeKey_ = k;
    clearPlot();
    subscribe();
}

void TarnScopeView::setMode(const std::optional<std::string>& mode) {
    // Anything but "rgb", absent included, means luma.
    const std::string m = mode == "rgb" ? "rgb" : "luma";
    if (m == mode_) return;
    mode_ = m;
    clearPlot();
    if (scopeKey_)
        if (auto latest = ScopeHub::shared().latest(*scopeKey_)) draw(*latest);
}

void TarnScopeView::draw(const ScopeFrame& frame) {
    if (frame.mode != mode_) return;
    const QImage image = ScopeImage::toQImage(ScopeImage::pixels(frame.mode, frame.bins, frame.sampleHeight));
    if (image.isNull()) return;
    widget(); // the plot exists from here on
    if (plot_) plot_->setPicture(image);
    ++framesDrawn_;
    const double now = mainQueue().now();
    // The picture changes with each drawn frame but the summary waits: draws at 10.0, 10.5 and
    // 11.0 renew it at 10.0 and 11.0. spokeOnce_ lets the first one through whatever the clock
    // reads.
    if (spokeOnce_ && now - lastA11yAt_ < 1.0) return;
    spokeOnce_ = true;
    lastA11yAt_ = now;
    summary_ = ScopeImage::accessibilitySummary(czech(), frame.blackPct, frame.whitePct);
    if (plot_) plot_->setAccessibleDescription(QString::fromStdString(summary_));
}

void TarnScopeView::didMoveToWindow() {
    NativeUIView::didMoveToWindow();
    subscribe();
}

void TarnScopeView::declare(host::ViewBuilder<TarnScopeView>& v) {
    using host::ArgType;
    auto text = [](const Json& j) {
        // A value that is not a string, such as null, resets the property: no key, luma, or the
        // system language.
        return j.is_string() ? std::optional<std::string>(j.get<std::string>()) : std::nullopt;
    };
    const auto optionalText = host::optionalArg(ArgType::String);
    v.prop("scopeKey", optionalText, [text](TarnScopeView& view, const Json& j) { view.setScopeKey(text(j)); })
        .prop("mode", optionalText, [text](TarnScopeView& view, const Json& j) { view.setMode(text(j)); })
        .prop("lang", optionalText, [text](TarnScopeView& view, const Json& j) { view.setLang(text(j)); });
}

} // namespace tarn::previs

/*
 * Shows the running timecode in a transparent widget. While it is shown, a repeating main-queue
 * task calls tick, which forms the text from the clock and the model's style and asks for a
 * repaint only if it changed. paintEvent draws the stored text_ and never reads the clock, so an
 * extra repaint cannot move the time. modelChanged refreshes the text at once and repaints in any
 * case, since a new colour or font leaves the text as it was.
 */
#include "timecode/tarn_timecode_label.h"

#include <algorithm>
#include <chrono>

#include <QFontDatabase>
#include <QFontMetricsF>
#include <QGuiApplication>
#include <QPainter>
#include <QScreen>

#include "core/scheduler.h"
#include "timecode/smpte_timecode.h"

namespace tarn::timecode {

namespace {

constexpr double kMinimumScale = 0.3;

QFont::Weight qtWeight(FontWeight w) {
    switch (w) {
    case FontWeight::Regular: return QFont::Normal;
    case FontWeight::Bold: return QFont::Bold;
    case FontWeight::Heavy: return QFont::ExtraBold;
    // Leaves the switch for the DemiBold return, which also covers a value outside the enum.
    case FontWeight::Semibold: break;
    }
    return QFont::DemiBold;
}

Qt::Alignment horizontal(Alignment a) {
    switch (a) {
    case Alignment::Leading: return Qt::AlignLeading;
    case Alignment::Trailing: return Qt::AlignTrailing;
    case Alignment::Center: break;
    }
    return Qt::AlignHCenter;
}

} // namespace

WallClock systemWallClock() {
    return [] { return std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count(); };
}

TimecodeLabel::TimecodeLabel(std::shared_ptr<const TimecodeModel> model, WallClock clock, QWidget* parent)
    : QWidget(parent), model_(std::move(model)), clock_(std::move(clock)) {
    // Mouse events pass through to whatever lies under the label.
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setAttribute(Qt::WA_TranslucentBackground);
    setAccessibleName(QStringLiteral("Timecode"));
}

TimecodeLabel::~TimecodeLabel() = default;

double TimecodeLabel::tickInterval() const {
    double refresh = 60;
    // The 60 stays when there is no screen or it reports no positive refresh rate, which also
    // keeps the division below from dividing by zero.
    if (const QScreen* s = screen() ? screen() : QGuiApplication::primaryScreen())
        if (s->refreshRate() > 0) refresh = s->refreshRate();
    // At 25 fps this is 1/50 = 0.02 s. At 60 fps on a 60 Hz screen 1/120 is raised to 1/60, and at
    // 0.1 fps 5 s is cut to 1 s.
    return std::clamp(1 / (2 * effectiveRate(model_->style().fps)), 1 / refresh, 1.0);
}

QFont TimecodeLabel::font(double size) const {
    const TimecodeStyle& s = model_->style();
    QFont f = QFontDatabase::systemFont(s.design == FontDesign::Monospaced ? QFontDatabase::FixedFont
                                                                           : QFontDatabase::GeneralFont);
    f.setPointSizeF(size);
    f.setWeight(qtWeight(s.weight));
    return f;
}

double TimecodeLabel::fittedFontSize() const {
    const double size = model_->style().fontSize;
    const QString t = QString::fromStdString(text_);
    const QFontMetricsF m(font(size));
    const double w = m.horizontalAdvance(t);
    const double h = m.height();
    // Empty text or a label without a size has no ratio to form, so the full size stands.
    if (w <= 0 || h <= 0 || width() <= 0 || height() <= 0) return size;
    const double scale = std::min({1.0, width() / w, height() / h});
    // Text 200 wide in a label 100 wide is halved. In a label 50 wide the 0.25 is raised to 0.3,
    // so the text is then wider than the label.
    return size * std::max(scale, kMinimumScale);
}

void TimecodeLabel::modelChanged() {
    // Restarts only when the interval really differs, so a change of colour leaves the rhythm
    // alone. A hidden label waits for showEvent, which works out the interval afresh.
    if (isVisible() && tickInterval() != interval_) startTicking();
    const TimecodeStyle& s = model_->style();
    text_ = timecodeAt(clock_(), s.offsetMs, s.fps, s.dropFrame);
    setAccessibleDescription(QString::fromStdString(text_));
    update();
}

void TimecodeLabel::startTicking() {
    interval_ = tickInterval();
    ticks_ = repeatOnMain(interval_, [this] { tick(); });
}

void TimecodeLabel::tick() {
    const TimecodeStyle& s = model_->style();
    std::string next = timecodeAt(clock_(), s.offsetMs, s.fps, s.dropFrame);
    // With two ticks per frame, many ticks find the same text and end here without a repaint.
    if (next == text_) return;
    text_ = std::move(next);
    setAccessibleDescription(QString::fromStdString(text_));
    update();
}

void TimecodeLabel::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // The text is brought up to date before the repetition starts; otherwise a label shown again
    // would keep its old time for the first interval.
    tick();
    startTicking();
}

void TimecodeLabel::hideEvent(QHideEvent* event) {
    ticks_ = TaskHandle();
    QWidget::hideEvent(event);
}

void TimecodeLabel::paintEvent(QPaintEvent*) {
    const TimecodeStyle& s = model_->style();
    QPainter p(this);
    p.setFont(font(fittedFontSize()));
    p.setPen(QColor(s.color.red, s.color.green, s.color.blue, s.color.alpha));
    p.drawText(rect(), static_cast<int>(horizontal(s.alignment) | Qt::AlignVCenter | Qt::TextSingleLine),
               QString::fromStdString(text_));
}

} // namespace tarn::timecode

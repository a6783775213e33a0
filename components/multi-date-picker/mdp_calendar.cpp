#include "multi-date-picker/mdp_calendar.h"

#include <QFocusEvent>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QPainter>
#include <QTableView>
#include <QTextCharFormat>
#include <QToolButton>

#include <cmath>

#include "ui/qt_language.h"

namespace tarn::components {
namespace {

QColor mdpTintColor(std::uint32_t rgb) { return QColor::fromRgb(QRgb(0xFF000000u | rgb)); }

// The relative luminance of a colour, for choosing a readable text colour.
double mdpLuminance(const QColor& c) {
    auto lin = [](double v) { return v <= 0.04045 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4); };
    return 0.2126 * lin(c.redF()) + 0.7152 * lin(c.greenF()) + 0.0722 * lin(c.blueF());
}

// Black or white, whichever reads better on `fill`.
QColor mdpTextOn(const QColor& fill) {
    const double l = mdpLuminance(fill);
    return (l + 0.05) / 0.05 >= 1.05 / (l + 0.05) ? QColor(Qt::black) : QColor(Qt::white);
}

// The scheme's colours: every text keeps a readable contrast on its background.
struct MDPColors {
    QColor background, text, secondary, otherMonth;
};

MDPColors mdpColors(bool light) {
    if (light) return {QColor(Qt::white), QColor(Qt::black), QColor(108, 108, 112), QColor(112, 112, 116)};
    return {QColor(28, 28, 30), QColor(Qt::white), QColor(152, 152, 159), QColor(142, 142, 147)};
}

// A month arrow in the tint.
QIcon mdpArrow(bool next, const QColor& color) {
    const qreal dpr = qGuiApp ? qGuiApp->devicePixelRatio() : 1.0;
    QPixmap pm(QSize(16, 16) * dpr);
    pm.setDevicePixelRatio(dpr);
    pm.fill(Qt::transparent);
    QPainter p(&pm);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(color, 2.2, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    const double x0 = next ? 6 : 10, x1 = next ? 10.5 : 5.5;
    p.drawPolyline(QPolygonF({QPointF(x0, 3.5), QPointF(x1, 8), QPointF(x0, 12.5)}));
    return QIcon(pm);
}

bool mdpTogglesKey(int key) {
    return key == Qt::Key_Space || key == Qt::Key_Return || key == Qt::Key_Enter || key == Qt::Key_Select;
}

} // namespace

MDPCalendar::MDPCalendar(std::shared_ptr<MDPModel> model, QWidget* parent)
    : QCalendarWidget(parent), model_(std::move(model)) {
    setWindowTitle(QString::fromUtf8("Dny"));
    // Month and day names in the application's Czech, not the process's locale.
    setLocale(ui::appLocale());
    setGridVisible(false);
    setVerticalHeaderFormat(QCalendarWidget::NoVerticalHeader);
    setSelectionMode(QCalendarWidget::SingleSelection);
    // Typed digits would open a date box of Qt's own over the grid; the keys here move and toggle days.
    setDateEditEnabled(false);
    grid_ = findChild<QTableView*>();
    if (grid_) grid_->installEventFilter(this);
    std::weak_ptr<MDPModel> weak = model_;
    connect(this, &QCalendarWidget::clicked, this, [weak](QDate date) {
        if (auto m = weak.lock()) m->userToggle(MDPDay{date.year(), date.month(), date.day()});
    });
    // The ringed day moves with the arrows.
    connect(this, &QCalendarWidget::selectionChanged, this, [this] { updateCells(); });
    modelChanged();
}

bool MDPCalendar::eventFilter(QObject* watched, QEvent* event) {
    if (watched != grid_) return QCalendarWidget::eventFilter(watched, event);
    switch (event->type()) {
    case QEvent::KeyPress: {
        auto* key = static_cast<QKeyEvent*>(event);
        if (!mdpTogglesKey(key->key()) || (key->modifiers() & ~(Qt::KeypadModifier | Qt::ShiftModifier))) break;
        const QDate day = selectedDate();
        if (day.isValid()) model_->userToggle(MDPDay{day.year(), day.month(), day.day()});
        return true;
    }
    case QEvent::FocusIn:
    case QEvent::FocusOut: {
        const auto reason = static_cast<QFocusEvent*>(event)->reason();
        // A popup or another window taking the keys for a moment is no change of focus.
        if (reason != Qt::PopupFocusReason && reason != Qt::ActiveWindowFocusReason && onFocusChange)
            onFocusChange(event->type() == QEvent::FocusIn);
        grid_->viewport()->update();
        break;
    }
    default: break;
    }
    return QCalendarWidget::eventFilter(watched, event);
}

void MDPCalendar::modelChanged() {
    const bool light = model_->light();
    const MDPColors c = mdpColors(light);
    const QColor tint = mdpTintColor(model_->tint());
    QPalette pal = palette();
    for (auto group : {QPalette::Active, QPalette::Inactive, QPalette::Disabled}) {
        pal.setColor(group, QPalette::Window, c.background);
        pal.setColor(group, QPalette::Base, c.background);
        pal.setColor(group, QPalette::AlternateBase, c.background); // the weekday names' strip
        pal.setColor(group, QPalette::Button, c.background);
        pal.setColor(group, QPalette::Text, c.text);
        pal.setColor(group, QPalette::WindowText, c.text);
        pal.setColor(group, QPalette::ButtonText, c.text);
        pal.setColor(group, QPalette::Highlight, tint);
        pal.setColor(group, QPalette::HighlightedText, mdpTextOn(tint));
    }
    setPalette(pal);
    // The month bar takes Qt's highlight colours: here the calendar's own, its title in the text colour.
    if (auto* bar = findChild<QWidget*>(QStringLiteral("qt_calendar_navigationbar"))) {
        QPalette barPal = pal;
        for (auto group : {QPalette::Active, QPalette::Inactive, QPalette::Disabled}) {
            barPal.setColor(group, QPalette::Highlight, c.background);
            barPal.setColor(group, QPalette::HighlightedText, c.text);
        }
        bar->setPalette(barPal);
    }
    if (auto* prev = findChild<QToolButton*>(QStringLiteral("qt_calendar_prevmonth")))
        prev->setIcon(mdpArrow(false, tint));
    if (auto* next = findChild<QToolButton*>(QStringLiteral("qt_calendar_nextmonth")))
        next->setIcon(mdpArrow(true, tint));
    QTextCharFormat weekday;
    weekday.setForeground(c.secondary);
    weekday.setBackground(c.background);
    for (int d = Qt::Monday; d <= Qt::Sunday; ++d) setWeekdayTextFormat(static_cast<Qt::DayOfWeek>(d), weekday);
    setHeaderTextFormat(weekday);
    updateCells();
}

QRect MDPCalendar::cellRect(QDate date) const {
    if (!grid_ || !grid_->model() || date.month() != monthShown() || date.year() != yearShown()) return {};
    const QAbstractItemModel* m = grid_->model();
    // The grid's first row is the weekday header; below it the days run in reading order,
    // the month's own from the first "1" on (before it the end of the month before).
    const int columns = m->columnCount();
    int first = -1;
    for (int k = 0; k < (m->rowCount() - 1) * columns && first < 0; ++k)
        if (m->data(m->index(1 + k / columns, k % columns)).toString() == QStringLiteral("1")) first = k;
    if (first < 0) return {};
    const int k = first + date.day() - 1;
    if (1 + k / columns >= m->rowCount()) return {};
    return grid_->visualRect(m->index(1 + k / columns, k % columns));
}

void MDPCalendar::paintCell(QPainter* painter, const QRect& rect, QDate date) const {
    const MDPColors c = mdpColors(model_->light());
    const QColor tint = mdpTintColor(model_->tint());
    const bool picked = model_->selection().contains(MDPDay{date.year(), date.month(), date.day()});
    const bool inMonth = date.month() == monthShown();
    const int d = std::min(rect.width(), rect.height()) - 4;
    const QRect disc(rect.center().x() - d / 2, rect.center().y() - d / 2, d, d);
    painter->save();
    painter->setRenderHint(QPainter::Antialiasing);
    painter->fillRect(rect, c.background);
    QColor text = inMonth ? c.text : c.otherMonth;
    QFont font = painter->font();
    if (picked) {
        painter->setPen(Qt::NoPen);
        painter->setBrush(tint);
        painter->drawEllipse(disc);
        text = mdpTextOn(tint);
    } else if (date == QDate::currentDate()) {
        // Today: a ring in the tint and a bold number, readable whatever the tint.
        painter->setPen(QPen(tint, 1.5));
        painter->setBrush(Qt::NoBrush);
        painter->drawEllipse(QRectF(disc).adjusted(1, 1, -1, -1));
        font.setBold(true);
    }
    // The day the arrows stand on, while the grid has the keys.
    if (grid_ && grid_->hasFocus() && date == selectedDate()) {
        QColor ring = c.text;
        ring.setAlphaF(0.55f);
        painter->setPen(QPen(ring, 2));
        painter->setBrush(Qt::NoBrush);
        painter->drawEllipse(QRectF(disc).adjusted(-1.5, -1.5, 1.5, 1.5));
    }
    painter->setFont(font);
    painter->setPen(text);
    painter->drawText(rect, Qt::AlignCenter, QString::number(date.day()));
    painter->restore();
}

} // namespace tarn::components

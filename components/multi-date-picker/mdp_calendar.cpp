#include "multi-date-picker/mdp_calendar.h"

#include <QPainter>
#include <QTableView>

#include "ui/qt_language.h"

namespace tarn::components {
namespace {

QColor mdpTintColor(std::uint32_t rgb) { return QColor::fromRgb(QRgb(0xFF000000u | rgb)); }

} // namespace

MDPCalendar::MDPCalendar(std::shared_ptr<MDPModel> model, QWidget* parent)
    : QCalendarWidget(parent), model_(std::move(model)) {
    setWindowTitle(QString::fromUtf8("Dny"));
    // Month and day names in the application's Czech, not the process's locale.
    setLocale(ui::appLocale());
    setGridVisible(false);
    setVerticalHeaderFormat(QCalendarWidget::NoVerticalHeader);
    setSelectionMode(QCalendarWidget::SingleSelection);
    grid_ = findChild<QTableView*>();
    std::weak_ptr<MDPModel> weak = model_;
    connect(this, &QCalendarWidget::clicked, this, [weak](QDate date) {
        if (auto m = weak.lock()) m->userToggle(MDPDay{date.year(), date.month(), date.day()});
    });
    modelChanged();
}

void MDPCalendar::modelChanged() {
    QPalette pal = palette();
    const bool light = model_->light();
    pal.setColor(QPalette::Window, light ? QColor(242, 242, 247) : QColor(28, 28, 30));
    pal.setColor(QPalette::Base, light ? Qt::white : QColor(28, 28, 30));
    pal.setColor(QPalette::Text, light ? Qt::black : Qt::white);
    pal.setColor(QPalette::WindowText, light ? Qt::black : Qt::white);
    pal.setColor(QPalette::ButtonText, light ? Qt::black : Qt::white);
    pal.setColor(QPalette::Highlight, mdpTintColor(model_->tint()));
    setPalette(pal);
    updateCells();
}

QRect MDPCalendar::cellRect(QDate date) const {
    if (!grid_ || !grid_->model() || date.month() != monthShown() || date.year() != yearShown()) return {};
    const QAbstractItemModel* m = grid_->model();
    const QString day = QString::number(date.day());
    // The grid's first row is the weekday header; days of the neighbour months repeat numbers,
    // so the first match from the top is taken for the early days and the last for the late ones.
    QRect found;
    for (int r = 1; r < m->rowCount(); ++r)
        for (int c = 0; c < m->columnCount(); ++c) {
            const QModelIndex i = m->index(r, c);
            if (m->data(i).toString() != day) continue;
            if (date.day() < 15 && r > 2) continue;
            if (date.day() >= 15 && r < 3) continue;
            found = grid_->visualRect(i);
        }
    return found;
}

void MDPCalendar::paintCell(QPainter* painter, const QRect& rect, QDate date) const {
    const bool picked = model_->selection().contains(MDPDay{date.year(), date.month(), date.day()});
    const bool inMonth = date.month() == monthShown();
    painter->save();
    painter->setRenderHint(QPainter::Antialiasing);
    painter->fillRect(rect, palette().color(QPalette::Base));
    QColor text = palette().color(QPalette::Text);
    if (picked) {
        const int d = std::min(rect.width(), rect.height()) - 4;
        const QRect disc(rect.center().x() - d / 2, rect.center().y() - d / 2, d, d);
        painter->setPen(Qt::NoPen);
        painter->setBrush(mdpTintColor(model_->tint()));
        painter->drawEllipse(disc);
        text = Qt::white;
    } else if (!inMonth) {
        text.setAlphaF(0.3f);
    } else if (date == QDate::currentDate()) {
        text = mdpTintColor(model_->tint());
    }
    painter->setPen(text);
    painter->drawText(rect, Qt::AlignCenter, QString::number(date.day()));
    painter->restore();
}

} // namespace tarn::components

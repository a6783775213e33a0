#pragma once
// The calendar on Qt Widgets in which several days are picked: a click
// toggles a day, every picked day is drawn in the tint. From the keyboard
// the arrows move a ringed day, and Space or Enter toggles it.
#include <functional>
#include <memory>

#include <QCalendarWidget>

#include "multi-date-picker/mdp_model.h"

class QTableView;

namespace tarn::components {

class MDPCalendar : public QCalendarWidget {
public:
    explicit MDPCalendar(std::shared_ptr<MDPModel> model, QWidget* parent = nullptr);

    void modelChanged();
    // The cell showing `date` in the month on screen; empty when it is not shown.
    QRect cellRect(QDate date) const;
    QTableView* grid() const { return grid_; }

    // The day grid took or lost the keyboard focus.
    std::function<void(bool focused)> onFocusChange;

protected:
    void paintCell(QPainter* painter, const QRect& rect, QDate date) const override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    std::shared_ptr<MDPModel> model_;
    QTableView* grid_ = nullptr;
};

} // namespace tarn::components

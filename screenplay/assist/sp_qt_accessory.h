#pragma once
// The accessory bar: buttons that set the caret paragraph's type, insert the
// two quick texts and toggle dual dialogue, in a scrolling capsule; and the
// 56-point container that holds it.
#include <QScrollArea>
#include <QWidget>

#include <string_view>
#include <variant>
#include <vector>

#include "assist/sp_qt_glass.h"
#include "editor/sp_assist.h"

class QAbstractButton;

namespace tarn {

struct SPBarItem {
    enum class Kind : std::uint8_t { type, quick, dual };
    Kind kind = Kind::type;
    SPElementType type = SPElementType::action; // for `type`
    SPQuick quick = SPQuick::cut;               // for `quick`
    bool operator==(const SPBarItem&) const = default;
};

// Eight types, the two quick texts, the dual toggle.
const std::vector<SPBarItem>& spBarItems();
std::string_view spBarLabel(const SPBarItem& item);
std::string_view spBarSymbol(const SPBarItem& item);
std::string_view spBarAccessibleLabel(const SPBarItem& item);
bool spBarIsOn(const SPAccessoryModel& model, const SPBarItem& item);
bool spBarEnabled(const SPAccessoryModel& model, const SPBarItem& item);
void spBarPerform(const SPAccessoryModel& model, const SPBarItem& item);
// A divider stands before this item only.
bool spBarDividerBefore(const SPBarItem& item);

class SPQtAccessoryBar final : public QScrollArea {
public:
    SPQtAccessoryBar(SPAccessoryModel& model, QWidget* parent);
    // Re-reads the model; scrolls the type's button to the centre when the type changed.
    void modelChanged();
    QAbstractButton* button(const SPBarItem& item) const;
    int scrolls() const { return scrolls_; }
    int repaints() const { return repaints_; }
    // Times the bar was painted, and its glass drawn afresh.
    int paints() const { return paints_; }
    const SPGlass& glass() const { return glass_; }

protected:
    void showEvent(QShowEvent* e) override;
    void paintEvent(QPaintEvent* e) override;

private:
    void centreType(bool animated);
    SPAccessoryModel& model_;
    std::vector<QAbstractButton*> buttons_;
    SPElementType shownType_;
    bool shownDualOn_ = false, shownDualAvailable_ = false;
    int scrolls_ = 0;
    int repaints_ = 0;
    int paints_ = 0;
    SPGlass glass_;
};

class SPAccessoryContainer final : public QWidget {
public:
    SPAccessoryContainer(SPAccessoryModel& model, QWidget* parent);
    QSize sizeHint() const override { return {-1, 56}; }
    QSize minimumSizeHint() const override { return {-1, 56}; }
    SPQtAccessoryBar* bar() const { return bar_; }

protected:
    void resizeEvent(QResizeEvent* e) override;
    void mousePressEvent(QMouseEvent* e) override;
    void mouseDoubleClickEvent(QMouseEvent* e) override;

private:
    SPQtAccessoryBar* bar_;
};

} // namespace tarn

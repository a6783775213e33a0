#pragma once
// The suggestion pill on Qt Widgets: a row of chips floating over the
// editor's bottom, above the keyboard's stand-in (the accessory bar) or the
// bottom inset, centred between the content insets. It fades in and out;
// with motion allowed it also slides up and grows from 0.95.
#include <QPointer>
#include <QWidget>

#include <functional>
#include <memory>
#include <vector>

#include "assist/sp_qt_glass.h"
#include "core/task_handle.h"
#include "editor/sp_assist.h"
#include "editor/sp_geometry.h"

class QGraphicsOpacityEffect;
class QPropertyAnimation;

namespace tarn {

class SPAssistOverlay;

// No software keyboard here: its frame is the accessory bar's while the bar
// shows along the editor's bottom edge, else null. View coordinates.
class SPQtKeyboardTracker final : public SPKeyboardTracker {
public:
    double overlap(const SPSize& viewSize) const override;
    void setFrame(std::optional<SPRect> frame);
    const std::optional<SPRect>& frame() const { return frame_; }
    std::function<void()> onChange;

private:
    std::optional<SPRect> frame_;
};

// Shared by the host and its view; setting the same value notifies nobody.
struct SPSuggestAnim {
    bool appeared = false;
    std::function<void()> onChange;
    void set(bool v) {
        if (appeared == v) return;
        appeared = v;
        if (onChange) onChange();
    }
};

// One chip's looks.
struct SPChipLook {
    double leadingPadding = 14;
    double trailingPadding = 14;
    QSizeF photo; // empty: none
    bool circle = false;
    std::optional<std::string> subline;
    std::string accessibleName;
};
SPChipLook spChipLook(const SPSuggestion& s);

// The row of chips.
class SPQtSuggestPill final : public QWidget {
public:
    explicit SPQtSuggestPill(QWidget* parent);
    void setContent(std::vector<SPSuggestion> items, std::int64_t selected, bool showsKeyHint,
                    std::function<void(int)> onPick);
    QSize fittingSize(int maxWidth) const;
    int chipCount() const { return static_cast<int>(chips_.size()); }
    QWidget* chip(int i) const { return chips_.at(static_cast<std::size_t>(i)); }
    // Scroll position of the row when it is wider than the pill.
    int scrollX() const { return scrollX_; }

protected:
    void paintEvent(QPaintEvent* e) override;
    void resizeEvent(QResizeEvent* e) override;
    void wheelEvent(QWheelEvent* e) override;
    void mousePressEvent(QMouseEvent* e) override;
    void mouseDoubleClickEvent(QMouseEvent* e) override;

private:
    void place();
    std::vector<QWidget*> chips_;
    std::int64_t selected_ = 0;
    int rowWidth_ = 0;
    int scrollX_ = 0;
    SPGlass glass_;
};

class SPQtSuggestPillHost final : public SPSuggestPillHost {
public:
    SPQtSuggestPillHost();
    ~SPQtSuggestPillHost() override;

    void install(SPLayoutHost& container) override;
    void show(const std::vector<SPSuggestion>& list, const SPInsets& insets) override;
    void hide() override;
    void refresh() override;
    double top(const SPSize& viewSize) const override;
    void layout();
    void keyboardChanged();

    SPSuggestAnim anim;
    // The pill's frame in the editor view's coordinates, as last placed.
    SPRect frame() const { return frame_; }
    bool viewHidden() const;
    SPQtSuggestPill* view() const { return pill_; }
    SPQtKeyboardTracker& tracker() { return static_cast<SPQtKeyboardTracker&>(keyboard()); }
    SPAssistOverlay* overlay() const { return overlay_.get(); }

private:
    void applyLook(bool animated);
    SPLayoutHost* container_ = nullptr;
    QPointer<SPQtSuggestPill> pill_;
    QPointer<QGraphicsOpacityEffect> opacity_;
    std::unique_ptr<QPropertyAnimation> fade_;
    std::unique_ptr<SPAssistOverlay> overlay_;
    TaskHandle hideTask_;
    TaskHandle appearTask_;
    SPRect frame_;
};

} // namespace tarn

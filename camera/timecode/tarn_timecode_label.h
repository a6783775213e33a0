#pragma once
// The label that shows the running timecode. It ticks on the main queue
// twice per frame period while shown, and repaints only when the text or
// the style changes.
#include <functional>
#include <memory>
#include <string>

#include <QWidget>

#include "core/task_handle.h"
#include "timecode/timecode_model.h"

namespace tarn::timecode {

// Seconds since 1970 (the wall clock; tests give their own).
using WallClock = std::function<double()>;
WallClock systemWallClock();

class TimecodeLabel : public QWidget {
public:
    TimecodeLabel(std::shared_ptr<const TimecodeModel> model, WallClock clock, QWidget* parent = nullptr);
    ~TimecodeLabel() override;

    const std::string& text() const { return text_; }
    // Seconds between two ticks: 1/(2·rate), no faster than the display refreshes, at most 1 s.
    double tickInterval() const;
    // The font size after shrinking the text into the label (down to 0.3 of the size).
    double fittedFontSize() const;
    // Called by the model when a field changed.
    void modelChanged();

protected:
    void paintEvent(QPaintEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    QFont font(double size) const;
    void startTicking();
    void tick();

    std::shared_ptr<const TimecodeModel> model_;
    WallClock clock_;
    std::string text_;
    double interval_ = 0;
    TaskHandle ticks_;
};

} // namespace tarn::timecode

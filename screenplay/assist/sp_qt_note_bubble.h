#pragma once
// The note under the caret in a small bubble, with a dot of the note's colour.
#include <QWidget>

#include "editor/sp_assist.h"

namespace tarn {

class SPQtNoteBubble final : public QWidget {
public:
    explicit SPQtNoteBubble(QWidget* parent);
    // Reads the model; repaints only when the text or the colour changed.
    void setModel(const SPNoteModel& model);
    const std::string& text() const { return text_; }
    bool showsPlaceholder() const { return text_.empty(); }
    // Whether the text had to end in an ellipsis to stay inside the frame.
    bool elided() const { return elided_; }
    int repaints() const { return repaints_; }

protected:
    void paintEvent(QPaintEvent* e) override;
    void mousePressEvent(QMouseEvent* e) override;

private:
    std::string text_;
    text::Color color_ = SPNoteModel{}.color;
    bool elided_ = false;
    int repaints_ = 0;
};

} // namespace tarn

/*
 * Shows one note's text on a rounded panel beside a dot of the note's colour. setModel stores both
 * and asks for a repaint only when one has changed. paintEvent lays the text out afresh for the
 * current size and records in elided_ whether it was cut, so that flag describes the last paint,
 * not the latest model.
 */
#include "assist/sp_qt_note_bubble.h"

#include <QApplication>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QTextLayout>

namespace tarn {

namespace {

QFont footnote() {
    QFont f = QApplication::font();
    f.setPointSizeF(f.pointSizeF() * 0.85);
    return f;
}

} // namespace

SPQtNoteBubble::SPQtNoteBubble(QWidget* parent) : QWidget(parent) { setAttribute(Qt::WA_TranslucentBackground); }

// A press on the bubble stays on it: it never reaches the text it covers.
void SPQtNoteBubble::mousePressEvent(QMouseEvent* e) { e->accept(); }

void SPQtNoteBubble::setModel(const SPNoteModel& model) {
    if (model.text == text_ && model.color == color_) return;
    text_ = model.text;
    color_ = model.color;
    ++repaints_;
    update();
}

void SPQtNoteBubble::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF r = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    QPainterPath glass;
    glass.addRoundedRect(r, 12, 12);
    QColor fill = palette().color(QPalette::Window);
    fill.setAlphaF(0.9);
    p.fillPath(glass, fill);
    QColor line = palette().color(QPalette::WindowText);
    line.setAlphaF(0.16);
    p.setPen(QPen(line, 1));
    p.drawPath(glass);

    const QFont f = footnote();
    const QFontMetricsF m(f);
    // Text starts at 28: margin 12, dot 8, gap 8. A bubble 240 wide leaves 200 after the right
    // margin; the floor of 1 keeps the line width positive in a very narrow one.
    const double textX = 12 + 8 + 8, textW = std::max(1.0, width() - textX - 12), bottom = height() - 8.0;
    const QColor dot =
        QColor::fromRgbF(float(color_.red), float(color_.green), float(color_.blue), float(color_.alpha));
    p.setPen(Qt::NoPen);
    p.setBrush(dot);
    // Puts the bottom of the dot on the baseline of the first line.
    p.drawEllipse(QRectF(12, 8 + m.ascent() - 8, 8, 8));

    QColor ink = palette().color(QPalette::WindowText);
    if (text_.empty()) ink.setAlphaF(0.6);
    const QString text = text_.empty() ? QStringLiteral("Poznámka bez textu") : QString::fromStdString(text_);
    // Lines as long as they fit; the last one that fits ends in an ellipsis when more would follow.
    QTextLayout layout(text, f);
    QTextOption option;
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    layout.setTextOption(option);
    layout.beginLayout();
    double y = 8;
    std::vector<QTextLine> lines;
    for (QTextLine l = layout.createLine(); l.isValid(); l = layout.createLine()) {
        l.setLineWidth(textW);
        l.setPosition(QPointF(0, y - 8));
        y += l.height();
        lines.push_back(l);
    }
    layout.endLayout();
    p.setPen(ink);
    p.setFont(f);
    elided_ = false;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        const QTextLine& l = lines[i];
        const double top = 8 + l.y();
        const bool lastFitting = i + 1 < lines.size() && top + l.height() + lines[i + 1].height() > bottom;
        if (top + l.height() > bottom + 0.5) break;
        if (lastFitting) {
            const QString rest = text.mid(l.textStart());
            // Simplifying turns line breaks into spaces, so the rest fits on one line.
            p.drawText(QPointF(textX, top + l.ascent()), m.elidedText(rest.simplified(), Qt::ElideRight, textW));
            elided_ = true;
            break;
        }
        l.draw(&p, QPointF(textX, 8));
    }
}

} // namespace tarn

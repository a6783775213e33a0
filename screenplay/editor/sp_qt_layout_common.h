#pragma once
// What the layout host's files share: its constants and small conversions.
// Used by the sp_qt_layout_* and sp_qt_editor_widget sources only.
#include <QColor>
#include <QImage>
#include <QString>
#include <QTextOption>
#include <QTransform>

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <string>

#include "editor/sp_layout_host.h"
#include "text/display_values.h"

namespace tarn::spqt {

// Paragraphs placed at once after a change, about a screenful.
inline constexpr std::size_t kEagerParagraphs = 64;
// Room around a page for its shadow.
inline constexpr double kPageArtMargin = 9;
// Rows a line's glyphs, or the caret's edges, may reach beyond the line.
inline constexpr int kSpillRows = 3;
// Runs of lines an edit moved alike that are followed, a few pages' worth.
inline constexpr std::size_t kMovedRuns = 16;

// Placement adds heights, spacings and band edges on a grid of 1/64, the text
// engine's own unit: every sum is exact, so paragraphs below an edit moved by
// one difference land exactly where placing them one by one puts them.
inline double onGrid(double v) { return std::round(v * 64) / 64; }

inline QTextOption paragraphOption(const text::ParagraphStyle& ps) {
    QTextOption option;
    option.setUseDesignMetrics(true);
    // By words, and a word longer than the line where the line is full.
    option.setWrapMode(ps.lineBreakMode == text::LineBreakMode::byCharWrapping
                           ? QTextOption::WrapAnywhere
                           : QTextOption::WrapAtWordBoundaryOrAnywhere);
    switch (ps.alignment) {
    case text::TextAlignment::center: option.setAlignment(Qt::AlignHCenter); break;
    case text::TextAlignment::right: option.setAlignment(Qt::AlignRight); break;
    case text::TextAlignment::justified: option.setAlignment(Qt::AlignJustify); break;
    default: option.setAlignment(Qt::AlignLeft); break;
    }
    return option;
}

// Layouts measure at 96 dots per inch, so one point of the editor is one pixel.
inline QPaintDevice* layoutDevice() {
    static QImage device = [] {
        QImage img(1, 1, QImage::Format_ARGB32_Premultiplied);
        img.setDotsPerMeterX(3780);
        img.setDotsPerMeterY(3780);
        return img;
    }();
    return &device;
}

inline QColor qc(const text::Color& c) {
    return QColor::fromRgbF(float(c.red), float(c.green), float(c.blue), float(c.alpha));
}

inline QString qs(const std::u16string& s, std::int64_t from, std::int64_t length) {
    return QString(reinterpret_cast<const QChar*>(s.data() + from), static_cast<qsizetype>(length));
}

inline QTransform fromSP(const SPTransform& t, QPointF c) {
    return QTransform(t.k, 0, 0, t.k, (1 - t.k) * c.x() + t.tx, (1 - t.k) * c.y() + t.ty);
}

inline SPTransform lerp(const SPTransform& a, const SPTransform& b, double e) {
    return {a.k + (b.k - a.k) * e, a.tx + (b.tx - a.tx) * e, a.ty + (b.ty - a.ty) * e};
}

} // namespace tarn::spqt

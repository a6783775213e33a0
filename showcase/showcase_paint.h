#pragma once
// Drawing the showcase on QPainter in design points: the scheme's styles,
// text by the platform's text styles, glass, symbols and the shared pieces
// (covers, logo, avatars, icon tiles, folder glyph).
#include <QColor>
#include <QFont>
#include <QImage>
#include <QPainter>
#include <QPainterPath>
#include <QRectF>
#include <QString>
#include <QStringList>

#include <string>
#include <utility>
#include <vector>

#include "showcase/showcase_content.h"

namespace tarn::showcase {

// Named colours of the slides, the same in both schemes.
namespace named {
inline const QColor blue{0x0A, 0x84, 0xFF};
inline const QColor orange{0xFF, 0x9F, 0x0A};
inline const QColor indigo{0x5E, 0x5C, 0xE6};
inline const QColor pink{0xFF, 0x37, 0x5F};
inline const QColor teal{0x40, 0xC8, 0xE0};
inline const QColor purple{0xBF, 0x5A, 0xF2};
inline const QColor green{0x30, 0xD1, 0x58};
inline const QColor red{0xFF, 0x45, 0x3A};
inline const QColor yellow{0xFF, 0xD6, 0x0A};
} // namespace named

enum class TextStyle { Caption2, Caption, Footnote, Subheadline, Callout, Body, Headline, Title3, Title2 };

using Person = std::pair<QString, QColor>;

// A painter on a picture of the slide (glass reads what is already drawn).
class SlidePainter {
public:
    SlidePainter(QPainter& p, QImage* canvas, bool dark) : p_(p), canvas_(canvas), dark_(dark) {}

    QPainter& painter() { return p_; }
    bool dark() const { return dark_; }
    // A copy in the other scheme (the player panel and material are always dark).
    SlidePainter withDark(bool dark) { return SlidePainter(p_, canvas_, dark); }

    QColor primary(double opacity = 1) const;
    QColor secondary() const;
    QColor tertiary() const;
    QColor quaternary() const;

    static QFont font(TextStyle style, QFont::Weight weight = QFont::Normal);
    static QFont fontOfSize(double size, QFont::Weight weight = QFont::Normal);
    static double textWidth(const QFont& f, const QString& s);
    static double lineHeight(const QFont& f);
    // Text in `r`, at most `lines` lines (0: any), elided where cut.
    void text(const QRectF& r, const QString& s, const QFont& f, const QColor& c,
              int align = Qt::AlignLeft | Qt::AlignTop, int lines = 1);
    // The lines `s` breaks into at `width` (0 lines: any), the last kept one elided where cut.
    static QStringList lines(const QString& s, const QFont& f, double width, int lines);
    // The height `s` takes in `width` with at most `lines` lines.
    static double textHeight(const QString& s, const QFont& f, double width, int lines);

    // A translucent panel over a blurred copy of what lies behind it.
    void glass(const QPainterPath& shape);
    void glass(const QRectF& r, double radius) { glass(rounded(r, radius)); }
    void glassCapsule(const QRectF& r) { glass(r, r.height() / 2); }
    void fill(const QPainterPath& shape, const QColor& c);
    // A frosted panel forced dark, faded in from `from` to `to` of its height.
    void darkMaterial(const QRectF& r, double from, double to);

    static QPainterPath rounded(const QRectF& r, double radius);
    static QPainterPath uneven(const QRectF& r, double tl, double tr, double br, double bl);

    void symbol(const std::string& name, const QRectF& r, const QColor& c);
    void coverMesh(const QRectF& r, const std::vector<ShowcaseColor>& palette, double seed);
    void miniCover(QPointF at, const DemoProject& project, double width);
    void orgLogo(QPointF at, double size);
    // Returns the stack's width.
    double avatars(QPointF at, const std::vector<Person>& people, double size);
    void appIcon(QPointF at, const QImage* image, double size);
    void symbolIcon(QPointF at, const std::string& symbol, double size);
    void folderGlyph(QPointF at, double size);

private:
    QPainter& p_;
    QImage* canvas_;
    bool dark_;
};

// Whether the symbol set has `name`.
bool showcaseHasSymbol(const std::string& name);
QColor toQColor(const ShowcaseColor& c);

} // namespace tarn::showcase

#pragma once
// The widgets' own small view layer on QPainter: nodes that measure their
// height for a width and paint into a rectangle, stacks and text with the
// text styles of the faces, and the tap targets a painted face leaves.
#include <QColor>
#include <QFont>
#include <QImage>
#include <QPainter>
#include <QRectF>
#include <QString>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "widgethost/widget_controls.h"
#include "widgethost/widget_theme.h"

namespace tarn::widgets {

QColor qColor(const WColor& c);

enum class TextStyle { Caption2, Caption, Footnote, Subheadline, Callout, Headline, Body, Title3, Title2, Title };
enum class Weight { Regular, Medium, Semibold, Bold };
QFont styleFont(TextStyle style, Weight weight);

// What a tap on a rectangle of a painted face does.
using TapAction = std::variant<std::string /* deep link */, WidgetIntent>;
struct TapTarget {
    QRectF rect;
    TapAction action;
};

// How a text may be fitted: the lines it may take (0: any number) and its
// font at the smallest scale it may shrink to.
struct TextFit {
    int lineLimit = 1;
    QFont smallest;
};

// A text as it was drawn: its string after eliding and the string it was
// given, the box it was given and the box its glyphs take, in face
// coordinates, whether the clip cut it, and how it could have been fitted.
struct DrawnText {
    std::string text;
    std::string full;
    QRectF box;
    QRectF glyphs;
    bool clipped = false;
    TextFit fit;
};

// Environment of one painting: ink, margins, the moment running timers count
// from, and what the painting collects (tap targets, texts, running timers).
struct WContext {
    TarnInk ink;
    double margin = 0; // the desktop gives none: contentMargin(0)
    double now = 0;
    std::vector<TapTarget>* taps = nullptr;
    std::vector<DrawnText>* texts = nullptr;
    bool* ticking = nullptr; // set when a running timer was drawn
    WColor primary() const { return ink.scheme == ColorScheme::Dark ? named::white : named::black; }
    WColor secondary() const {
        WColor c = primary();
        c.a = 0.6;
        return c;
    }
};

class WNode {
public:
    virtual ~WNode() = default;
    // Height wanted at this width; width-hugging nodes also give their width.
    virtual QSizeF measure(const WContext& ctx, double width) const = 0;
    virtual void paint(QPainter& p, WContext& ctx, const QRectF& rect) const = 0;
    // A flexible node takes what a row leaves over (text, spacers).
    virtual bool flexible() const { return false; }
    // A spacer grows in a stack; its minimum length is its measure.
    virtual bool spacer() const { return false; }
    // In a row: takes the row's whole height rather than its own.
    virtual bool fillsHeight() const { return false; }
};
using WNodePtr = std::shared_ptr<const WNode>;

enum class Align { Leading, Center, Trailing };

struct TextSpec {
    std::string text;
    TextStyle style = TextStyle::Body;
    Weight weight = Weight::Regular;
    std::optional<WColor> color; // absent: primary
    bool secondary = false;
    int lineLimit = 1;
    double minScale = 1.0;
    Align align = Align::Leading;
    std::optional<WColor> gradientTo = std::nullopt; // leading `color` to trailing `gradientTo`
};

WNodePtr text(TextSpec spec);
WNodePtr vstack(std::vector<WNodePtr> children, double spacing, Align align = Align::Leading);
WNodePtr hstack(std::vector<WNodePtr> children, double spacing, bool centerVertically = true);
WNodePtr spacerNode(double minLength = 0);
WNodePtr padded(WNodePtr child, double top, double leading, double bottom, double trailing);
// A fixed frame; 0 for a side leaves it to the content (width) or measure (height).
WNodePtr framed(WNodePtr child, double width, double height);
// Fills all the height it is given (faces: the body under the header).
WNodePtr filling(WNodePtr child);
// Draws with a function; `height` of 0 means "whatever is proposed".
WNodePtr custom(std::function<void(QPainter&, WContext&, const QRectF&)> draw, double width, double height,
                bool flexible = false);
// The first candidate whose height fits what is proposed, else the last.
WNodePtr thatFits(std::vector<WNodePtr> candidates);
// Takes the whole height of the row it stands in.
WNodePtr fullHeight(WNodePtr child);
// Centred vertically in what it is given.
WNodePtr centered(WNodePtr child);
// Draws `draw` behind the child, in the child's rectangle.
WNodePtr backdrop(WNodePtr child, std::function<void(QPainter&, WContext&, const QRectF&)> draw);
// The child clipped to a rounded rectangle.
WNodePtr clipped(WNodePtr child, double radius);
// Nodes laid over the base's own box at its corners, each inset by its padding.
enum class Corner { TopLeading, TopTrailing, BottomLeading, BottomTrailing };
struct Overlay {
    WNodePtr node;
    Corner corner = Corner::TopLeading;
    double inset = 0;
};
WNodePtr overlaid(WNodePtr base, std::vector<Overlay> overlays);
// Records a deep-link tap on its rectangle.
WNodePtr tapTarget(WNodePtr child, TapAction action);

// The most characters one line of a face can show: its widest line in the
// smallest type, with room to spare. Longer texts are cut before anything
// measures them, so a huge text costs no more than a full face of it.
inline constexpr int kFaceLineChars = 512;
// A text as a face can show it: at most `lines` lines' worth of characters,
// cut between two characters with "…" when longer.
QString faceText(std::string_view s, int lines = 1);

// The width a one-line text needs: its advance and a pixel for the last
// glyph's overhang.
double textWidth(const QFont& font, const std::string& s);
// How many lines a text takes when wrapped at words to `width`, as drawText
// lays out a wrapping text.
int wrappedLineCount(const QFont& font, double width, const QString& s);
// Draws a string in `rect` (one line, elided to fit, unless `flags` wrap it)
// and notes it in the context's texts, with how it could have been fitted
// (by default: the lines `flags` allow, in the painter's font).
void drawText(QPainter& p, WContext& ctx, const QRectF& rect, int flags, const QString& s,
              std::optional<TextFit> fit = std::nullopt);
// A timer counting down to `until` (seconds since 1970) from the context's now.
WNodePtr countdown(double until, TextSpec spec);

// Paints a root node into an image of the face's size.
QImage paintFace(const WNodePtr& root, QSize size, WContext ctx, double devicePixelRatio = 1.0);

} // namespace tarn::widgets

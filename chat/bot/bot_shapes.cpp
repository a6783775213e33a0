/*
 * Turns the outline texts of the nine shapes into Qt paths and derives what drawing needs from
 * them: the rim and gloss areas, the bounds and the colours. geometry() fills a table on first
 * use; for each shape build() hands the text to BotPathReader, then strokes and intersects the
 * result. Colours go their own way, from hex text through palette() to BotResolvedPalette. The
 * name and shape tables are indexed by enum value, so their order must follow the enums and the
 * kAll arrays.
 */
#include "bot/bot_shapes.h"

#include <QPainterPathStroker>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <numbers>

#include "core/logger.h"

namespace tarn::bot {
namespace {

const Logger& botShapesLog() {
    static const Logger log("cz.tarn.app", "TarnBotAvatar");
    return log;
}

// botRaw() indexes this by the mood's number, while botMoodFrom() pairs entry i with kAllMoods[i];
// a mood inserted in one place only would shift the names after it.
constexpr const char* kMoodNames[] = {"listening", "thinking", "working", "happy",
                                      "surprised", "curious",  "sad",     "sleeping"};
constexpr const char* kShapeNames[] = {"circle", "drop", "cloud", "flower", "ghost", "cube", "bean", "star", "mochi"};

// One row per shape: outline, foot, eyeY, eyeDx. The circle's foot is its lowest point, centre 52
// plus radius 34, which gives 86.
const BotShapeSpec kShapes[] = {
    {"M16 52 A34 34 0 1 0 84 52 A34 34 0 1 0 16 52 Z", 86, 50, 12.5},
    {"M50 6 C62 26 84 44 84 64 A34 34 0 0 1 16 64 C16 44 38 26 50 6 Z", 98, 63, 11.5},
    {"M28 80 A20 20 0 0 1 22 42 A24 24 0 0 1 64 28 A20 20 0 0 1 86 52 A16 16 0 0 1 78 80 Z", 81, 56, 12.5},
    {"M50 10 A14 14 0 0 1 64 26 A14 14 0 0 1 84 36 A14 14 0 0 1 80 58 A14 14 0 0 1 72 80 A14 14 0 0 1 50 86 A14 14 "
     "0 0 1 28 80 A14 14 0 0 1 20 58 A14 14 0 0 1 16 36 A14 14 0 0 1 36 26 A14 14 0 0 1 50 10 Z",
     88, 50, 11.5},
    {"M18 50 A32 32 0 0 1 82 50 L82 84 Q82 89 77 86 L71 81 Q66 78 61 83 L56 87 Q50 90 44 87 L39 83 Q34 78 29 81 L23 "
     "86 Q18 89 18 84 Z",
     90, 48, 12.5},
    {"M36 18 H64 A20 20 0 0 1 84 38 V66 A20 20 0 0 1 64 86 H36 A20 20 0 0 1 16 66 V38 A20 20 0 0 1 36 18 Z", 86, 50,
     12.5},
    {"M30 22 C44 10 70 12 80 30 C90 48 80 62 70 72 C58 86 30 90 20 72 C10 56 22 46 26 38 C28 32 24 28 30 22 Z", 86, 48,
     11.5},
    {"M50 9 Q53 9 55 14 L61 33 Q62 36 66 36 L86 37 Q93 38 88 43 L72 56 Q69 58 70 62 L76 81 Q78 88 71 84 L55 73 Q50 70 "
     "45 73 L29 84 Q22 88 24 81 L30 62 Q31 58 28 56 L12 43 Q7 38 14 37 L34 36 Q38 36 39 33 L45 14 Q47 9 50 9 Z",
     86, 52, 9.5},
    {"M14 66 C10 40 30 22 50 22 C70 22 90 40 86 66 C84 82 68 86 50 86 C32 86 16 82 14 66 Z", 86, 58, 12.5},
};

bool botIsSeparator(char c) { return c == '\t' || c == '\n' || c == '\r' || c == ' ' || c == ','; }

bool botIsDigit(char c) { return c >= '0' && c <= '9'; }

// A cursor, at_, moves over the text while cur_ follows the pen. last_ remembers the command that
// bare numbers repeat. The text is only viewed, so it must outlive the reader.
class BotPathReader {
public:
    explicit BotPathReader(std::string_view text) : text_(text) {}

    QPainterPath run() {
        for (;;) {
            skipSeparators();
            if (at_ >= text_.size()) return path_;
            const char c = text_[at_];
            // Without a letter the last command runs again: in "M10 10 20 20" the second pair
            // draws a line, because M leaves 'L' in last_.
            char command = last_;
            if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z')) {
                command = c;
                ++at_;
            } else if (first_ || closed_ || last_ == 0) {
                botShapesLog().error("SVG path: čekal jsem příkaz, ne číslo (", text_, ")");
                return path_;
            }
            if (!step(command)) return path_;
            first_ = false;
            // Z takes no numbers, so repeating it for a bare number would never move the cursor
            // and run() would loop forever. closed_ makes that number an error instead.
            closed_ = command == 'Z' || command == 'z';
        }
    }

private:
    bool incomplete() {
        botShapesLog().error("SVG path: neúplné parametry (", text_, ")");
        return false;
    }

    // Each command reads all its numbers before it touches path_, so a failure leaves the path as
    // the previous command left it, with no half-drawn piece.
    bool step(char command) {
        double v[7];
        switch (command) {
        case 'M':
            if (!numbers(v, 2)) return incomplete();
            path_.moveTo(v[0], v[1]);
            cur_ = start_ = {v[0], v[1]};
            // Returns at once, since the common ending would put 'M' into last_ and further pairs
            // would then start new subpaths instead of drawing lines.
            last_ = 'L';
            return true;
        case 'L':
            if (!numbers(v, 2)) return incomplete();
            lineTo({v[0], v[1]});
            break;
        case 'H':
            if (!numbers(v, 1)) return incomplete();
            lineTo({v[0], cur_.y()});
            break;
        case 'V':
            if (!numbers(v, 1)) return incomplete();
            lineTo({cur_.x(), v[0]});
            break;
        case 'C':
            if (!numbers(v, 6)) return incomplete();
            path_.cubicTo(v[0], v[1], v[2], v[3], v[4], v[5]);
            cur_ = {v[4], v[5]};
            break;
        case 'Q':
            if (!numbers(v, 4)) return incomplete();
            path_.quadTo(v[0], v[1], v[2], v[3]);
            cur_ = {v[2], v[3]};
            break;
        case 'A': {
            bool large = false, sweep = false;
            // The flags go through flag() because they may stand together: "01" is two flags here,
            // but number() would take it as a single 1.
            if (!numbers(v, 3) || !flag(large) || !flag(sweep) || !numbers(v + 3, 2)) return incomplete();
            arcTo(v[0], v[1], v[2], large, sweep, {v[3], v[4]});
            break;
        }
        case 'Z':
        case 'z':
            path_.closeSubpath();
            // H and V take their missing coordinate from cur_ and arcs their start point, so it
            // has to go back to where the subpath began.
            cur_ = start_;
            break;
        default: botShapesLog().error("SVG path: nepodporovaný příkaz ", std::string(1, command)); return false;
        }
        last_ = command;
        return true;
    }

    void lineTo(QPointF p) {
        path_.lineTo(p);
        cur_ = p;
    }

    void skipSeparators() {
        while (at_ < text_.size() && botIsSeparator(text_[at_])) ++at_;
    }

    bool numbers(double* out, int count) {
        for (int i = 0; i < count; ++i)
            if (!number(out[i])) return false;
        return true;
    }

    // Finds the end of the number by hand, then converts exactly that stretch. at_ moves only on
    // success. A sign or second point ends a number without a separator, so "5-3" reads as 5 and
    // -3, and "1.5.5" as 1.5 and .5.
    bool number(double& out) {
        skipSeparators();
        std::size_t i = at_;
        const std::size_t begin = i;
        if (i < text_.size() && (text_[i] == '+' || text_[i] == '-')) ++i;
        int digits = 0;
        while (i < text_.size() && botIsDigit(text_[i])) ++i, ++digits;
        if (i < text_.size() && text_[i] == '.') {
            ++i;
            while (i < text_.size() && botIsDigit(text_[i])) ++i, ++digits;
        }
        if (digits == 0) return false; // the cursor stays where the number would have begun
        if (i < text_.size() && (text_[i] == 'e' || text_[i] == 'E')) {
            std::size_t j = i + 1;
            if (j < text_.size() && (text_[j] == '+' || text_[j] == '-')) ++j;
            std::size_t k = j;
            while (k < text_.size() && botIsDigit(text_[k])) ++k;
            // "1e 0" therefore gives 1 and leaves the cursor on the "e", where the next number
            // fails.
            if (k > j) i = k; // an "e" without digits is not part of the number
        }
        std::size_t from = begin;
        if (text_[from] == '+') ++from; // from_chars takes no plus sign
        double value = 0;
        const auto [end, ec] = std::from_chars(text_.data() + from, text_.data() + i, value);
        // A value too large for a double, such as 1e999, is refused here and ends up as incomplete
        // parameters.
        if (ec != std::errc() || end != text_.data() + i) return false;
        out = value;
        at_ = i;
        return true;
    }

    bool flag(bool& out) {
        skipSeparators();
        if (at_ < text_.size() && (text_[at_] == '0' || text_[at_] == '1')) {
            out = text_[at_] == '1';
            ++at_;
            return true;
        }
        return false;
    }

    // Endpoint to centre form as SVG 1.1 F.6.5, then cubic segments of at most a quarter turn.
    void arcTo(double rx, double ry, double rotation, bool large, bool sweep, QPointF end) {
        if (end == cur_) return;
        if (rx == 0 || ry == 0) {
            lineTo(end);
            return;
        }
        rx = std::abs(rx);
        ry = std::abs(ry);
        const double phi = rotation * std::numbers::pi / 180.0;
        const double cphi = std::cos(phi), sphi = std::sin(phi);
        // Half the chord, next turned into the ellipse's own axes, where the tilt drops out of the
        // equations.
        const double dx2 = (cur_.x() - end.x()) / 2, dy2 = (cur_.y() - end.y()) / 2;
        const double x1p = cphi * dx2 + sphi * dy2;
        const double y1p = -sphi * dx2 + cphi * dy2;
        const double lambda = (x1p * x1p) / (rx * rx) + (y1p * y1p) / (ry * ry);
        // Radii too short to span the chord grow in proportion until they just do. With radius 1
        // and a chord of 20, lambda is 100 and both radii become 10, which puts the centre halfway
        // along the chord.
        if (lambda > 1) {
            rx *= std::sqrt(lambda);
            ry *= std::sqrt(lambda);
        }
        const double num = rx * rx * ry * ry - rx * rx * y1p * y1p - ry * ry * x1p * x1p;
        const double den = rx * rx * y1p * y1p + ry * ry * x1p * x1p;
        // Two ellipses of this size pass through both points; the flags choose which centre is
        // meant.
        const double sign = large == sweep ? -1.0 : 1.0;
        // After the radii have grown, num should be 0 but rounding can leave it slightly negative,
        // and its root would be NaN.
        const double coef = den == 0 ? 0 : sign * std::sqrt(std::max(0.0, num / den));
        const double cxp = coef * rx * y1p / ry;
        const double cyp = -coef * ry * x1p / rx;
        const double cx = cphi * cxp - sphi * cyp + (cur_.x() + end.x()) / 2;
        const double cy = sphi * cxp + cphi * cyp + (cur_.y() + end.y()) / 2;
        const double theta1 = std::atan2((y1p - cyp) / ry, (x1p - cxp) / rx);
        const double theta2 = std::atan2((-y1p - cyp) / ry, (-x1p - cxp) / rx);
        double delta = theta2 - theta1;
        // atan2 gives angles within half a turn of zero, so the difference may run the wrong way
        // round. A full turn is added or taken until the sign fits: positive for sweep, which is
        // clockwise with y pointing down.
        if (sweep && delta < 0) delta += 2 * std::numbers::pi;
        if (!sweep && delta > 0) delta -= 2 * std::numbers::pi;
        // The small allowance stops rounding from adding a segment: a half turn that comes out a
        // hair above 2 quarters still gives 2, not 3.
        const int n = std::max(1, static_cast<int>(std::ceil(std::abs(delta) / (std::numbers::pi / 2) - 1e-9)));
        const double step = delta / n;
        // Length of the control arms for a unit circle. For a quarter turn it is 4/3 · tan(22.5°),
        // about 0.5523, so radius 10 gets arms of 5.523.
        const double k = 4.0 / 3.0 * std::tan(step / 4);
        auto map = [&](double ux, double uy) {
            return QPointF(cx + rx * ux * cphi - ry * uy * sphi, cy + rx * ux * sphi + ry * uy * cphi);
        };
        for (int i = 0; i < n; ++i) {
            const double a0 = theta1 + i * step, a1 = a0 + step;
            const double c0 = std::cos(a0), s0 = std::sin(a0), c1 = std::cos(a1), s1 = std::sin(a1);
            const QPointF p1 = map(c0 - k * s0, s0 + k * c0);
            const QPointF p2 = map(c1 + k * s1, s1 - k * c1);
            // The last piece ends on the given point itself, not on a computed one, so the path
            // meets cur_ without a rounding gap.
            const QPointF p3 = i == n - 1 ? end : map(c1, s1);
            path_.cubicTo(p1, p2, p3);
        }
        cur_ = end;
    }

    std::string_view text_;
    std::size_t at_ = 0;
    QPainterPath path_;
    QPointF cur_, start_;
    char last_ = 0;
    bool first_ = true;
    bool closed_ = false;
};

bool botHexDigit(char c) { return botIsDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

// Amount 0 keeps c and 1 gives toward.
double botMix(double c, double toward, double amount) { return c + (toward - c) * amount; }

} // namespace

std::optional<BotFaceMood> botMoodFrom(std::string_view raw) {
    for (std::size_t i = 0; i < kAllMoods.size(); ++i)
        if (raw == kMoodNames[i]) return kAllMoods[i];
    return std::nullopt;
}

std::optional<BotShapeKind> botShapeFrom(std::string_view raw) {
    for (std::size_t i = 0; i < kAllShapes.size(); ++i)
        if (raw == kShapeNames[i]) return kAllShapes[i];
    return std::nullopt;
}

const char* botRaw(BotFaceMood mood) { return kMoodNames[static_cast<int>(mood)]; }

const char* botRaw(BotShapeKind shape) { return kShapeNames[static_cast<int>(shape)]; }

const BotShapeSpec& botShapeSpec(BotShapeKind shape) { return kShapes[static_cast<int>(shape)]; }

QPainterPath BotPathParser::parse(std::string_view text) { return BotPathReader(text).run(); }

// The order matters: stroke, bounds and both intersections are taken from the finished outline. An
// outline cut short by a parse error still passes through and gives smaller areas.
BotShapeGeometry BotShapeGeometry::build(std::string_view pathText) {
    BotShapeGeometry g;
    g.outline = BotPathParser::parse(pathText);
    QPainterPathStroker stroker;
    stroker.setWidth(3);
    stroker.setCapStyle(Qt::FlatCap);
    stroker.setJoinStyle(Qt::MiterJoin);
    // Qt measures the miter from the join point, half the length a limit of 10 widths allows.
    stroker.setMiterLimit(5);
    g.rimStroke = stroker.createStroke(g.outline);
    g.bounds = g.outline.boundingRect(); // tight: curves, not control points
    g.boundsTransform = QTransform(g.bounds.width(), 0, 0, g.bounds.height(), g.bounds.left(), g.bounds.top());
    // Half of the 3-unit stroke lies outside the edge; the intersection keeps the inner 1.5 units.
    g.rimInside = g.outline.intersected(g.rimStroke);
    g.glossInside = g.outline.intersected(botGlossBand());
    return g;
}

const BotShapeGeometry& BotShapeGeometry::geometry(BotShapeKind shape) {
    static const std::array<BotShapeGeometry, 9> table = [] {
        std::array<BotShapeGeometry, 9> t;
        // Filled in the order of kAllShapes but read by enum value, so the two orders must agree.
        for (std::size_t i = 0; i < kAllShapes.size(); ++i) t[i] = build(botShapeSpec(kAllShapes[i]).pathText);
        return t;
    }();
    return table[static_cast<std::size_t>(shape)];
}

const QPainterPath& botGlossBand() {
    // The short ends lie at x = -10 and y = -10, outside the design box, so only the two long
    // slanted edges show inside a shape.
    static const QPainterPath band = BotPathParser::parse("M-10 46 L60 -10 L78 -10 L-10 64 Z");
    return band;
}

namespace BotCharacterSpec {

BotRgb rgb(std::string_view hex) {
    if (!hex.empty() && hex.front() == '#') hex.remove_prefix(1);
    // Only one "#" was removed, so "##0A84FF" still has seven characters and gets the fallback.
    // Once this check has passed, the conversion below cannot fail.
    if (hex.size() != 6 || !std::all_of(hex.begin(), hex.end(), botHexDigit)) return {10, 132, 255};
    unsigned value = 0;
    std::from_chars(hex.data(), hex.data() + hex.size(), value, 16);
    return {static_cast<double>((value >> 16) & 0xFF), static_cast<double>((value >> 8) & 0xFF),
            static_cast<double>(value & 0xFF)};
}

std::string hex(double r, double g, double b) {
    static const char digits[] = "0123456789ABCDEF";
    std::string out = "#";
    for (double c : {r, g, b}) {
        // The clamp also keeps both digit lookups inside the table: v is at most 255, so v >> 4 is
        // at most 15.
        const int v = static_cast<int>(std::clamp(std::round(c), 0.0, 255.0));
        out += digits[v >> 4];
        out += digits[v & 15];
    }
    return out;
}

Palette palette(std::string_view hexText, BotFaceMood mood) {
    Palette p;
    if (mood == BotFaceMood::sad) {
        const BotRgb c = rgb(hexText);
        // Sad moves each channel 55 % of the way to the colour's grey level. For 0A84FF the grey
        // is 108.93, so red goes from 10 to 64.4, green from 132 to 119.3 and blue from 255 to
        // 174.7: 4077AF.
        const double l = 0.3 * c.r + 0.59 * c.g + 0.11 * c.b;
        p.base = hex(botMix(c.r, l, 0.55), botMix(c.g, l, 0.55), botMix(c.b, l, 0.55));
    } else {
        // The text is kept as given, even when it is not a colour; rgb() puts in the fallback
        // whenever it is read.
        p.base = std::string(hexText);
    }
    // Read back from p.base, so a sad bot's shade and rim follow the dulled colour. From 0A84FF
    // the bottom, 8 % towards black, is 0979EB, and the lower rim, 70 % towards white, is B6DAFF.
    const BotRgb base = rgb(p.base);
    p.bottom = hex(botMix(base.r, 0, 0.08), botMix(base.g, 0, 0.08), botMix(base.b, 0, 0.08));
    p.rimTop = "#FFFFFF";
    p.rimBottom = hex(botMix(base.r, 255, 0.7), botMix(base.g, 255, 0.7), botMix(base.b, 255, 0.7));
    return p;
}

} // namespace BotCharacterSpec

// Reads the texts through rgb() again, so a base that is no colour becomes the same fallback its
// bottom and rim were derived from.
BotResolvedPalette::BotResolvedPalette(const BotCharacterSpec::Palette& p) {
    auto colour = [](const std::string& text) {
        const BotRgb c = BotCharacterSpec::rgb(text);
        return QColor::fromRgbF(static_cast<float>(c.r / 255), static_cast<float>(c.g / 255),
                                static_cast<float>(c.b / 255), 1.0f);
    };
    base = colour(p.base);
    bottom = colour(p.bottom);
    rimTop = colour(p.rimTop);
    rimBottom = colour(p.rimBottom);
}

} // namespace tarn::bot

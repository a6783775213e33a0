#pragma once
// Plain descriptions of how text looks. A view turns them into its toolkit's
// font and layout settings; nothing here depends on a toolkit.
#include <cstddef>
#include <string>

namespace tarn::text {

struct Color {
    double red = 0, green = 0, blue = 0, alpha = 1; // 0..1

    static Color rgb8(int r, int g, int b, double alpha = 1) { return Color{r / 255.0, g / 255.0, b / 255.0, alpha}; }
    static Color white(double level, double alpha = 1) { return Color{level, level, level, alpha}; }
    Color withAlpha(double a) const { return Color{red, green, blue, a}; }

    bool operator==(const Color&) const = default;
};

struct Font {
    std::string family;   // family name as the font system knows it
    std::string faceName; // PostScript name of the face, empty when only the family is known
    double size = 12;     // points
    bool bold = false;
    bool italic = false;

    bool operator==(const Font&) const = default;
};

enum class TextAlignment { left, center, right, justified, natural };
enum class LineBreakMode { byWordWrapping, byCharWrapping, byClipping };

// Indents are measured from the leading edge of the text container; a tail
// indent of zero or less measures from the trailing edge instead.
struct ParagraphStyle {
    TextAlignment alignment = TextAlignment::natural;
    double firstLineHeadIndent = 0;
    double headIndent = 0;
    double tailIndent = 0;
    double minimumLineHeight = 0;  // 0: no minimum
    double maximumLineHeight = 0;  // 0: no maximum
    double lineHeightMultiple = 0; // 0: the font's own
    double paragraphSpacingBefore = 0;
    double paragraphSpacing = 0; // after the paragraph
    LineBreakMode lineBreakMode = LineBreakMode::byWordWrapping;
    double hyphenationFactor = 0;

    bool operator==(const ParagraphStyle&) const = default;
};

// Underline and strikethrough styles.
enum class LineStyle : int { none = 0, single = 1, thick = 2, doubled = 9 };

std::size_t hashValue(const Color&);
std::size_t hashValue(const Font&);
std::size_t hashValue(const ParagraphStyle&);

} // namespace tarn::text

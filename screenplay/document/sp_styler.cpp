/*
 * Computes how a paragraph and its marks look: font, line height, indents, colours and underlines.
 * attributes() builds the full set for one run, with a paragraph style laid out for size 12. Other
 * sizes need a further step: typingAttributes() swaps in a style for the size it is given, and
 * refreshTextParagraphStyles() does the same for text paragraphs already in a storage. Page view
 * measures 96 units to the inch times the scale, screen view in sixths of the column.
 */
#include "document/sp_styler.h"

#include <algorithm>
#include <array>
#include <cmath>

#include "document/sp_fonts.h"
#include "document/sp_palette.h"
#include "document/sp_read_back.h"
#include "text/standard_attributes.h"

namespace tarn {

namespace {

// Both edges are measured from the left, so right is a position and not a margin width.
struct TypeGeometry {
    double left, right;             // page view: inches from the page's left edge
    double screenLeft, screenRight; // screen view: sixths of the column (the page values less 1.5)
    double linesBefore;
};

// Indexed by SPElementType.
constexpr std::array<TypeGeometry, 8> kGeometry = {{
    {1.5, 7.5, 0.0, 6.0, 1}, // scene
    {1.5, 7.5, 0.0, 6.0, 1}, // action
    {3.7, 7.5, 2.2, 6.0, 1}, // character
    {3.1, 5.6, 1.6, 4.1, 0}, // parenthetical
    {2.5, 6.0, 1.0, 4.5, 0}, // dialogue
    {5.5, 7.5, 4.0, 6.0, 1}, // transition
    {1.5, 7.5, 0.0, 6.0, 1}, // shot
    {1.5, 7.5, 0.0, 6.0, 1}, // text
}};

// The index is not checked, so the table needs a row for each element type, in enum order.
const TypeGeometry& geometry(SPElementType t) { return kGeometry[static_cast<std::size_t>(t)]; }

text::TextAlignment alignment(const SPParaMeta& meta) {
    if (meta.align) {
        switch (*meta.align) {
        case SPAlign::left: return text::TextAlignment::left;
        case SPAlign::center: return text::TextAlignment::center;
        case SPAlign::right: return text::TextAlignment::right;
        }
    }
    return meta.type == SPElementType::transition ? text::TextAlignment::right : text::TextAlignment::left;
}

// A size mark counts only in text paragraphs; elsewhere it is ignored and the run stays at 12.
std::int64_t markSize(const SPParaMeta& meta, const SPMark& mark) {
    if (meta.type == SPElementType::text && mark.size) return std::clamp(*mark.size, kSPMinTextSize, kSPMaxTextSize);
    return kSPNormalTextSize;
}

} // namespace

std::optional<std::pair<double, double>> spDualIndents(SPElementType type, SPDualSide side) {
    // Each dialogue column is 2.75 inches wide: 1.5 to 4.25 on the left and 4.5 to 7.25 on the
    // right, with a quarter inch between.
    const double base = side == SPDualSide::left ? 1.5 : 4.5;
    switch (type) {
    case SPElementType::character: return std::make_pair(base + 1.0, base + 2.75);
    case SPElementType::parenthetical: return std::make_pair(base + 0.4, base + 2.4);
    case SPElementType::dialogue: return std::make_pair(base, base + 2.75);
    default: return std::nullopt;
    }
}

// Twelve points are a sixth of an inch, which is 16 units at 96 to the inch.
double SPStyler::baseSize() const { return mode == SPViewMode::pages ? scale * 16 : screenFontSize; }

// On screen the line is a whole number: a font size of 17 gives 21.25, rounded to 21.
double SPStyler::lineUnit() const { return mode == SPViewMode::pages ? scale * 16 : std::round(screenFontSize * 1.25); }

text::ParagraphStyle SPStyler::paragraphStyle(const SPParaMeta& meta, double size) const {
    text::ParagraphStyle p;
    const double U = lineUnit();
    // Equal limits fix the line height whatever the font asks for. In page view at scale 0.5 a
    // line is 8 units, so size 24 gives 16.
    p.minimumLineHeight = p.maximumLineHeight = U * size / 12;
    const TypeGeometry& g = geometry(meta.type);
    if (mode == SPViewMode::screen) {
        const double sixth = screenTextWidth / 6;
        p.headIndent = p.firstLineHeadIndent = g.screenLeft * sixth;
        p.tailIndent = g.screenRight * sixth;
    } else {
        double left = g.left, right = g.right;
        if (!dualSides.empty()) {
            // Dual columns apply in page view only, and a listed paragraph whose type has no dual
            // indents keeps its own geometry.
            if (auto it = dualSides.find(meta.id); it != dualSides.end()) {
                if (auto indents = spDualIndents(meta.type, it->second)) std::tie(left, right) = *indents;
            }
        }
        p.headIndent = p.firstLineHeadIndent = left * scale * 96;
        p.tailIndent = right * scale * 96 + 0.25;
    }
    p.lineBreakMode = text::LineBreakMode::byWordWrapping;
    p.hyphenationFactor = 0;
    const bool pageTop = mode == SPViewMode::pages && pageTopIds.count(meta.id) > 0;
    p.paragraphSpacingBefore = pageTop ? 0 : g.linesBefore * U;
    p.paragraphSpacing = 0;
    p.alignment = alignment(meta);
    return p;
}

text::AttrDict SPStyler::attributes(const SPParaMeta& meta, const SPMark& mark,
                                    std::optional<std::string_view> noteId) const {
    text::AttrDictBuilder d;
    spAddTagAttributes(d, meta, mark, noteId);

    const auto s = static_cast<double>(markSize(meta, mark));
    d.set(text::kFontKey(), spScreenplayFont(mark.b, mark.i, s * baseSize() / 12));
    d.set(text::kParagraphStyleKey(), paragraphStyle(meta, 12));

    std::optional<std::uint32_t> rgb;
    // Like size, ink colour counts only in text paragraphs; the default ink is used otherwise.
    if (meta.type == SPElementType::text && mark.color) rgb = spInkRGB(*mark.color, darkInk);
    d.set(text::kForegroundColorKey(),
          rgb ? text::Color::rgb8(static_cast<int>((*rgb >> 16) & 0xFF), static_cast<int>((*rgb >> 8) & 0xFF),
                                  static_cast<int>(*rgb & 0xFF))
              : spDefaultInk(darkInk));

    if (mark.u) d.set(text::kUnderlineStyleKey(), static_cast<int>(text::LineStyle::single));
    if (mark.x) d.set(text::kStrikethroughStyleKey(), static_cast<int>(text::LineStyle::single));

    const auto highlight = spHighlightColor(mark.hl);
    if (highlight) d.set(text::kBackgroundColorKey(), highlight->withAlpha(0.38));

    // The mark's underline and the note's use the same key, so the order of the two steps matters.
    // A highlight keeps its background; the note's fainter one is added only where there is no
    // highlight.
    if (noteId) {
        auto it = noteColors.find(std::string(*noteId));
        const std::string_view name = it != noteColors.end() ? std::string_view(it->second) : "yellow";
        if (auto noteColor = spHighlightColor(name)) {
            d.set(text::kUnderlineStyleKey(), static_cast<int>(text::LineStyle::thick));
            d.set(text::kUnderlineColorKey(), *noteColor);
            if (!highlight) d.set(text::kBackgroundColorKey(), noteColor->withAlpha(0.16));
        }
    }
    return std::move(d).build();
}

text::AttrDict SPStyler::typingAttributes(const SPParaMeta& meta, const SPMark& mark, std::int64_t size) const {
    text::AttrDict attrs = attributes(meta, mark, std::nullopt);
    // The larger size sets the line height: with size 20 and a mark of 14, the style is made for
    // 20. attributes() has already used 12, so that case needs no change.
    const std::int64_t t = std::max(size, markSize(meta, mark));
    if (t == kSPNormalTextSize) return attrs;
    return attrs.setting(text::kParagraphStyleKey(), paragraphStyle(meta, static_cast<double>(t)));
}

void SPStyler::refreshTextParagraphStyles(text::AttributedString& storage, text::TextRange range) const {
    const std::int64_t len = storage.length();
    if (len == 0) return;
    const std::int64_t start = std::clamp<std::int64_t>(range.location, 0, len);
    const std::int64_t end =
        std::max(start, std::min(text::TextRange{range.location, std::max<std::int64_t>(range.length, 0)}.end(), len));
    // Collect first: the paragraph list must not shift while styles change.
    std::vector<std::pair<text::TextRange, text::ParagraphStyle>> changes;
    // The range is widened to whole paragraphs, as line height depends on the largest size
    // anywhere in a paragraph.
    for (const text::TextRange& para : spParagraphRangesCovering({start, end - start}, storage)) {
        // An empty last paragraph has no unit to carry a style.
        if (para.length < 1) continue;
        // The type alone tells most paragraphs apart, without copying their metadata.
        const text::AttrDict attrs = storage.attributes(para.location);
        if (spParseElementType(attrs.string(spKeys().type)) != SPElementType::text) continue;
        const auto meta = SPParaMeta::fromAttributes(attrs);
        if (!meta) continue;
        const text::ParagraphStyle wanted =
            paragraphStyle(*meta, static_cast<double>(spTextSize(para, storage, *meta)));
        text::TextRange effective;
        const text::AttrValue* current = storage.attribute(text::kParagraphStyleKey(), para.location, &effective, para);
        const text::ParagraphStyle* style = current ? current->asParagraphStyle() : nullptr;
        // The write is skipped when one style spans the whole paragraph and agrees in line height,
        // which follows the size, and in space before, which follows the page tops. A style that
        // covers only part of the paragraph makes effective differ from para, and the paragraph is
        // restyled.
        if (style && effective == para && style->minimumLineHeight == wanted.minimumLineHeight &&
            style->paragraphSpacingBefore == wanted.paragraphSpacingBefore)
            continue;
        changes.emplace_back(para, wanted);
    }
    for (const auto& [para, style] : changes) storage.addAttribute(text::kParagraphStyleKey(), style, para);
}

} // namespace tarn

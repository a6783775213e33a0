#pragma once
// Turns paragraph metadata and marks into display attributes.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include "document/sp_dual.h"
#include "document/sp_pagination.h"
#include "document/sp_para_meta.h"
#include "text/attr_dict.h"
#include "text/attributed_string.h"
#include "text/display_values.h"

namespace tarn {

// Column of a dual-dialogue paragraph in page view: (left, right) in inches,
// or none for types that keep their normal geometry.
std::optional<std::pair<double, double>> spDualIndents(SPElementType type, SPDualSide side);

// One per editor view; its owner replaces fields as props and the document
// change. The initial values are the editor's.
struct SPStyler {
    double scale = 0.5;
    std::unordered_set<std::string> pageTopIds;
    std::unordered_map<std::string, std::string> noteColors;
    SPViewMode mode = SPViewMode::pages;
    double screenTextWidth = 360;
    double screenFontSize = 17;
    bool darkInk = false;
    SPDualSides dualSides;

    // B: 12-point type in points.
    double baseSize() const;
    // U: one line.
    double lineUnit() const;

    text::ParagraphStyle paragraphStyle(const SPParaMeta& meta, double size) const;
    text::AttrDict attributes(const SPParaMeta& meta, const SPMark& mark, std::optional<std::string_view> noteId) const;
    text::AttrDict typingAttributes(const SPParaMeta& meta, const SPMark& mark, std::int64_t size) const;
    void refreshTextParagraphStyles(text::AttributedString& storage, text::TextRange range) const;
};

} // namespace tarn

#pragma once
// Paragraph metadata and inline marks carried as "cz.tarn.sp." text attributes.
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

#include "document/sp_element.h"
#include "text/attr_dict.h"
#include "text/attributed_string.h"

namespace tarn {

// The fourteen attribute keys, created once and shared.
struct SPAttributeKeys {
    text::AttrKey id{"cz.tarn.sp.id"};
    text::AttrKey type{"cz.tarn.sp.type"};
    text::AttrKey align{"cz.tarn.sp.align"};
    text::AttrKey pb{"cz.tarn.sp.pb"};
    text::AttrKey dual{"cz.tarn.sp.dual"};
    text::AttrKey link{"cz.tarn.sp.link"};
    text::AttrKey b{"cz.tarn.sp.b"};
    text::AttrKey i{"cz.tarn.sp.i"};
    text::AttrKey u{"cz.tarn.sp.u"};
    text::AttrKey hl{"cz.tarn.sp.hl"};
    text::AttrKey note{"cz.tarn.sp.note"};
    text::AttrKey x{"cz.tarn.sp.x"};
    text::AttrKey size{"cz.tarn.sp.size"};
    text::AttrKey color{"cz.tarn.sp.color"};
};
const SPAttributeKeys& spKeys();

struct SPParaMeta {
    std::string id;
    SPElementType type = SPElementType::action;
    std::optional<SPAlign> align;
    bool pageBreak = false;
    bool dual = false;
    std::optional<SPLink> link;

    bool operator==(const SPParaMeta&) const = default;

    // The link when its kind fits the type: "cast" on a character, "location" on a scene.
    std::optional<SPLink> validLink() const;
    // Writes the six paragraph attributes over the range, keeping the others.
    void apply(text::AttributedString& text, text::TextRange range) const;
    // None when the dictionary has no non-empty text id.
    static std::optional<SPParaMeta> fromAttributes(const text::AttrDict& attrs);
};

// The body of a note; the text holds only the note's id.
struct SPNoteMeta {
    std::string color;
    std::string text;
    std::optional<std::string> by;
    std::optional<std::string> at;

    bool operator==(const SPNoteMeta&) const = default;
};

using SPNotesDictionary = std::unordered_map<std::string, SPNoteMeta>;

SPMark spMarkFromAttributes(const text::AttrDict& attrs);

// The tagging attributes of one run.
text::AttrDict spTagAttributes(const SPParaMeta& meta, const SPMark& mark, std::optional<std::string_view> noteId);
// The same entries added to a builder, so the styler interns once.
void spAddTagAttributes(text::AttrDictBuilder& into, const SPParaMeta& meta, const SPMark& mark,
                        std::optional<std::string_view> noteId);

} // namespace tarn

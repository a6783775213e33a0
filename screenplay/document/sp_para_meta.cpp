/*
 * Carries paragraph and character formatting between the document's elements and the attributes of
 * styled text. An element's paraMeta gives the paragraph record, which apply writes onto existing
 * text and spAddTagAttributes writes into a new dictionary; fromAttributes and
 * spMarkFromAttributes read the attributes back. All of them take their keys from spKeys, so
 * writers and readers agree. Rules that depend on the paragraph type are enforced again on
 * writing.
 */
#include "document/sp_para_meta.h"

#include <algorithm>

#include "document/sp_palette.h"

namespace tarn {

const SPAttributeKeys& spKeys() {
    static const SPAttributeKeys keys;
    return keys;
}

SPParaMeta SPElement::paraMeta() const {
    SPParaMeta m;
    m.id = id;
    m.type = spParseElementType(std::string_view(type));
    if (align) m.align = spAlignFromRaw(*align);
    // Comparing the optional with true makes an absent flag count as false.
    m.pageBreak = pageBreak == true;
    m.dual = dual == true && m.type == SPElementType::character;
    m.link = link;
    return m;
}

// A cast link counts only on a character paragraph and a location link only on a scene. The stored
// link is kept, so it becomes valid again if the type changes back.
std::optional<SPLink> SPParaMeta::validLink() const {
    if (!link) return std::nullopt;
    if ((type == SPElementType::character && link->kind == "cast") ||
        (type == SPElementType::scene && link->kind == "location"))
        return link;
    return std::nullopt;
}

// Writes over text that may already carry attributes, so each unset value is removed explicitly;
// otherwise a cleared page break or link would live on in the range.
void SPParaMeta::apply(text::AttributedString& text, text::TextRange range) const {
    if (range.length < 1) return;
    const SPAttributeKeys& k = spKeys();
    text.addAttribute(k.id, id, range);
    text.addAttribute(k.type, rawName(type), range);
    if (align)
        text.addAttribute(k.align, rawName(*align), range);
    else
        text.removeAttribute(k.align, range);
    if (pageBreak)
        text.addAttribute(k.pb, true, range);
    else
        text.removeAttribute(k.pb, range);
    if (dual && type == SPElementType::character)
        text.addAttribute(k.dual, true, range);
    else
        text.removeAttribute(k.dual, range);
    if (auto l = validLink())
        text.addAttribute(k.link, l->joined(), range);
    else
        text.removeAttribute(k.link, range);
}

std::optional<SPParaMeta> SPParaMeta::fromAttributes(const text::AttrDict& attrs) {
    const SPAttributeKeys& k = spKeys();
    const std::string* id = attrs.string(k.id);
    // Without an id the text belongs to no known paragraph, so there is no record to return.
    if (!id || id->empty()) return std::nullopt;
    SPParaMeta m;
    m.id = *id;
    m.type = spParseElementType(attrs.string(k.type));
    if (const std::string* a = attrs.string(k.align)) m.align = spAlignFromRaw(*a);
    m.pageBreak = attrs.boolean(k.pb).value_or(false);
    // Taken as stored, without a look at the type; the writers check that only character
    // paragraphs carry it.
    m.dual = attrs.boolean(k.dual).value_or(false);
    if (const std::string* l = attrs.string(k.link)) m.link = SPLink::fromJoined(*l);
    return m;
}

SPMark spMarkFromAttributes(const text::AttrDict& attrs) {
    const SPAttributeKeys& k = spKeys();
    SPMark m;
    m.b = attrs.boolean(k.b).value_or(false);
    m.i = attrs.boolean(k.i).value_or(false);
    m.u = attrs.boolean(k.u).value_or(false);
    m.x = attrs.boolean(k.x).value_or(false);
    if (const std::string* hl = attrs.string(k.hl)) m.hl = *hl;
    // The normal size is stored as no size at all. Other values are clamped to the allowed range.
    if (auto size = attrs.integer(k.size); size && *size != kSPNormalTextSize)
        m.size = std::clamp(*size, kSPMinTextSize, kSPMaxTextSize);
    // A colour outside the palette is dropped here, and a known one is brought to its upper-case
    // form.
    if (const std::string* c = attrs.string(k.color)) m.color = spPaletteColor(*c);
    return m;
}

// Only sets keys and never removes any, unlike apply, so values already in the builder for unset
// fields stay there.
void spAddTagAttributes(text::AttrDictBuilder& d, const SPParaMeta& meta, const SPMark& mark,
                        std::optional<std::string_view> noteId) {
    const SPAttributeKeys& k = spKeys();
    d.set(k.id, meta.id);
    d.set(k.type, rawName(meta.type));
    if (meta.align) d.set(k.align, rawName(*meta.align));
    if (meta.pageBreak) d.set(k.pb, true);
    if (meta.dual && meta.type == SPElementType::character) d.set(k.dual, true);
    if (auto l = meta.validLink()) d.set(k.link, l->joined());
    if (mark.b) d.set(k.b, true);
    if (mark.i) d.set(k.i, true);
    if (mark.u) d.set(k.u, true);
    if (mark.hl) d.set(k.hl, *mark.hl);
    if (mark.x) d.set(k.x, true);
    // Size and colour are written for text paragraphs only; on other types the mark's values are
    // silently left out.
    if (meta.type == SPElementType::text) {
        if (mark.size && *mark.size != kSPNormalTextSize)
            d.set(k.size, std::clamp(*mark.size, kSPMinTextSize, kSPMaxTextSize));
        if (mark.color)
            if (auto c = spPaletteColor(*mark.color)) d.set(k.color, *c);
    }
    if (noteId) d.set(k.note, *noteId);
}

text::AttrDict spTagAttributes(const SPParaMeta& meta, const SPMark& mark, std::optional<std::string_view> noteId) {
    text::AttrDictBuilder d;
    spAddTagAttributes(d, meta, mark, noteId);
    return std::move(d).build();
}

} // namespace tarn

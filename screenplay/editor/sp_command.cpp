/*
 * Turns the JSON text of a command into an SPCommand or an error. It checks the shape and value
 * types but not the meaning: an unknown kind decodes normally and is left to the dispatcher. Plain
 * fields go through the object reader, while size, note and elements are read separately under
 * their own rules.
 */
#include "editor/sp_command.h"

#include "document/sp_json.h"

namespace tarn {

namespace {

json::JsonResult<SPNoteIn> decodeNote(const Json& v, const std::string& path) {
    if (!v.is_object())
        return unexpected(json::makeError(path, std::string("očekáván objekt, je ") + json::typeName(v)));
    SPNoteIn n;
    json::ObjectReader r(v, path);
    r.optional("id", n.id)
        .optional("color", n.color)
        .optional("text", n.text)
        .optional("by", n.by)
        .optional("at", n.at);
    return r.finish(std::move(n));
}

} // namespace

json::JsonResult<SPCommand> spDecodeCommand(std::string_view jsonText) {
    auto parsed = json::parseJson(spRepairJsonText(jsonText));
    if (!parsed) return unexpected(parsed.error());
    const Json& v = *parsed;
    if (!v.is_object()) return unexpected(json::makeError("", std::string("očekáván objekt, je ") + json::typeName(v)));
    SPCommand c;
    json::ObjectReader r(v, "");
    r.required("kind", c.kind).optional("type", c.type).optional("mark", c.mark).optional("color", c.color);
    r.optional("action", c.action).optional("on", c.on).optional("align", c.align).optional("afterId", c.afterId);
    r.optional("elementId", c.elementId).optional("offset", c.offset).optional("select", c.select);
    // Checked here because the code below returns c directly, without the reader's finish, and a
    // failure in the fields above would be lost.
    if (!r.ok()) return unexpected(r.error());
    // The size is any JSON number; whether it is finite is the command's concern.
    if (const Json* size = r.find("size"); size && !size->is_null()) {
        if (!size->is_number()) return unexpected(json::makeError("size", "očekáváno číslo"));
        c.size = size->get<double>();
    }
    if (const Json* note = r.find("note"); note && !note->is_null()) {
        auto n = decodeNote(*note, "note");
        if (!n) return unexpected(n.error());
        c.note = std::move(*n);
    }
    if (const Json* list = r.find("elements"); list && !list->is_null()) {
        if (!list->is_array()) return unexpected(json::makeError("elements", "očekáváno pole"));
        // Strict about the array, lenient inside it: an entry such as 7 is dropped and the others
        // are kept. An empty array still sets the field, unlike a missing key.
        c.elements = json::lenientList<SPElement>(*list, "elements");
    }
    return c;
}

} // namespace tarn

/*
 * Decodes the smart-typing source from JSON and supplies the state-only defaults for the
 * suggestion pill and the assistance services. Decoding repairs and parses the text, then reads
 * each key by itself, so a bad value costs that key and not the rest. The pill keeps its list,
 * highlight and visibility in step through show and hide, which subclasses can build on for
 * drawing.
 */
#include "editor/sp_assist.h"

#include "document/sp_json.h"

namespace tarn {

namespace {

// All or nothing: an array of strings, else empty.
std::vector<std::string> stringList(const Json* v) {
    std::vector<std::string> out;
    // A missing key, a wrong type and a rejected list look the same to the caller: empty.
    if (!v || !v->is_array()) return out;
    for (const Json& e : *v) {
        if (!e.is_string()) return {};
        out.push_back(e.get<std::string>());
    }
    return out;
}

// Leaves out untouched unless the key holds a string, so the caller's default survives. An empty
// string does replace it.
void text(const Json& obj, const char* key, std::string& out) {
    auto it = obj.find(key);
    if (it != obj.end() && it->is_string()) out = it->get<std::string>();
}

// The labels need exactly three plural forms. Two forms, four, or a list with a number in it
// (which stringList empties) keep the defaults.
void forms(const Json& obj, const char* key, std::vector<std::string>& out) {
    auto it = obj.find(key);
    if (it == obj.end()) return;
    std::vector<std::string> list = stringList(&*it);
    if (list.size() == 3) out = std::move(list);
}

SPSmartLabels decodeLabels(const Json* v) {
    SPSmartLabels l;
    if (!v || !v->is_object()) return l;
    text(*v, "character", l.character);
    text(*v, "location", l.location);
    text(*v, "plays", l.plays);
    text(*v, "inScript", l.inScript);
    text(*v, "notInCast", l.notInCast);
    text(*v, "notInLocations", l.notInLocations);
    text(*v, "openCast", l.openCast);
    text(*v, "openLocation", l.openLocation);
    text(*v, "close", l.close);
    forms(*v, "scenes", l.scenes);
    forms(*v, "lines", l.lines);
    return l;
}

} // namespace

// Only the name is required. An optional field of the wrong type, such as a string for colorIndex,
// still fails the entity, and the lenient list that reads it then leaves it out.
json::JsonResult<SPSmartEntity> SPSmartEntity::fromJson(const Json& v, const std::string& path) {
    if (!v.is_object())
        return unexpected(json::makeError(path, std::string("očekáván objekt, je ") + json::typeName(v)));
    SPSmartEntity e;
    json::ObjectReader r(v, path);
    r.optional("id", e.id).required("name", e.name).optional("sub", e.sub).optional("actor", e.actor);
    r.optional("role", e.role).optional("description", e.description).optional("address", e.address);
    r.optional("photo", e.photo).optional("colorIndex", e.colorIndex);
    return r.finish(std::move(e));
}

json::JsonResult<SPSmartSource> spDecodeSmartSource(std::string_view jsonText) {
    auto parsed = json::parseJson(spRepairJsonText(jsonText));
    if (!parsed) return unexpected(parsed.error());
    if (!parsed->is_object())
        return unexpected(json::makeError("", std::string("očekáván objekt, je ") + json::typeName(*parsed)));
    const Json& o = *parsed;
    // The pointer leads into parsed, so it is valid only while that lives; null means the key is
    // absent.
    auto find = [&](const char* key) -> const Json* {
        auto it = o.find(key);
        return it == o.end() ? nullptr : &*it;
    };
    SPSmartSource s;
    if (const Json* c = find("characters")) s.characters = json::lenientList<SPSmartEntity>(*c, "characters");
    if (const Json* l = find("locations")) s.locations = json::lenientList<SPSmartEntity>(*l, "locations");
    s.extensions = stringList(find("extensions"));
    s.sceneIntros = stringList(find("sceneIntros"));
    s.times = stringList(find("times"));
    s.transitions = stringList(find("transitions"));
    // Only a JSON boolean counts; 1 or "true" leaves the flag off.
    if (const Json* b = find("canOpenCast"); b && b->is_boolean()) s.canOpenCast = b->get<bool>();
    if (const Json* b = find("canOpenLocations"); b && b->is_boolean()) s.canOpenLocations = b->get<bool>();
    s.labels = decodeLabels(find("labels"));
    return s;
}

std::string_view rawName(SPEntityKind kind) { return kind == SPEntityKind::location ? "location" : "character"; }

void SPSuggestPillHost::show(const std::vector<SPSuggestion>& list, const SPInsets& insets) {
    if (list.empty()) {
        hide();
        return;
    }
    // Compared before items is replaced. Ids must match in order: with row 2 highlighted, a, b, c
    // again keeps it, while a, c, b goes back to row 0.
    const bool sameIds = list.size() == items.size() &&
                         std::equal(list.begin(), list.end(), items.begin(),
                                    [](const SPSuggestion& a, const SPSuggestion& b) { return a.id == b.id; });
    items = list;
    if (!sameIds) selected = 0;
    selected = std::min<std::int64_t>(selected, static_cast<std::int64_t>(items.size()) - 1);
    lastInsets_ = insets;
    // An override of refresh sees the new items, highlight and insets, but visible still has its
    // earlier value.
    refresh();
    visible = true;
}

// Emptying items also means the next non-empty show differs from the old list and starts at row 0.
void SPSuggestPillHost::hide() {
    items.clear();
    visible = false;
}

// Fills in all three functions, so the editor can call them without checking for an empty
// std::function.
SPAssistServices SPAssistServices::empty() {
    SPAssistServices s;
    s.makePill = [] { return std::make_unique<SPSuggestPillHost>(); };
    s.makeCards = [](SPLayoutHost&, SPEntityCardHooks hooks) {
        return std::make_unique<SPEntityCardController>(std::move(hooks));
    };
    s.suggestions = [](SPElementType, const std::u16string&, std::int64_t, const SPSmartSource&, int) {
        return std::vector<SPSuggestion>{};
    };
    return s;
}

} // namespace tarn

/*
 * Turns the widget snapshot from JSON into a TarnSnapshot and back. One table per record pairs
 * JSON keys with struct members, and the generic Codec walks the same table in both directions, so
 * reading and writing can't disagree about a key. Incoming text is parsed, decoded through the
 * codecs and only then bounded: numbers are clamped and shown texts cut once the whole document
 * has proved readable. Encoding runs the codecs alone and writes the values as they stand.
 */
#include "widgethost/widget_snapshot.h"

#include <algorithm>

#include "core/json_fields.h"

namespace tarn::widgets {
namespace {

// Each record reads its members in table order and writes them back so.
template <class T>
struct SnapshotFields;

// Gives a record its visit function, which calls v once per listed member with the JSON key and a
// reference to the member. Commas inside the parentheses of the v calls don't matter to the
// preprocessor, but a type name with a bare comma, such as a template with two arguments, would be
// split there. A member without a v call is neither read nor written.
#define TARN_SNAPSHOT_FIELDS(T, ...)                                                                                   \
    template <>                                                                                                        \
    struct SnapshotFields<T> {                                                                                         \
        template <class V>                                                                                             \
        static void visit(T& r, V&& v) {                                                                               \
            __VA_ARGS__;                                                                                               \
        }                                                                                                              \
    };

// The quoted keys are the document's own names, so changing one changes the format for reading and
// writing alike. Whether a key may be missing is not said here but follows from the member's type:
// in WTask, due is a std::optional and may be absent, title is a plain string and may not.
TARN_SNAPSHOT_FIELDS(WCan, v("task", r.task); v("shift", r.shift); v("meeting", r.meeting))
TARN_SNAPSHOT_FIELDS(WRef, v("name", r.name); v("client", r.client); v("img", r.img); v("from", r.from); v("to", r.to))
TARN_SNAPSHOT_FIELDS(WNotice, v("key", r.key); v("tint", r.tint); v("title", r.title); v("detail", r.detail);
                     v("sub", r.sub); v("route", r.route); v("from", r.from); v("until", r.until))
TARN_SNAPSHOT_FIELDS(WShift, v("id", r.id); v("title", r.title); v("role", r.role); v("start", r.start);
                     v("end", r.end); v("ref", r.ref); v("sub", r.sub); v("place", r.place); v("proposal", r.proposal);
                     v("rev", r.rev))
TARN_SNAPSHOT_FIELDS(WMeeting, v("id", r.id); v("title", r.title); v("start", r.start); v("end", r.end);
                     v("allDay", r.allDay); v("place", r.place); v("online", r.online); v("ref", r.ref);
                     v("sub", r.sub); v("img", r.img); v("invited", r.invited); v("live", r.live))
TARN_SNAPSHOT_FIELDS(WTask, v("id", r.id); v("title", r.title); v("due", r.due); v("column", r.column); v("ref", r.ref);
                     v("sub", r.sub); v("tap", r.tap))
TARN_SNAPSHOT_FIELDS(WEvent, v("id", r.id); v("title", r.title); v("start", r.start); v("end", r.end);
                     v("allDay", r.allDay); v("cal", r.cal); v("hex", r.hex); v("sub", r.sub); v("route", r.route))
TARN_SNAPSHOT_FIELDS(WProject, v("id", r.id); v("ref", r.ref); v("phase", r.phase); v("shootFrom", r.shootFrom);
                     v("shootTo", r.shootTo); v("days", r.days))
TARN_SNAPSHOT_FIELDS(WChat, v("id", r.id); v("name", r.name); v("sub", r.sub); v("at", r.at); v("unread", r.unread);
                     v("kind", r.kind); v("img", r.img); v("initials", r.initials); v("ref", r.ref))
TARN_SNAPSHOT_FIELDS(WChats, v("total", r.total); v("items", r.items); v("unread", r.unread);
                     v("unreadChats", r.unreadChats))
TARN_SNAPSHOT_FIELDS(WMoney, v("currency", r.currency); v("amount", r.amount))
TARN_SNAPSHOT_FIELDS(WFinanceItem, v("id", r.id); v("title", r.title); v("sub", r.sub); v("ref", r.ref);
                     v("status", r.status); v("money", r.money); v("submitBy", r.submitBy); v("day", r.day);
                     v("route", r.route))
TARN_SNAPSHOT_FIELDS(WFinance, v("total", r.total); v("items", r.items); v("todo", r.todo); v("waiting", r.waiting);
                     v("months", r.months))
TARN_SNAPSHOT_FIELDS(WShootDay, v("id", r.id); v("ref", r.ref); v("date", r.date); v("title", r.title);
                     v("call", r.call); v("place", r.place); v("index", r.index); v("count", r.count))
TARN_SNAPSHOT_FIELDS(WShootItem, v("time", r.time); v("title", r.title))
TARN_SNAPSHOT_FIELDS(WShoot, v("total", r.total); v("items", r.items); v("program", r.program);
                     v("programTotal", r.programTotal))
TARN_SNAPSHOT_FIELDS(WOrgItem, v("id", r.id); v("cal", r.cal); v("title", r.title); v("sub", r.sub);
                     v("start", r.start); v("end", r.end); v("route", r.route))
TARN_SNAPSHOT_FIELDS(WOrg, v("id", r.id); v("name", r.name); v("initials", r.initials); v("img", r.img);
                     v("items", r.items); v("announcement", r.announcement); v("overdueInvoices", r.overdueInvoices);
                     v("joinRequests", r.joinRequests))
TARN_SNAPSHOT_FIELDS(WList<WShift>, v("total", r.total); v("items", r.items))
TARN_SNAPSHOT_FIELDS(WList<WMeeting>, v("total", r.total); v("items", r.items))
TARN_SNAPSHOT_FIELDS(WList<WTask>, v("total", r.total); v("items", r.items))
TARN_SNAPSHOT_FIELDS(WList<WEvent>, v("total", r.total); v("items", r.items))
TARN_SNAPSHOT_FIELDS(WList<WProject>, v("total", r.total); v("items", r.items))
TARN_SNAPSHOT_FIELDS(TarnSnapshot, v("schema", r.schema); v("generatedAt", r.generatedAt); v("lang", r.lang);
                     v("locked", r.locked); v("signedIn", r.signedIn); v("owner", r.owner); v("can", r.can);
                     v("refs", r.refs); v("notices", r.notices); v("shifts", r.shifts); v("meetings", r.meetings);
                     v("tasks", r.tasks); v("events", r.events); v("projects", r.projects); v("chats", r.chats);
                     v("finance", r.finance); v("shoot", r.shoot); v("org", r.org))

#undef TARN_SNAPSHOT_FIELDS

template <class T>
concept SnapshotRecord = requires(T& r) {
    // For a type without a table SnapshotFields is declared but not defined, which makes this
    // expression invalid and the concept false instead of stopping the build. The empty lambda
    // never runs; it only has to accept every key and member type.
    SnapshotFields<T>::visit(r, [](const char*, auto&) {});
};

} // namespace
} // namespace tarn::widgets

namespace tarn::json {

// Applies to the types that have a table above, so a new record needs just its table to be both
// decoded and encoded.
template <class T>
    requires widgets::SnapshotRecord<T>
struct Codec<T> {
    static JsonResult<T> decode(const Json& v, const std::string& path) {
        ObjectReader reader(v, path);
        T out{};
        // An optional member is recognised by having both a value_type and has_value(). The first
        // alone would not do: std::string and std::vector have a value_type too and would no
        // longer be required. Because F is a template parameter, the test is simply false for a
        // double or a bool.
        widgets::SnapshotFields<T>::visit(out, [&]<class F>(const char* key, F& field) {
            if constexpr (requires {
                              typename F::value_type;
                              field.has_value();
                          })
                reader.optional(key, field);
            else
                reader.required(key, field);
        });
        // The visitor returns nothing, so a bad member doesn't end the walk; whether the record
        // was readable comes out only here.
        return reader.finish(std::move(out));
    }
    static JsonResult<Json> encode(const T& v, const std::string& path) {
        ObjectWriter writer(path);
        // visit takes a non-const reference because decoding fills the members through it. The
        // cast lets encoding share it, so this visitor must only read: the caller's snapshot may
        // really be const.
        widgets::SnapshotFields<T>::visit(const_cast<T&>(v), [&]<class F>(const char* key, F& field) {
            if constexpr (requires {
                              typename F::value_type;
                              field.has_value();
                          })
                writer.putOptional(key, field);
            else
                writer.put(key, field);
        });
        return writer.finish();
    }
};

// The refs map: every value a WRef, read strictly like the rest.
template <>
struct Codec<std::map<std::string, widgets::WRef>> {
    // Gives up at the first entry that fails, so one bad reference yields no map at all. An empty
    // object yields an empty map.
    static JsonResult<std::map<std::string, widgets::WRef>> decode(const Json& v, const std::string& path) {
        if (!v.is_object()) return unexpected(makeError(path, std::string("očekáván objekt, je ") + typeName(v)));
        std::map<std::string, widgets::WRef> out;
        std::size_t index = 0;
        // Paths name entries by position: the keys are the document's text.
        for (auto it = v.begin(); it != v.end(); ++it, ++index) {
            auto r = Codec<widgets::WRef>::decode(it.value(), indexPath(path, index));
            if (!r) return unexpected(std::move(r).error());
            out.emplace(it.key(), std::move(*r));
        }
        return out;
    }
    static JsonResult<Json> encode(const std::map<std::string, widgets::WRef>& v, const std::string& path) {
        Json out = Json::object();
        // Entries are added in the map's sorted key order, which need not be the order of the text
        // they were read from.
        for (const auto& [k, ref] : v) {
            auto r = Codec<widgets::WRef>::encode(ref, keyPath(path, k));
            if (!r) return r;
            out[k] = std::move(*r);
        }
        return out;
    }
};

} // namespace tarn::json

namespace tarn::widgets {

// The pointer leads into this snapshot's own map: it stays good while the snapshot lives and the
// entry isn't removed, and a copy of the snapshot has entries of its own. Decoding doesn't check
// that references resolve, so callers must expect null.
const WRef* TarnSnapshot::ref(const std::optional<std::string>& key) const {
    if (!key) return nullptr;
    auto it = refs.find(*key);
    return it == refs.end() ? nullptr : &it->second;
}

namespace {

// Two moments at opposite bounds lie 1.728e16 ms apart, which still fits a 64-bit integer, while a
// value such as 1e308 would not. The overload for optionals leaves an absent moment absent, so the
// pass below can treat both kinds of member alike.
void snapshotBoundMoment(double& ms) { ms = std::clamp(ms, -kMaxMomentMs, kMaxMomentMs); }
void snapshotBoundMoment(std::optional<double>& ms) {
    if (ms) snapshotBoundMoment(*ms);
}
// With counts held to 1e12, over nine million of them can be added before a 64-bit sum overflows.
// A negative count becomes 0. The template argument is spelled out because 0 is an int and
// deduction would see two different types.
void snapshotBoundCount(std::int64_t& n) { n = std::clamp<std::int64_t>(n, 0, kMaxCount); }
void snapshotBoundCount(std::optional<std::int64_t>& n) {
    if (n) snapshotBoundCount(*n);
}

// Cuts at the start of a UTF-8 character, then adds the ellipsis, whose three bytes come on top of
// the limit: 16385 letters x become 16384 and "…", 16387 bytes in all. Cutting that result again
// gives the same text, so a snapshot can be encoded and decoded repeatedly without losing more.
void snapshotBoundText(std::string& text) {
    if (text.size() <= kMaxShownTextBytes) return;
    // Reading text[cut] is within bounds because the text is longer than the limit here. Bytes of
    // the form 10xxxxxx continue a character, so the cut steps back to the byte that begins it and
    // drops that character whole.
    std::size_t cut = kMaxShownTextBytes;
    while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut; // not inside a character
    text.resize(cut);
    text += "\u2026";
}

// The members are listed by hand, not taken from the tables, so a new shown text has to be added
// here to be bounded.
void snapshotBoundTexts(TarnSnapshot& s) {
    const auto cut = [](auto&... texts) { (snapshotBoundText(texts), ...); };
    // The map's keys stay whole, as do the ref members that name them; shortening either side
    // would make ref() miss the entry.
    for (auto& [key, r] : s.refs) cut(r.name, r.client);
    for (auto& n : s.notices) cut(n.title, n.detail, n.sub);
    for (auto& i : s.shifts.items) cut(i.title, i.role, i.sub, i.place);
    for (auto& i : s.meetings.items) cut(i.title, i.place, i.sub);
    for (auto& i : s.tasks.items) cut(i.title, i.sub);
    for (auto& i : s.events.items) cut(i.title, i.sub);
    for (auto& i : s.projects.items) cut(i.phase);
    for (auto& i : s.chats.items) cut(i.name, i.sub, i.initials);
    for (auto& i : s.finance.items) cut(i.title, i.sub);
    for (auto& i : s.shoot.items) cut(i.title, i.call, i.place);
    for (auto& i : s.shoot.program) cut(i.time, i.title);
    if (s.org) {
        cut(s.org->name, s.org->initials);
        if (s.org->announcement) cut(*s.org->announcement);
        for (auto& i : s.org->items) cut(i.title, i.sub);
    }
}

// Clamps in place and cannot fail. As with the texts, a new moment or count has to be added by
// hand. The schema is not among them and keeps the number that was read.
void snapshotBoundNumbers(TarnSnapshot& s) {
    snapshotBoundMoment(s.generatedAt);
    for (auto& n : s.notices) snapshotBoundMoment(n.from), snapshotBoundMoment(n.until);
    for (auto& i : s.shifts.items) snapshotBoundMoment(i.start), snapshotBoundMoment(i.end);
    for (auto& i : s.meetings.items) snapshotBoundMoment(i.start), snapshotBoundMoment(i.end);
    for (auto& i : s.tasks.items) snapshotBoundMoment(i.due);
    for (auto& i : s.events.items) snapshotBoundMoment(i.start), snapshotBoundMoment(i.end);
    for (auto& c : s.chats.items) snapshotBoundMoment(c.at), snapshotBoundCount(c.unread);
    for (std::int64_t* n : {&s.shifts.total, &s.meetings.total, &s.tasks.total, &s.events.total, &s.projects.total,
                            &s.chats.total, &s.chats.unread, &s.chats.unreadChats, &s.finance.total, &s.finance.todo,
                            &s.shoot.total, &s.shoot.programTotal})
        snapshotBoundCount(*n);
    for (auto& d : s.shoot.items) snapshotBoundCount(d.index), snapshotBoundCount(d.count);
    if (s.org) {
        for (auto& i : s.org->items) snapshotBoundMoment(i.start), snapshotBoundMoment(i.end);
        // Both are optional: a missing number stays missing and does not turn into 0.
        snapshotBoundCount(s.org->overdueInvoices);
        snapshotBoundCount(s.org->joinRequests);
    }
}

} // namespace

// Both ways of decoding end here, so no snapshot leaves them unbounded. The empty path stands for
// the document's root.
json::JsonResult<TarnSnapshot> decodeSnapshotValue(const Json& value) {
    auto decoded = json::Codec<TarnSnapshot>::decode(value, "");
    if (decoded) snapshotBoundNumbers(*decoded), snapshotBoundTexts(*decoded);
    return decoded;
}

json::JsonResult<TarnSnapshot> decodeSnapshot(std::string_view text) {
    auto parsed = json::parseJson(text);
    if (!parsed) return unexpected(std::move(parsed).error());
    return decodeSnapshotValue(*parsed);
}

// A failed encoding gives an empty string and drops the error. A successful one is a JSON object
// and so never empty, which lets callers tell the two apart.
std::string encodeSnapshot(const TarnSnapshot& snapshot) {
    auto r = json::Codec<TarnSnapshot>::encode(snapshot, "");
    return r ? json::dumpJson(*r) : std::string();
}

} // namespace tarn::widgets

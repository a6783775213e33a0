/*
 * Turns a loaded snapshot and the stored action states into the dated entries a widget is drawn
 * from, and makes up two synthetic snapshots for use without real data. loadTimeline reads both
 * inputs and hands them to buildTimeline, which collects the moments at which the picture changes,
 * sorts and trims them, and gives each one the snapshot with the actions finished by then already
 * applied. The states travel along in each entry, and actionState decides by the entry's date
 * whether one still shows. placeholderEntry and snapshotEntry bypass that path and carry no
 * actions. Entry dates and state times are in seconds, snapshot times in milliseconds.
 */
#include "widgethost/widget_timeline.h"

#include <algorithm>
#include <set>
#include <string>

#include "widgethost/widget_text.h"

namespace tarn::widgets {

namespace {

// Milliseconds since 1970 of a moment in seconds.
double ms(double seconds) { return seconds * 1000.0; }

} // namespace

// An entry carries states that may already be over at its date, so callers ask here instead of
// reading `actions`. The end is exclusive: with until = now + 20 the entry at now returns the
// state and the entry at now + 20 returns nothing.
std::optional<WidgetActionState> TarnEntry::actionState(std::string_view kind, std::string_view item) const {
    auto it = actions.find(actionKey(kind, item));
    if (it == actions.end() || !(it->second.until > date)) return std::nullopt;
    return it->second;
}

// Times come in three forms: T is two hours after `now`, day() counts seconds from the start of
// the local day, and key() names a whole day relative to `now`. Section totals may exceed the rows
// listed, as with 5 shifts against 4 rows.
TarnSnapshot sampleSnapshot(double now) {
    const double today = localday::startOfDay(now);
    const double T = ms(now) + 7'200'000;
    // Offsets may be negative or run past 86400. With days of 24 hours, day(-21600) is 18:00
    // yesterday and day(203400) is 2 * 86400 + 30600, so 8:30 two days after today.
    auto day = [&](double seconds) { return ms(today + seconds); };
    const WText cs("cs");
    auto key = [&](int n) { return cs.dayKey(now + n * 86400.0); };

    TarnSnapshot s;
    s.schema = 2;
    s.generatedAt = T;
    s.lang = "cs";
    s.locked = false;
    s.signedIn = true;
    s.refs = {
        {"a", {"Severní světlo", "Korvane", {}, "#F2A65A", "#7A2E12"}},
        {"b", {"Káva 2026", "Zizez a.d.a.", {}, "#5FB49C", "#0C2B2E"}},
        {"c", {"Ticho v lese", "Dozad ozuviver", {}, "#9A8CFF", "#1B1440"}},
        {"d", {"Město v pohybu", "Plzeň", {}, "#6FB7FF", "#0B2340"}},
    };
    // Joins the name and client of a ref, so line("a") gives "Severní světlo – Korvane". It looks
    // the key up in `s` when called, so refs must be filled before the sections below; an unknown
    // key gives an empty string.
    auto line = [&](const char* ref) {
        const WRef* r = s.ref(std::string(ref));
        return r ? r->name + " – " + r->client : std::string();
    };
    s.notices = {
        {"late", "red", "2 úkoly po termínu", "Poslat shot list", line("a"), "/ukoly", {}, {}},
        {"waiting", "purple", "3 věci čekají na tvoje potvrzení", "Káva 2026", "Zizez a.d.a.", "/", {}, {}},
        {"chats", "blue", "11 nepřečtených zpráv", "Obecné", line("a"), "/chaty", {}, {}},
    };
    // The first shift, the first meeting, two events and both organisation rows start at T, so
    // there is something two hours ahead whatever the hour of `now`.
    s.shifts = {
        5,
        {
            {"1", "Severní světlo", "Kamera", T, T + 14'400'000, "a", "Korvane", "Praha", false, {}},
            {"2", "Káva 2026", "Kamera", day(203400), day(241200), "b", "Zizez a.d.a.", "Brno", true, {}},
            {"3", "Ticho v lese", "Kamera", day(280800), day(324000), "c", "Dozad ozuviver", "Šumava", false, {}},
            {"4", "Město v pohybu", "Kamera", day(723600), day(756000), "d", "Plzeň", "Plzeň", false, {}},
        }};
    s.meetings = {
        6,
        {
            {"1", "Produkční porada", T, T + 3'600'000, false, "Online", true, "b", line("b"), {}, false, false},
            {"2",
             "Obhlídka lokace",
             day(133200),
             day(140400),
             false,
             "Karlín",
             false,
             "a",
             line("a"),
             {},
             false,
             false},
            {"3",
             "Zkouška kostýmů",
             day(144000),
             day(149400),
             false,
             "Ateliér",
             false,
             "d",
             line("d"),
             {},
             false,
             false},
            {"4", "Casting", day(208800), day(216000), false, "Praha", false, "c", line("c"), {}, true, false},
        }};
    s.tasks = {11,
               {
                   {"1", "Poslat shot list", day(-21600), "progress", "a", line("a"), {}},
                   {"2", "Schválit rozpočet", T, "review", "b", line("b"), {}},
                   {"3", "Rezervovat techniku", day(122400), "todo", "a", line("a"), {}},
                   {"4", "Obvolat lokace", day(208800), "progress", "c", line("c"), {}},
                   {"5", "Přepsat scénu 12", day(302400), "todo", "c", line("c"), {}},
                   {"6", "Objednat catering", day(388800), "todo", "b", line("b"), {}},
                   {"7", "Vybrat kostýmy", day(475200), "todo", "d", line("d"), {}},
               }};
    s.events = {
        7,
        {
            {"shift-1", "Natáčení", T, T + 14'400'000, false, "smeny", {}, line("a"), "/kalendar"},
            {"meeting-1", "Produkční porada", T, T + 3'600'000, false, "meetingy", {}, line("b"), "/kalendar"},
            {"task-2", "Schválit rozpočet", day(118800), day(120600), false, "ukoly", {}, line("b"), "/kalendar"},
            {"meeting-2", "Obhlídka lokace", day(133200), day(140400), false, "meetingy", {}, line("a"), "/kalendar"},
            {"shift-2", "Natáčení", day(203400), day(241200), false, "smeny", {}, line("b"), "/kalendar"},
            {"task-4", "Obvolat lokace", day(216000), day(217800), false, "ukoly", {}, line("c"), "/kalendar"},
        }};
    s.projects = {6,
                  {
                      {"a", "a", "Natáčení", key(-2), key(5), {key(-2), key(-1), key(0), key(1), key(2)}},
                      {"b", "b", "V přípravě", key(2), key(3), {}},
                      {"c", "c", "Postprodukce", {}, {}, {}},
                      {"d", "d", "V přípravě", {}, {}, {}},
                  }};
    // The closing 11 and 4 agree with the rows: 3 + 1 + 5 + 2 + 0 unread messages, in four chats
    // with a count above zero. A changed row needs them changed too.
    s.chats = {6,
               {
                   {"1", "Obecné", line("a"), day(32580), 3, "project", {}, "SS", "a"},
                   {"2", "Klára Nováková", "Kameramanka", day(31500), 1, "person", {}, "KN", {}},
                   {"3", "Obecné", line("b"), day(30960), 5, "project", {}, "KV", "b"},
                   {"4", "Korvane", "Organizace", day(29520), 2, "org", {}, "KO", {}},
                   {"5", "Tomáš Dvořák", "Produkční", day(-21600), 0, "person", {}, "TD", {}},
               },
               11,
               4};
    s.finance = {
        5,
        {
            {"1", "Káva 2026", "Zizez a.d.a.", "b", "open", WMoney{"CZK", 9500}, key(3), {}, "/finance"},
            {"2", "Severní světlo", "Korvane", "a", "approved", WMoney{"CZK", 18400}, {}, key(10), "/finance"},
            {"3", "Ticho v lese", "Dozad ozuviver", "c", "paid", WMoney{"CZK", 12000}, {}, key(-4), "/finance"},
        },
        0,
        std::vector<WMoney>{{"CZK", 18400}},
        std::vector<double>{12000, 24000, 15000, 30000, 20000, 36000}};
    s.shoot = {3,
               {
                   {"1", "a", key(0), "", "6:30", "Praha", 3, 5},
                   {"2", "a", key(1), "", "7:00", "Praha", 4, 5},
               },
               {
                   {"7:00", "Scéna 12 · Kuchyň"},
                   {"10:30", "Scéna 14 · Chodba"},
                   {"13:00", "Oběd"},
                   {"14:00", "Scéna 15 · Dvůr"},
                   {"16:30", "Scéna 18 · Auto"},
                   {"18:00", "Balení"},
               },
               6};
    s.org = WOrg{"o",
                 "Korvane",
                 "KO",
                 {},
                 {
                     {"1", "smeny", "Natáčení", line("a"), T, T + 14'400'000, "/"},
                     {"2", "meetingy", "Produkční porada", line("b"), T, T + 3'600'000, "/"},
                 },
                 "Ve čtvrtek inventura techniky",
                 1,
                 2};
    return s;
}

// Remainders of the row number drive the variation, so each kind of row turns up at a known index.
// Totals are set by hand, well above the number of rows pushed.
TarnSnapshot busyDaySnapshot(double now) {
    const double today = localday::startOfDay(now);
    auto at = [&](double seconds) { return ms(today + seconds); };
    const WText cs("cs");
    auto key = [&](int n) { return cs.dayKey(now + n * 86400.0); };
    auto n = [](int i) { return std::to_string(i); };
    static const char* const kNames[] = {"Žluťoučký kůň úpěl ďábelské ódy",
                                         "Příliš dlouhý název projektu, který se nikam nevejde",
                                         "Čtvrteční přípravy",
                                         "Ďáblova zátoka",
                                         "Śródmieście",
                                         "Ödön a Štěpánka"};
    auto name = [&](int i) { return std::string(kNames[i % 6]) + " " + n(i); };

    TarnSnapshot s;
    s.schema = 2;
    s.generatedAt = ms(now);
    s.lang = "cs";
    s.signedIn = true;
    s.owner = "busy";
    s.can = WCan{true, true, true};
    static const char* const kColors[][2] = {
        {"#F2A65A", "#7A2E12"}, {"#5FB49C", "#0C2B2E"}, {"#9A8CFF", "#1B1440"}, {"#6FB7FF", "#0B2340"}};
    // Keys run from "0" to "13". The rows below pick theirs with i % 14, so each of those finds a
    // ref; a smaller count here would leave some without one.
    for (int i = 0; i < 14; ++i)
        s.refs[n(i)] = {
            name(i), "Klient s velmi dlouhým jménem, s. r. o. " + n(i), {}, kColors[i % 4][0], kColors[i % 4][1]};
    for (int i = 0; i < 15; ++i) {
        // Both ends are set together or not at all. Every third notice is bounded, from ten
        // minutes ago to 30 minutes ahead plus 10 per row number: row 3 ends an hour after `now`.
        std::optional<double> from, until;
        if (i % 3 == 0) from = ms(now - 600), until = ms(now + 1800 + i * 600);
        s.notices.push_back({n(i), i % 2 ? "pink" : "nonsense", "Oznámení s dlouhým titulkem číslo " + n(i),
                             "Podrobnosti, které přetečou řádek " + n(i), name(i), "/oznameni/" + n(i), from, until});
    }
    s.shifts.total = 240;
    // A shift begins every six hours and lasts five, the first from 23:00 the day before to 4:00.
    // Some roles and places are left empty, and rows 1, 4, 7 and so on are proposals.
    for (int i = 0; i < 30; ++i)
        s.shifts.items.push_back({n(i), name(i), i % 4 ? "Kamera" : "", at(i * 21600.0 - 3600), at(i * 21600.0 + 14400),
                                  n(i % 14), "Směna " + name(i), i % 5 ? "Žižkov, Praha" : "", i % 3 == 1,
                                  std::optional<std::string>("rev-" + n(i))});
    s.meetings.total = 180;
    for (int i = 0; i < 30; ++i)
        s.meetings.items.push_back({n(i),
                                    "Porada: " + name(i),
                                    ms(now + 1200 + i * 5400.0),
                                    ms(now + 4800 + i * 5400.0),
                                    i % 7 == 6,
                                    i % 3 ? "Karlín" : "",
                                    i % 2 == 0,
                                    i % 4 ? std::optional<std::string>(n(i % 14)) : std::nullopt,
                                    name(i + 1),
                                    {},
                                    i % 5 == 2,
                                    i == 0});
    s.tasks.total = 320;
    static const char* const kColumns[] = {"todo", "progress", "review"};
    // Every sixth row, starting with row 0, has no due time. Row 1 is due at -7200 + 9000 seconds,
    // half an hour ahead, so no task here is overdue at `now`.
    for (int i = 0; i < 40; ++i)
        s.tasks.items.push_back({n(i), "Úkol: " + name(i),
                                 i % 6 ? std::optional<double>(ms(now - 7200 + i * 9000.0)) : std::nullopt,
                                 kColumns[i % 3], n(i % 14), "Podúkol " + name(i), i % 2 == 0});
    s.events.total = 400;
    static const char* const kCals[] = {"smeny", "meetingy", "ukoly", "propojeny"};
    for (int i = 0; i < 60; ++i)
        s.events.items.push_back({n(i), "Událost: " + name(i), at(i * 10800.0), at(i * 10800.0 + 5400), i % 9 == 0,
                                  kCals[i % 4], i % 8 == 3 ? std::optional<std::string>("#FF2D55") : std::nullopt,
                                  name(i + 2), "/kalendar/" + n(i)});
    s.projects.total = 57;
    for (int i = 0; i < 14; ++i)
        s.projects.items.push_back(
            {n(i), n(i), "Fáze " + n(i), key(i - 3), key(i + 3), {key(i - 1), key(i), key(i + 2)}});
    s.chats = {300, {}, 4321, 125};
    // Every fourth chat has at least 150 unread: row 4 has 154, while row 7 has 3. The last row
    // has the time 0 instead of a real moment; the others step back 20 seconds each.
    for (int i = 0; i < 40; ++i)
        s.chats.items.push_back({n(i),
                                 "Chat: " + name(i),
                                 i % 3 ? "Poslední zpráva se neukazuje " + n(i) : "",
                                 i == 39 ? 0.0 : ms(now - i * 20000.0),
                                 i % 4 == 0 ? 150 + i : i % 4,
                                 i % 5 == 0   ? "project"
                                 : i % 5 == 1 ? "bot"
                                 : i % 5 == 2 ? "org"
                                              : "person",
                                 {},
                                 "ŽŠ",
                                 n(i % 14)});
    s.finance.total = 210;
    s.finance.todo = 0;
    static const char* const kStatus[] = {"open", "returned", "submitted", "approved", "paid", "credited"};
    for (int i = 0; i < 30; ++i)
        s.finance.items.push_back({n(i), "Faktura " + name(i), "Odběratel " + name(i + 3), n(i % 14), kStatus[i % 6],
                                   WMoney{i % 2 ? "CZK" : "EUR", 123456.5 + i}, key(i - 10), key(i),
                                   "/finance/" + n(i)});
    s.finance.waiting = std::vector<WMoney>{{"CZK", 12345678.9}, {"EUR", 10}};
    s.finance.months = std::vector<double>{0, 120000, 80000, 240000, 30000, 260000, 190000, 90000, 10, 300000, 0, 5};
    s.shoot.total = 45;
    for (int i = 0; i < 12; ++i)
        s.shoot.items.push_back(
            {n(i), n(i % 14), key(i), "", i % 2 ? "" : "6:" + n(10 + i), "Lokace " + name(i), i + 1, 45});
    for (int i = 0; i < 24; ++i) s.shoot.program.push_back({n(6 + i / 2) + ":" + (i % 2 ? "30" : "00"), name(i)});
    s.shoot.programTotal = 31;
    // The optional has to hold a value before the loop below reaches through it to add rows. Those
    // last 90 minutes and start 30 apart, beginning an hour ago, so the first three overlap at
    // `now`.
    s.org = WOrg{"org 1",
                 "Organizace se jménem delším než řádek",
                 "ŽŠ",
                 {},
                 {},
                 "Ve čtvrtek inventura techniky "
                 "a úklid skladu, přijďte všichni",
                 3,
                 7};
    for (int i = 0; i < 18; ++i)
        s.org->items.push_back({n(i), kCals[i % 4], "Program: " + name(i), name(i + 1), ms(now - 3600 + i * 1800.0),
                                ms(now + 1800 + i * 1800.0), "/org/" + n(i)});
    return s;
}

TarnEntry placeholderEntry(double now) { return {now, sampleSnapshot(now), true, {}}; }

TarnEntry snapshotEntry(const std::optional<TarnSnapshot>& loaded, bool isPreview, double now) {
    // Outside a preview even a locked or signed-out snapshot is passed on as it is, and an absent
    // one leaves the entry without a snapshot; the drawing side has to handle both.
    if (isPreview && !(loaded && !loaded->locked && loaded->signedIn)) return {now, sampleSnapshot(now), true, {}};
    return {now, loaded, false, {}};
}

Timeline buildTimeline(const SharedSnapshot& loaded, const ActionStates& states, double now) {
    ActionStates live;
    std::vector<double> moments;
    for (const auto& [key, state] : states)
        if (WidgetActionStore::isLive(state, now)) {
            // A state can still be live after its `until` has passed. It then joins `live`, so
            // that it still counts for settling, but adds no moment, since that would lie before
            // the first entry.
            live.emplace(key, state);
            if (state.until > now) moments.push_back(state.until);
        }
    if (loaded) {
        auto changes = changeDates(*loaded, now, kTimelineWindow);
        moments.insert(moments.end(), changes.begin(), changes.end());
    }
    // Sorting first makes the cut drop the latest moments, and one place is left for `now`, which
    // goes in front. Sixty moments become 40, and `now` makes 41. Equal moments are kept and give
    // entries with the same date.
    std::sort(moments.begin(), moments.end());
    if (moments.size() > kMaxTimelineEntries - 1) moments.resize(kMaxTimelineEntries - 1);
    moments.insert(moments.begin(), now);

    Timeline t;
    t.reloadAt = now + kTimelineReload;
    t.entries.reserve(moments.size());
    // An entry whose finished actions are those of the one before shows the same snapshot.
    std::set<std::string> keys;
    // While no action has finished, the key set stays empty like `keys`, and the entries share
    // `loaded` itself.
    SharedSnapshot shown = loaded;
    for (double date : moments) {
        if (loaded) {
            // Settling starts from `loaded`, never from the previous `shown`, so no action is
            // applied twice, and a new copy is made only when the set of finished actions differs.
            // `keys` must change along with `shown`, or later entries would be compared with the
            // wrong set.
            auto applied = settledKeys(*loaded, live, date);
            if (applied != keys) shown = settled(*loaded, live, date), keys = std::move(applied);
        }
        // Each entry gets the full live set, including states already over at its date;
        // actionState filters them.
        t.entries.push_back({date, shown, false, live});
    }
    return t;
}

Timeline loadTimeline(double now, const SharedSnapshot& lastGood) {
    SnapshotLoad load = loadSnapshot();
    SharedSnapshot shown = std::move(load.snapshot);
    // These three failures fall back to `lastGood`, which is then settled with freshly read states
    // like any other snapshot. Any other status keeps what the load returned, including nothing.
    if (load.status == SnapshotStatus::Undecodable || load.status == SnapshotStatus::Refused ||
        load.status == SnapshotStatus::Unreadable)
        shown = lastGood;
    return buildTimeline(shown, WidgetActionStore::loadStates(), now);
}

} // namespace tarn::widgets

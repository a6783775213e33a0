#include "widgethost/widget_timeline.h"

#include <algorithm>

#include "widgethost/widget_text.h"

namespace tarn::widgets {

namespace {

// Milliseconds since 1970 of a moment in seconds.
double ms(double seconds) { return seconds * 1000.0; }

} // namespace

std::optional<WidgetActionState> TarnEntry::actionState(std::string_view kind, std::string_view item) const {
    auto it = actions.find(actionKey(kind, item));
    if (it == actions.end() || !(it->second.until > date)) return std::nullopt;
    return it->second;
}

TarnSnapshot sampleSnapshot(double now) {
    const double today = localday::startOfDay(now);
    const double T = ms(now) + 7'200'000;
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
    auto line = [&](const char* ref) {
        const WRef* r = s.ref(std::string(ref));
        return r ? r->name + " – " + r->client : std::string();
    };
    s.notices = {
        {"late", "red", "2 úkoly po termínu", "Poslat shot list", line("a"), "/ukoly", {}, {}},
        {"waiting", "purple", "3 věci čekají na tvoje potvrzení", "Káva 2026", "Zizez a.d.a.", "/", {}, {}},
        {"chats", "blue", "11 nepřečtených zpráv", "Obecné", line("a"), "/chaty", {}, {}},
    };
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

TarnEntry placeholderEntry(double now) { return {now, sampleSnapshot(now), true, {}}; }

TarnEntry snapshotEntry(const std::optional<TarnSnapshot>& loaded, bool isPreview, double now) {
    if (isPreview && !(loaded && !loaded->locked && loaded->signedIn)) return {now, sampleSnapshot(now), true, {}};
    return {now, loaded, false, {}};
}

Timeline buildTimeline(const std::optional<TarnSnapshot>& loaded, const ActionStates& states, double now) {
    ActionStates live;
    std::vector<double> moments;
    for (const auto& [key, state] : states)
        if (WidgetActionStore::isLive(state, now)) {
            live.emplace(key, state);
            if (state.until > now) moments.push_back(state.until);
        }
    if (loaded) {
        auto changes = changeDates(*loaded, now, kTimelineWindow);
        moments.insert(moments.end(), changes.begin(), changes.end());
    }
    std::sort(moments.begin(), moments.end());
    if (moments.size() > kMaxTimelineEntries - 1) moments.resize(kMaxTimelineEntries - 1);
    moments.insert(moments.begin(), now);

    Timeline t;
    t.reloadAt = now + kTimelineReload;
    t.entries.reserve(moments.size());
    for (double date : moments) {
        std::optional<TarnSnapshot> shown;
        if (loaded) shown = settled(*loaded, live, date);
        t.entries.push_back({date, std::move(shown), false, live});
    }
    return t;
}

Timeline loadTimeline(double now, const std::optional<TarnSnapshot>& lastGood) {
    SnapshotLoad load = loadSnapshot();
    std::optional<TarnSnapshot> shown = std::move(load.snapshot);
    if (load.status == SnapshotStatus::Undecodable) shown = lastGood;
    return buildTimeline(shown, WidgetActionStore::loadStates(), now);
}

} // namespace tarn::widgets

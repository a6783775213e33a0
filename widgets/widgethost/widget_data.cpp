/*
 * Loads the widget snapshot, finds the moments when its content changes, applies finished actions
 * to it and builds links into the app. A loaded snapshot feeds changeDates, and settled uses
 * settledKeys to bridge the time until a newer snapshot carries the result of an action. Snapshot
 * times are in milliseconds, while action states and the now, at and window arguments are in
 * seconds.
 */
#include "widgethost/widget_data.h"

#include <QByteArray>
#include <QUrl>

#include <algorithm>
#include <set>

#include "core/app_paths.h"
#include "core/logger.h"
#include "widgethost/widget_text.h"

namespace tarn::widgets {

namespace {

const Logger& widgetDataLog() {
    // Built on the first call and shared by later ones.
    static const Logger log("cz.tarn.app.widgets", "data");
    return log;
}

constexpr double kMsPerSecond = 1000.0;

} // namespace

SnapshotLoad loadSnapshot() {
    auto dir = sharedContainer();
    if (!dir) return {};
    auto text = readFile(*dir / std::string(kSnapshotFile), kMaxSnapshotBytes);
    if (!text) {
        const std::string& code = text.error().code;
        if (code == kFileRefused) return {SnapshotStatus::Refused, {}};
        if (code == kFileMissing) return {SnapshotStatus::Missing, {}};
        return {SnapshotStatus::Unreadable, {}};
    }
    auto decoded = decodeSnapshot(*text);
    if (!decoded) {
        widgetDataLog().error("Dekódování snapshotu selhalo: ", decoded.error().describe());
        return {SnapshotStatus::Undecodable, std::nullopt};
    }
    // Checked after decoding, so a file of another schema that also fails to decode is reported as
    // Undecodable.
    if (decoded->schema != kSnapshotSchema) return {SnapshotStatus::OtherSchema, std::nullopt};
    return {SnapshotStatus::Loaded, std::move(*decoded)};
}

std::optional<TarnSnapshot> loadSnapshotIfAny() { return loadSnapshot().snapshot; }

std::vector<double> changeDates(const TarnSnapshot& s, double now, double window) {
    // The set sorts the moments and merges equal ones, such as a shift ending as a meeting starts.
    std::set<double> moments;
    auto addMs = [&](double ms) { moments.insert(ms / kMsPerSecond); };
    for (const auto& i : s.shifts.items) addMs(i.start), addMs(i.end);
    for (const auto& i : s.meetings.items) addMs(i.start), addMs(i.end);
    for (const auto& i : s.events.items) addMs(i.start), addMs(i.end);
    for (const auto& t : s.tasks.items)
        if (t.due) addMs(*t.due);
    for (const auto& n : s.notices) {
        if (n.from) addMs(*n.from);
        if (n.until) addMs(*n.until);
    }
    if (s.org)
        for (const auto& i : s.org->items) addMs(i.start), addMs(i.end);
    // Adds the next midnight. 93600 s is 26 hours, which lands in the next day even when a clock
    // change makes today 23 or 25 hours long.
    moments.insert(localday::startOfDay(localday::startOfDay(now) + 93600.0));
    std::vector<double> out;
    for (double m : moments)
        if (m > now && m <= now + window) out.push_back(m);
    return out;
}

std::set<std::string> settledKeys(const TarnSnapshot& snapshot, const ActionStates& states, double at) {
    const double generated = snapshot.generatedAt / kMsPerSecond;
    std::set<std::string> keys;
    // With a snapshot from 1000 and an action done at 1010 until 1015, the key counts from 1015
    // on. A snapshot generated at 1010 or later ends that.
    for (const auto& [key, state] : states)
        if (state.phase == ActionPhase::Done && state.until <= at && state.at && *state.at > generated)
            keys.insert(key);
    return keys;
}

TarnSnapshot settled(const TarnSnapshot& snapshot, const ActionStates& states, double at) {
    // The variable hides the function of the same name already in its own initializer, hence the
    // qualifier.
    const std::set<std::string> settledKeys = widgets::settledKeys(snapshot, states, at);
    if (settledKeys.empty()) return snapshot;
    TarnSnapshot out = snapshot;
    auto& tasks = out.tasks.items;
    const auto removed =
        std::erase_if(tasks, [&](const WTask& t) { return settledKeys.count(actionKey("task", t.id)); });
    // Lowered by the rows really removed, so tasks counted in the total but not listed stay
    // counted.
    out.tasks.total = countMinus(out.tasks.total, static_cast<std::int64_t>(removed));
    // Shifts and meetings stay in their lists and only lose the flag that asks for an answer.
    for (auto& shift : out.shifts.items)
        if (settledKeys.count(actionKey("shift", shift.id))) shift.proposal = false;
    for (auto& meeting : out.meetings.items)
        if (settledKeys.count(actionKey("meeting", meeting.id))) meeting.invited = false;
    return out;
}

std::string deepLinkURL(std::string_view route) {
    if (!route.empty() && route.front() == '/') route.remove_prefix(1);
    std::string text = "tarn://";
    text += route;
    QUrl url(QString::fromStdString(text), QUrl::StrictMode);
    if (!url.isValid()) return "file:///";
    return text;
}

std::string desktopLink(std::string_view url) {
    if (url.starts_with("tarn:")) return std::string(url);
    return "tarn://";
}

std::string routeSegment(std::string_view id) {
    // A slash is encoded too, so "a/b" becomes "a%2Fb" and stays one segment.
    return QByteArray(id.data(), static_cast<qsizetype>(id.size())).toPercentEncoding().toStdString();
}

} // namespace tarn::widgets

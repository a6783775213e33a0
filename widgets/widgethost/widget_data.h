#pragma once
// Reading the snapshot from the shared folder, and the small computations the
// timeline and the widgets make on it.
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "widgetcore/widget_actions.h"
#include "widgetcore/widget_snapshot_file.h"
#include "widgethost/widget_snapshot.h"

namespace tarn::widgets {

inline constexpr std::int64_t kSnapshotSchema = 2;

enum class SnapshotStatus {
    Loaded,
    Missing,     // no container, or no file
    Undecodable, // logged with the decoder's message
    OtherSchema, // readable, but not ours
    Refused,     // not a regular file, a link, or over kMaxSnapshotBytes (logged by readFile)
    Unreadable,  // there, but it could not be opened or read (logged by readFile)
};

struct SnapshotLoad {
    SnapshotStatus status = SnapshotStatus::Missing;
    std::optional<TarnSnapshot> snapshot;
};

// Reads "widget-data-v2.json" afresh. A document that does not decode is
// logged ("Dekódování snapshotu selhalo: …" with the decoder's message, never
// the document's text) and gives no snapshot.
SnapshotLoad loadSnapshot();
std::optional<TarnSnapshot> loadSnapshotIfAny();

// Moments (seconds since 1970) in (now, now + window] at which what the
// widgets show changes: item starts and ends, due times, notice bounds, the
// next local midnight. Ascending, no two equal.
std::vector<double> changeDates(const TarnSnapshot& snapshot, double now, double window);

// The snapshot as finished actions left it: "done" states whose `until` has
// come by `at` and that finished after the snapshot was made drop their task,
// clear their shift's proposal or their meeting's invitation.
TarnSnapshot settled(const TarnSnapshot& snapshot, const ActionStates& states, double at);
// The keys of `states` whose actions `settled` applies at `at`.
std::set<std::string> settledKeys(const TarnSnapshot& snapshot, const ActionStates& states, double at);

// "tarn://" + the route without its first "/"; "file:///" when that is no URL.
std::string deepLinkURL(std::string_view route);
// The link a tap opens on the desktop: a "tarn:" link as it is; anything else
// (the "file:///" of a route that is no URL) opens the app as "tarn://" does.
std::string desktopLink(std::string_view url);
// An id made safe to stand as one path segment or one query value of a route
// (percent-encoded; ordinary ids stay as they are).
std::string routeSegment(std::string_view id);

} // namespace tarn::widgets

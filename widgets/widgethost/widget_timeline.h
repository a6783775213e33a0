#pragma once
// The timeline each widget is drawn from: entries at now and at each later
// moment within a day when an action state runs out or the snapshot's shown
// content changes (at most 41), asking again an hour later.
#include <optional>
#include <vector>

#include "widgetcore/widget_actions.h"
#include "widgethost/widget_data.h"
#include "widgethost/widget_snapshot.h"

namespace tarn::widgets {

struct TarnEntry {
    double date = 0;         // seconds since 1970
    SharedSnapshot snapshot; // entries showing the same content share one
    bool isSample = false;
    ActionStates actions; // the live states, keyed "kind:item"

    // The state that applies to an item in this entry: present while its
    // `until` lies after the entry's date.
    std::optional<WidgetActionState> actionState(std::string_view kind, std::string_view item) const;
};

struct Timeline {
    std::vector<TarnEntry> entries;
    double reloadAt = 0;
};

inline constexpr std::size_t kMaxTimelineEntries = 41;
inline constexpr double kTimelineWindow = 86400;
inline constexpr double kTimelineReload = 3600;

// The sample snapshot of the gallery and placeholders, relative to `now`.
TarnSnapshot sampleSnapshot(double now);
// A crowded day: long accented names, more items than any face shows, counts
// past 99, offers and invitations with an owner who may confirm them. For
// tests, benchmarks and pictures of the faces under load.
TarnSnapshot busyDaySnapshot(double now);

TarnEntry placeholderEntry(double now);
// A preview (the gallery) shows the sample unless the loaded snapshot is
// signed in and unlocked; otherwise whatever loaded, without actions.
TarnEntry snapshotEntry(const std::optional<TarnSnapshot>& loaded, bool isPreview, double now);
Timeline buildTimeline(const SharedSnapshot& loaded, const ActionStates& states, double now);

// Reads both files afresh. A snapshot that no longer decodes, or a file
// refused or out of reach, leaves `lastGood` shown (the failure is logged);
// only a missing one shows no data.
Timeline loadTimeline(double now, const SharedSnapshot& lastGood = {});

} // namespace tarn::widgets

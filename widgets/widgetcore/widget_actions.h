#pragma once
// Widget actions shared by the app and the widget host through two small
// files in the app group folder:
//   "widget-actions.json"       queue of actions a widget started, oldest first
//   "widget-action-state.json"  state of each item with an action under way
// Both programs build this same code. Writes replace a file atomically (0600),
// and a read that fails for any reason counts as empty: nothing is reported.
#include <cstddef>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tarn::widgets {

inline constexpr std::string_view kActionsFile = "widget-actions.json";
inline constexpr std::string_view kActionStateFile = "widget-action-state.json";
// Either file holds a few entries; a larger one is refused unread.
inline constexpr std::size_t kMaxActionFileBytes = std::size_t{1} << 20;

// Seconds between 1970-01-01 and 2001-01-01, the state file's reference date.
inline constexpr double kReferenceDateOffset = 978307200.0;

struct WidgetAction {
    std::string id;    // upper-case UUID of this run
    std::string kind;  // e.g. "task"
    std::string item;  // the item's id
    std::string owner; // the account the snapshot belongs to
    std::string rev;   // may be empty
    std::string to;    // "", "done", or a value to return to
    double at = 0;     // milliseconds since 1970
    bool operator==(const WidgetAction&) const = default;
};

enum class ActionPhase { Ask, Busy, Done, Failed };
const char* phaseName(ActionPhase phase);
std::optional<ActionPhase> phaseNamed(std::string_view name);

// Dates are seconds since 1970 in memory; the file holds them since 2001.
struct WidgetActionState {
    ActionPhase phase = ActionPhase::Ask;
    double until = 0;
    std::optional<std::string> previous;
    std::optional<double> at;
    bool operator==(const WidgetActionState&) const = default;
};

using ActionStates = std::map<std::string, WidgetActionState>;

// "kind:item", nothing escaped.
std::string actionKey(std::string_view kind, std::string_view item);

// The shared folder (0700, the user's own); absent when it cannot be made.
std::optional<std::filesystem::path> sharedContainer();

// Texts of the two files, as the app and the host write and read them.
std::string encodeStates(const ActionStates& states);
std::optional<ActionStates> decodeStates(std::string_view text);
std::string encodeActions(const std::vector<WidgetAction>& actions);
std::optional<std::vector<WidgetAction>> decodeActions(std::string_view text);

namespace WidgetActionStore {

std::optional<std::filesystem::path> fileURL(std::string_view name);
ActionStates loadStates();
std::vector<WidgetAction> loadActions();
// A done state stays 900 s past its `until`, the others until it.
bool isLive(const WidgetActionState& state, double now);
// Stores (or with no state removes) the key, pruning the whole map.
void setState(const std::optional<WidgetActionState>& state, const std::string& key, double now);
// Appends, dropping actions 60 s old or older.
void append(const WidgetAction& action, double nowMs);
void remove(const std::string& id);
// The app's relay: the queue's whole text ("[]" when there is none), the
// file deleted under the same lock as append, so no action slips between.
std::string take();
// Deletes both files.
void clear();

} // namespace WidgetActionStore

// The widget host's socket for the app's reload message, in the shared folder.
std::optional<std::filesystem::path> hostSocketPath();
inline constexpr std::string_view kReloadMessage = "reload\n";
// Asks a running widget host to read the files again; false when none listens.
bool notifyWidgetHost();
// Sends one message to the running widget host without waiting; false when
// none listens or it cannot take a connection now (hung, backlog full).
bool sendToWidgetHost(std::string_view message);
// Whether a widget host takes connections on its socket now (nothing is sent).
bool widgetHostAnswers();

// Seconds since 1970, from the system clock.
double wallNow();

} // namespace tarn::widgets

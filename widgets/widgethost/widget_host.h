#pragma once
// The desktop widget host: each placed widget is a frameless window kept on
// the desktop, drawn from the shared timeline; a gallery adds them. Placed
// widgets (kind, size, place) are remembered in the config folder. The
// timeline reloads on a "reload" message from the app, when a file of the
// shared folder changes (inotify), at the next entry and after an hour.
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/expected.h"
#include "widgethost/widget_controls.h"
#include "widgethost/widget_theme.h"

namespace tarn::widgets {

struct PlacedWidget {
    std::string id;
    std::string kind;
    TarnSize size = TarnSize::Small;
    int x = 0, y = 0;
    bool operator==(const PlacedWidget&) const = default;
};

inline constexpr std::string_view kPlacedWidgetsFile = "widgets.json";

std::string encodePlacedWidgets(const std::vector<PlacedWidget>& widgets);
// Lenient: an entry of an unknown kind or size is left out.
std::vector<PlacedWidget> decodePlacedWidgets(std::string_view text);
std::vector<PlacedWidget> loadPlacedWidgets();
void savePlacedWidgets(const std::vector<PlacedWidget>& widgets);

// Runs a widget intent as the desktop can: an ask marks the item for 10 s
// here; a run goes to the app over its one-instance socket, starting the
// app when it does not answer.
void runWidgetIntent(const WidgetIntent& intent, double now);
// Hands a run to the running app; false when none took it. Blocks up to 3 s.
bool sendRunToApp(const RunIntent& run);

// The host's event loop; `gallery` opens the gallery at start.
int runWidgetHost(int argc, char** argv, bool gallery);

} // namespace tarn::widgets

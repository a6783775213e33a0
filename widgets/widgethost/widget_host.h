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

#include <QFileSystemWatcher>
#include <QLocalServer>
#include <QObject>
#include <QPoint>
#include <QTimer>

#include <map>
#include <memory>

#include "core/expected.h"
#include "widgethost/widget_controls.h"
#include "widgethost/widget_theme.h"
#include "widgethost/widget_timeline.h"
#include "widgethost/wq_faces.h"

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

class WidgetWindow;

// The host: placed widgets, the shared timeline and what reloads it: a
// "reload" message on its socket, a change in the shared folder, the next
// entry's date and the hour's reload. The clock is the wall clock unless a
// test gives its own.
class WidgetHostCore : public QObject {
public:
    explicit WidgetHostCore(std::function<double()> clock = wallNow);
    ~WidgetHostCore() override;

    void add(const std::string& kind, TarnSize size);
    void remove(const std::string& id);
    void moved(const std::string& id, QPoint at);
    const TarnEntry& entry() const { return timeline_.entries[current_]; }
    double now() const { return clock_(); }
    // Reads both files afresh and shows the timeline's first entry.
    void reload();
    // Shows the entry of the clock's present moment, reloading when due.
    void tick();
    // The face a placed widget shows now; none for an unknown id.
    const RenderedFace* face(const std::string& id) const;
    const std::vector<PlacedWidget>& placed() const { return placed_; }

private:
    void schedule(double now);
    void redraw();
    void show(const PlacedWidget& w);
    void listen();

    std::function<double()> clock_;
    std::vector<PlacedWidget> placed_;
    std::map<std::string, std::unique_ptr<WidgetWindow>> windows_;
    Timeline timeline_;
    std::size_t current_ = 0;
    std::optional<TarnSnapshot> lastGood_;
    QTimer timer_, debounce_;
    QFileSystemWatcher watcher_;
    QLocalServer server_;
};

// The host's event loop; `gallery` opens the gallery at start.
int runWidgetHost(int argc, char** argv, bool gallery);

} // namespace tarn::widgets

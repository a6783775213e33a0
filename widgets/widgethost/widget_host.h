#pragma once
// The desktop widget host: each placed widget is a frameless window kept on
// the desktop, drawn from the shared timeline; a gallery adds them. Placed
// widgets (kind, size, place) are remembered in the config folder. The
// timeline reloads on a "reload" message from the app, when a file of the
// shared folder changes (inotify), at the next entry and after an hour. One
// host runs per session: a later start hands its request ("gallery") to it.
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
#include <QRect>
#include <QSize>
#include <QTimer>
#include <QWidget>

#include <map>
#include <memory>

#include "core/expected.h"
#include "widgethost/widget_controls.h"
#include "widgethost/widget_host_runs.h"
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
inline constexpr std::size_t kMaxPlacedWidgetsBytes = std::size_t{1} << 20;

// The places as "widgets.json" holds them: the widgets this program knows,
// and every other entry (a kind or size of another version) as its JSON
// text, written back as it was.
struct PlacedWidgets {
    std::vector<PlacedWidget> widgets;
    std::vector<std::string> unknown;
    // False when the file is there but could not be read: it is never written over.
    bool writable = true;
};

std::string encodePlacedWidgets(const std::vector<PlacedWidget>& widgets, const std::vector<std::string>& unknown = {});
// Nothing when the text is not a JSON list.
std::optional<PlacedWidgets> decodePlacedWidgets(std::string_view text);
// A file that is there but cannot be read is left alone and the places are
// not writable (readFile logs it); one that does not decode is set aside
// with one log line first, and the places start empty.
PlacedWidgets loadPlacedWidgets();
void savePlacedWidgets(const std::vector<PlacedWidget>& widgets, const std::vector<std::string>& unknown = {});
// Whether the places were ever saved: before that, the host opens the gallery at start.
bool placedWidgetsSaved();
// Whether the host opens the gallery as it starts: when asked, or at the
// first start ever; not again once every widget has been removed.
bool galleryAtStart(bool asked);

// Where a widget's window of `rect` stays: as it is while it lies wholly on
// one screen's available area, else moved inside the area of the screen it
// overlaps most (the first screen when it overlaps none).
QPoint keptOnScreen(const QRect& rect, const std::vector<QRect>& screens);

// Where a new widget of `size` goes: the first place, row by row from the
// top left of the first screen with room, that leaves a gap to every placed
// widget and lies wholly on that screen's available area; none when no
// screen has such a place.
std::optional<QPoint> freePlaceFor(QSize size, const std::vector<QRect>& placed, const std::vector<QRect>& screens);

// An ask as the desktop runs it: the item is marked for 10 s here.
void markWidgetAsk(const AskIntent& ask, double now);

// A later start's request: the running host opens its gallery.
inline constexpr std::string_view kGalleryMessage = "gallery\n";
// The lock the running host holds, beside its socket in the shared folder.
std::optional<std::filesystem::path> hostLockPath();
// Hands the gallery request to the running host, asking again while it is
// still starting, until `patienceMs` has passed; false when none took it.
bool sendGalleryRequest(int patienceMs = 10000);

class WidgetWindow;

// The host: placed widgets, the shared timeline and what reloads it: a
// "reload" message on its socket, a change in the shared folder, the next
// entry's date and the hour's reload. The clock is the wall clock unless a
// test gives its own. Faces follow the desktop's light or dark scheme.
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
    // How often a placed widget's face has been drawn (0 for an unknown id).
    std::size_t drawCount(const std::string& id) const;
    const std::vector<PlacedWidget>& placed() const { return placed_; }
    // A tapped intent: an ask is marked at once, a run goes to the app off this thread.
    void run(const WidgetIntent& intent);
    // Writes the places, never over a file that was there but could not be read.
    void save();

    TarnInk ink() const { return {RenderingMode::FullColor, scheme_}; }
    void setColorScheme(ColorScheme scheme);

    // Opens the gallery, or brings it forward when it is open.
    void openGallery();
    QWidget* gallery() const { return gallery_.get(); }

    // Moves windows off every screen back onto one (after a screen is gone).
    void keepOnScreens(const std::vector<QRect>& screens);

private:
    void schedule(double now);
    void redraw();
    void show(const PlacedWidget& w);
    void listen();
    void followScreens();

    std::function<double()> clock_;
    std::vector<PlacedWidget> placed_;
    std::vector<std::string> unknownPlaces_;
    bool placesWritable_ = true;
    std::map<std::string, std::unique_ptr<WidgetWindow>> windows_;
    Timeline timeline_;
    std::size_t current_ = 0;
    SharedSnapshot lastGood_;
    ColorScheme scheme_ = ColorScheme::Light;
    std::unique_ptr<QObject> schemeWatch_;
    std::unique_ptr<QWidget> gallery_;
    QTimer timer_, debounce_;
    QFileSystemWatcher watcher_;
    QLocalServer server_;
    WidgetRunQueue runs_;
};

// The host's event loop; `gallery` opens the gallery at start. A start while
// a host runs hands `gallery` to it and returns at once.
int runWidgetHost(int argc, char** argv, bool gallery);

} // namespace tarn::widgets

/*
 * Runs the desktop widget host: one window per placed widget, drawn from a timeline of the shared
 * snapshot, with the places kept in a JSON file. A timer moves to the next timeline entry, while
 * changes in the shared folder and socket messages cause a fresh load; both paths end in a redraw
 * of the windows. Windows report drags, taps and removal back to the core, which owns the list
 * that is saved. `runWidgetHost` must settle the instance lock before it builds the core, because
 * the core takes over the socket path.
 */
#include "widgethost/widget_host.h"

#include <QApplication>
#include <QDesktopServices>
#include <QFileSystemWatcher>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLocalServer>
#include <QLocalSocket>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QStyle>
#include <QTimer>
#include <QUrl>
#include <QUuid>
#include <QVBoxLayout>
#include <QWidget>

#include <algorithm>
#include <chrono>
#include <map>
#include <memory>
#include <thread>

#include "core/app_paths.h"
#include "core/json_fields.h"
#include "core/logger.h"
#include "core/scheduler.h"
#include "core/set_aside.h"
#include "shell/instance_link.h"
#include "shell/instance_lock.h"
#include "widgethost/widget_host_scheme.h"
#include "widgethost/widget_timeline.h"
#include "widgethost/wq_faces.h"

namespace tarn::widgets {

namespace {

const Logger& widgetHostLog() {
    static const Logger log("cz.tarn.app.widgets", "host");
    return log;
}

// The available areas of the screens, the primary first.
std::vector<QRect> widgetHostScreens() {
    // The order matters to callers: `freePlaceFor` tries the screens in turn, and `keptOnScreen`
    // falls back to the first. The result is empty when there is no screen.
    std::vector<QRect> out;
    if (QScreen* primary = QGuiApplication::primaryScreen()) out.push_back(primary->availableGeometry());
    for (QScreen* s : QGuiApplication::screens())
        if (s != QGuiApplication::primaryScreen()) out.push_back(s->availableGeometry());
    return out;
}

} // namespace

// The order counts here. The places and the timeline are loaded before the windows are made, so
// each first drawing already has an entry to show, and the screens are followed last, because
// `keepOnScreens` skips widgets that have no window yet.
WidgetHostCore::WidgetHostCore(std::function<double()> clock) : clock_(std::move(clock)) {
    PlacedWidgets places = loadPlacedWidgets();
    placed_ = std::move(places.widgets);
    unknownPlaces_ = std::move(places.unknown);
    placesWritable_ = places.writable;
    auto watch = std::make_unique<DesktopSchemeWatch>([this](ColorScheme s) { setColorScheme(s); });
    scheme_ = watch->scheme();
    schemeWatch_ = std::move(watch);
    reload();
    timer_.setSingleShot(true);
    // `reload` has already started this timer through `schedule`. Connecting it afterwards loses
    // nothing, as a timeout is delivered only by the event loop.
    QObject::connect(&timer_, &QTimer::timeout, this, [this] { tick(); });
    debounce_.setSingleShot(true);
    // Each change restarts the 120 ms, so a burst of writes in the folder leads to one reload
    // after the last of them.
    debounce_.setInterval(120);
    QObject::connect(&debounce_, &QTimer::timeout, this, [this] { reload(); });
    if (auto dir = sharedContainer()) {
        // The folder is watched rather than the snapshot file, so a snapshot that does not exist
        // yet is noticed when it appears. Without a shared folder only the timer brings reloads.
        watcher_.addPath(QString::fromStdString(dir->string()));
        QObject::connect(&watcher_, &QFileSystemWatcher::directoryChanged, this, [this] { debounce_.start(); });
    }
    listen();
    for (const auto& w : placed_) show(w);
    followScreens();
}

// Gives the widget a new unique id and the first free place on the screens, then saves before
// showing it. The kind is not checked here: one without a face would be stored but get no window.
void WidgetHostCore::add(const std::string& kind, TarnSize size) {
    PlacedWidget w{QUuid::createUuid().toString(QUuid::WithoutBraces).toStdString(), kind, size, 0, 0};
    std::vector<QRect> taken;
    taken.reserve(placed_.size());
    for (const auto& p : placed_) taken.emplace_back(p.x, p.y, faceSize(p.size).width, faceSize(p.size).height);
    const FaceSize fs = faceSize(size);
    const std::vector<QRect> screens = widgetHostScreens();
    if (auto free = freePlaceFor(QSize(fs.width, fs.height), taken, screens)) {
        w.x = free->x(), w.y = free->y();
    } else {
        // A full desktop: cascade from its top left.
        const QRect area = screens.empty() ? QRect(0, 0, 1280, 800) : screens.front();
        // The offset repeats after eight steps so the cascade does not run off the screen: with 10
        // widgets placed, 10 % 8 = 2 gives 56 pixels right and down of the corner at 40, 40.
        const int step = static_cast<int>(placed_.size() % 8) * 28;
        w.x = area.left() + 40 + step;
        w.y = area.top() + 40 + step;
    }
    placed_.push_back(w);
    save();
    show(w);
}

// Only records and saves the place; the window has already moved itself during the drag.
void WidgetHostCore::moved(const std::string& id, QPoint at) {
    for (auto& w : placed_)
        if (w.id == id) w.x = at.x(), w.y = at.y();
    save();
}

// An ask only marks the question in the action store, at once. Anything else is handed to `runs_`
// and must be a `RunIntent`, or `std::get` throws.
void WidgetHostCore::run(const WidgetIntent& intent) {
    if (const auto* ask = std::get_if<AskIntent>(&intent)) return markWidgetAsk(*ask, now());
    runs_.post(std::get<RunIntent>(intent));
}

void WidgetHostCore::save() {
    // A file that was there but could not be read keeps what it holds.
    if (placesWritable_) savePlacedWidgets(placed_, unknownPlaces_);
}

void WidgetHostCore::reload() {
    const double now = clock_();
    // The last good snapshot is handed in with each load and replaced only when the new timeline
    // has a snapshot in its first entry, so a failed read does not lose it.
    timeline_ = loadTimeline(now, lastGood_);
    if (!timeline_.entries.empty() && timeline_.entries[0].snapshot) lastGood_ = timeline_.entries[0].snapshot;
    current_ = 0;
    redraw();
    schedule(now);
}

// Skips every entry whose date has passed, not just one, since the timer may fire late, for
// instance after the computer slept. Once `reloadAt` is reached the whole timeline is loaded anew
// instead.
void WidgetHostCore::tick() {
    const double now = clock_();
    if (now >= timeline_.reloadAt) return reload();
    while (current_ + 1 < timeline_.entries.size() && timeline_.entries[current_ + 1].date <= now) ++current_;
    redraw();
    schedule(now);
}

// Sleeps until the next entry or the reload, whichever comes first, but at most an hour; an early
// wake only redraws and schedules again. The added millisecond makes up for the cut to whole
// milliseconds: 1500.7 ms becomes 1501, not 1500, which would fire just before the entry is due.
void WidgetHostCore::schedule(double now) {
    double next = timeline_.reloadAt;
    if (current_ + 1 < timeline_.entries.size()) next = std::min(next, timeline_.entries[current_ + 1].date);
    timer_.start(static_cast<int>(std::clamp((next - now) * 1000.0, 0.0, 3600.0 * 1000.0)) + 1);
}

void WidgetHostCore::listen() {
    auto path = hostSocketPath();
    if (!path) return widgetHostLog().error("Widgety nebudou přijímat zprávy: sdílená složka chybí");
    // A socket file left by a host that crashed would make `listen` fail. This would take the path
    // from a running host as well, which is why the lock is claimed first.
    QLocalServer::removeServer(QString::fromStdString(path->string()));
    // The option must be set before `listen`, which creates the socket with these access rights.
    server_.setSocketOptions(QLocalServer::UserAccessOption);
    if (!server_.listen(QString::fromStdString(path->string())))
        return widgetHostLog().error("Widgety nebudou přijímat zprávy: ", server_.errorString().toStdString());
    QObject::connect(&server_, &QLocalServer::newConnection, this, [this] {
        while (QLocalSocket* s = server_.nextPendingConnection()) {
            // Connected before the peer check, so that a socket aborted below is also deleted.
            QObject::connect(s, &QLocalSocket::disconnected, s, &QObject::deleteLater);
            // Only the same user may make the host read the files again.
            if (!shell::peerIsCurrentUser(s->socketDescriptor())) {
                s->abort();
                continue;
            }
            QObject::connect(s, &QLocalSocket::readyRead, this, [this, s] {
                const QByteArray data = s->readAll();
                // Compares all but the last byte of the message, so a message that arrives without
                // its final byte is still recognised.
                const auto is = [&data](std::string_view m) {
                    return data.startsWith(QByteArray(m.data(), qsizetype(m.size()) - 1));
                };
                // Shares the delay with the folder watch, so a message and a file change close
                // together give one reload. The gallery is opened from the event loop, after this
                // handler has returned and let go of the socket.
                if (is(kReloadMessage)) debounce_.start();
                // A later start of the program asks for the gallery here, in the one host.
                if (is(kGalleryMessage)) QTimer::singleShot(0, this, [this] { openGallery(); });
                s->disconnectFromServer();
            });
        }
    });
}

// One placed widget: its face, taps and dragging.
class WidgetWindow : public QWidget {
public:
    // The window keeps its own copy of the placed widget for its id, kind and size. The place that
    // gets saved is the one in the host's list, so a move by the user has to be reported through
    // `moved`.
    WidgetWindow(WidgetHostCore& host, PlacedWidget placed)
        : QWidget(nullptr, Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnBottomHint),
          host_(host),
          placed_(std::move(placed)) {
        setAttribute(Qt::WA_TranslucentBackground);
        setWindowTitle(QString::fromStdString(nameOf()));
        const FaceSize fs = faceSize(placed_.size);
        setFixedSize(fs.width, fs.height);
        move(placed_.x, placed_.y);
    }
    // Draws into `rendered_`, which holds both the image and the tap targets, so a tap is matched
    // against the face that was last drawn. Without a face for the kind nothing changes.
    void refresh() {
        const WidgetFace* face = widgetFace(placed_.kind);
        if (!face) return;
        rendered_ = renderFace(*face, placed_.size, host_.entry(), host_.ink(), devicePixelRatioF(), host_.now());
        ++draws_;
        update();
        // A running timer on the face: draw it again in a second. One pending
        // redraw per window, however often the face is drawn meanwhile.
        if (rendered_.ticking)
            redraw_ = afterOnMain(1.0, [this] { refresh(); });
        else
            redraw_.cancel();
    }
    const RenderedFace& rendered() const { return rendered_; }
    std::size_t draws() const { return draws_; }
    // Used when the host moves the widget itself; the host has already updated its own list, so
    // nothing is reported back.
    void place(QPoint at) {
        placed_.x = at.x(), placed_.y = at.y();
        move(at);
    }

protected:
    // Only copies the finished image, so uncovering a window does not render its face again.
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.drawImage(QPoint(0, 0), rendered_.image);
    }
    void mousePressEvent(QMouseEvent* e) override {
        // Positions are kept in global coordinates, because local ones would shift as the window
        // moves under the pointer.
        if (e->button() == Qt::LeftButton) pressAt_ = e->globalPosition().toPoint(), origin_ = pos(), dragging_ = false;
    }
    void mouseMoveEvent(QMouseEvent* e) override {
        if (!(e->buttons() & Qt::LeftButton)) return;
        const QPoint delta = e->globalPosition().toPoint() - pressAt_;
        // The drag distance is needed only to begin. Once `dragging_` is set, small moves count
        // too, even back towards the starting point.
        if (!dragging_ && delta.manhattanLength() < QApplication::startDragDistance()) return;
        dragging_ = true;
        move(origin_ + delta);
    }
    void mouseReleaseEvent(QMouseEvent* e) override {
        if (e->button() != Qt::LeftButton) return;
        // A drag is saved once, on release, and returns here so that it does not also count as a
        // tap.
        if (dragging_) {
            dragging_ = false;
            host_.moved(placed_.id, pos());
            return;
        }
        // The innermost target wins: a button on a row before the row's link.
        const TapAction* action = tapAt(rendered_, e->position());
        if (!action) return;
        if (const auto* url = std::get_if<std::string>(action))
            QDesktopServices::openUrl(QUrl(QString::fromStdString(desktopLink(*url))));
        else
            host_.run(std::get<WidgetIntent>(*action));
    }
    void contextMenuEvent(QContextMenuEvent* e) override {
        QMenu menu;
        QAction* remove = menu.addAction(QStringLiteral("Odebrat widget"));
        if (menu.exec(e->globalPos()) == remove) {
            const std::string id = placed_.id;
            // Removing the widget destroys this window, so it must wait until this handler has
            // returned. The timer belongs to the host, and the id is copied because `placed_` will
            // be gone with the window.
            QTimer::singleShot(0, &host_, [h = &host_, id] { h->remove(id); });
        }
    }

private:
    std::string nameOf() const {
        const WidgetFace* face = widgetFace(placed_.kind);
        return face ? face->name : placed_.kind;
    }
    WidgetHostCore& host_;
    PlacedWidget placed_;
    RenderedFace rendered_;
    std::size_t draws_ = 0;
    TaskHandle redraw_;
    QPoint pressAt_, origin_;
    bool dragging_ = false;
};

// Defined here because destroying the windows needs the full `WidgetWindow` type, which is
// complete only from this point on.
WidgetHostCore::~WidgetHostCore() = default;

// Null when the id has no window. The pointer leads into the window: it is invalid once the widget
// is removed, and each redraw changes what it points to.
const RenderedFace* WidgetHostCore::face(const std::string& id) const {
    auto it = windows_.find(id);
    return it == windows_.end() ? nullptr : &it->second->rendered();
}

std::size_t WidgetHostCore::drawCount(const std::string& id) const {
    auto it = windows_.find(id);
    return it == windows_.end() ? 0 : it->second->draws();
}

void WidgetHostCore::setColorScheme(ColorScheme scheme) {
    if (scheme == scheme_) return;
    scheme_ = scheme;
    redraw();
}

// Moves the widgets that no longer fit on any one screen and saves once at the end, only if a
// place changed. Entries without a window keep their stored place.
void WidgetHostCore::keepOnScreens(const std::vector<QRect>& screens) {
    bool changed = false;
    for (auto& w : placed_) {
        auto it = windows_.find(w.id);
        if (it == windows_.end()) continue;
        const FaceSize fs = faceSize(w.size);
        const QPoint at = keptOnScreen(QRect(w.x, w.y, fs.width, fs.height), screens);
        if (at == QPoint(w.x, w.y)) continue;
        w.x = at.x(), w.y = at.y();
        it->second->place(at);
        changed = true;
    }
    if (changed) save();
}

void WidgetHostCore::followScreens() {
    keepOnScreens(widgetHostScreens());
    // A screen that goes, or whose free area shrinks, leaves no widget beyond the others' edges.
    auto follow = [this](QScreen* screen) {
        QObject::connect(screen, &QScreen::availableGeometryChanged, this,
                         [this] { keepOnScreens(widgetHostScreens()); });
    };
    for (QScreen* screen : QGuiApplication::screens()) follow(screen);
    auto* app = qobject_cast<QGuiApplication*>(QCoreApplication::instance());
    if (!app) return;
    // A new screen needs its own connection for later changes of its free area, besides the check
    // made right away.
    QObject::connect(app, &QGuiApplication::screenAdded, this, [this, follow](QScreen* screen) {
        follow(screen);
        keepOnScreens(widgetHostScreens());
    });
    // Qt moves the windows of a removed screen itself; the places follow once it is gone.
    QObject::connect(app, &QGuiApplication::screenRemoved, this,
                     [this] { QTimer::singleShot(0, this, [this] { keepOnScreens(widgetHostScreens()); }); });
}

// `id` must not refer to the string inside `placed_`: that entry is destroyed first, and the id is
// still used after it. Since the window is deleted here as well, a window's own handlers must not
// call this directly.
void WidgetHostCore::remove(const std::string& id) {
    std::erase_if(placed_, [&](const PlacedWidget& w) { return w.id == id; });
    windows_.erase(id);
    save();
}

void WidgetHostCore::redraw() {
    for (auto& [id, window] : windows_) window->refresh();
}

// An entry whose kind has no face stays in the list without a window. The face is drawn before
// `show`, so the first paint already has an image.
void WidgetHostCore::show(const PlacedWidget& w) {
    if (!widgetFace(w.kind)) return;
    auto window = std::make_unique<WidgetWindow>(*this, w);
    window->refresh();
    window->show();
    windows_[w.id] = std::move(window);
}

namespace {

// The gallery: each kind with its name, description and a preview per size,
// each with its size named under it. Previews wrap into rows as wide as the
// window, so none runs past its edge.
class WidgetGallery : public QScrollArea {
public:
    explicit WidgetGallery(WidgetHostCore& host) {
        setWindowTitle(QStringLiteral("Galerie widgetů Tarn"));
        const QRect screen = QGuiApplication::primaryScreen() ? QGuiApplication::primaryScreen()->availableGeometry()
                                                              : QRect(0, 0, 1280, 800);
        // The width follows the screen between 420 and 760: a screen 1280 wide gives 760, one 700
        // wide gives 660, and one 400 wide still gives 420.
        const int width = std::min(kWidth, std::max(kMinWidth, screen.width() - 40));
        auto* content = new QWidget;
        auto* layout = new QVBoxLayout(content);
        const int margins = layout->contentsMargins().left() + layout->contentsMargins().right();
        // Room for the rows: the window less its frame, margins and a vertical scroll bar.
        const int room = width - 2 * frameWidth() - margins - style()->pixelMetric(QStyle::PM_ScrollBarExtent) - 4;
        const double now = host.now();
        const TarnEntry preview = snapshotEntry(loadSnapshotIfAny(), true, now);
        for (const WidgetFace& face : widgetFaces()) {
            auto* title = new QLabel(QStringLiteral("<b>%1</b><br>%2")
                                         .arg(QString::fromStdString(face.name).toHtmlEscaped(),
                                              QString::fromStdString(face.description).toHtmlEscaped()));
            title->setWordWrap(true);
            layout->addWidget(title);
            QHBoxLayout* row = nullptr;
            int used = 0;
            for (TarnSize size : offeredSizes(face.sizes)) {
                QWidget* tile = previewTile(host, face, size, preview);
                const int w = tile->sizeHint().width();
                // The first tile always gets a row, even if it is wider than the room. After one
                // tile 170 wide `used` is 182, so a second such tile stays in the row only if the
                // room is at least 182 + 12 + 170 = 364.
                if (!row || used + kSpacing + w > room) {
                    if (row) row->addStretch();
                    row = new QHBoxLayout;
                    row->setSpacing(kSpacing);
                    layout->addLayout(row);
                    used = 0;
                }
                row->addWidget(tile, 0, Qt::AlignBottom);
                used += w + kSpacing;
            }
            if (row) row->addStretch();
        }
        setWidget(content);
        setWidgetResizable(true);
        resize(width, std::min(700, screen.height() - 40));
    }

private:
    static constexpr int kWidth = 760, kMinWidth = 420, kSpacing = 12;

    // A half-size preview that adds the widget, its size named under it.
    QWidget* previewTile(WidgetHostCore& host, const WidgetFace& face, TarnSize size, const TarnEntry& preview) {
        auto* tile = new QWidget;
        auto* column = new QVBoxLayout(tile);
        column->setContentsMargins(0, 0, 0, 0);
        column->setSpacing(2);
        // The face is rendered at full size and only the icon is halved, so the preview keeps the
        // layout the widget will have on the desktop.
        RenderedFace r = renderFace(face, size, preview, host.ink(), devicePixelRatioF());
        auto* button = new QPushButton;
        const QSize shown = QSize(faceSize(size).width, faceSize(size).height) / 2;
        button->setIcon(QPixmap::fromImage(r.image));
        button->setIconSize(shown);
        button->setFlat(true);
        const QString label = QString::fromUtf8(sizeLabel(size));
        button->setToolTip(QStringLiteral("Přidat (%1)").arg(label));
        button->setAccessibleName(QStringLiteral("%1, %2").arg(QString::fromStdString(face.name), label));
        // Copied so that the click handler holds its own string and does not depend on `face`.
        const std::string kind = face.kind;
        QObject::connect(button, &QPushButton::clicked, &host, [&host, kind, size] { host.add(kind, size); });
        column->addWidget(button, 0, Qt::AlignHCenter);
        auto* caption = new QLabel(label);
        caption->setAlignment(Qt::AlignHCenter);
        column->addWidget(caption);
        return tile;
    }

    static const char* sizeLabel(TarnSize size) {
        switch (size) {
        case TarnSize::Small: return "malý";
        case TarnSize::Medium: return "střední";
        case TarnSize::Large: return "velký";
        case TarnSize::Tall: return "vysoký";
        case TarnSize::Wide: return "široký";
        }
        return "";
    }
};

std::filesystem::path widgetHostPlacedFile() { return AppPaths::config() / std::string(kPlacedWidgetsFile); }

} // namespace

// Entries that could not be understood on loading are written back after the known ones, so saving
// does not lose them. Each is held as JSON text; one that does not parse is left out.
std::string encodePlacedWidgets(const std::vector<PlacedWidget>& widgets, const std::vector<std::string>& unknown) {
    Json list = Json::array();
    for (const auto& w : widgets)
        list.push_back(
            Json::object({{"id", w.id}, {"kind", w.kind}, {"size", sizeName(w.size)}, {"x", w.x}, {"y", w.y}}));
    for (const auto& entry : unknown)
        if (auto parsed = json::parseJson(entry)) list.push_back(std::move(*parsed));
    return json::dumpJson(list);
}

// Gives nothing only when the text is not a JSON array; an empty array is a valid list of no
// widgets. One bad entry does not spoil the rest: if "y" is missing, or the size or kind is
// unknown, the whole entry goes to `unknown` as it was.
std::optional<PlacedWidgets> decodePlacedWidgets(std::string_view text) {
    auto parsed = json::parseJson(text);
    if (!parsed || !parsed->is_array()) return std::nullopt;
    PlacedWidgets out;
    for (std::size_t i = 0; i < parsed->size(); ++i) {
        const Json& v = (*parsed)[i];
        json::ObjectReader r(v, json::indexPath("", i));
        PlacedWidget w;
        std::string size;
        r.required("id", w.id).required("kind", w.kind).required("size", size).required("x", w.x).required("y", w.y);
        auto known = sizeNamed(size);
        if (r.ok() && known && widgetFace(w.kind)) {
            w.size = *known;
            out.widgets.push_back(std::move(w));
        } else {
            out.unknown.push_back(json::dumpJson(v));
        }
    }
    return out;
}

// Decides whether later saves may overwrite the file. A missing file may be created, but one that
// exists and cannot be read must stay as it is, so `writable` is false. A damaged file is first
// moved aside, and if that fails, saving is turned off too.
PlacedWidgets loadPlacedWidgets() {
    const auto file = widgetHostPlacedFile();
    auto text = readFile(file, kMaxPlacedWidgetsBytes);
    if (!text) {
        PlacedWidgets none;
        none.writable = text.error().code == kFileMissing;
        return none;
    }
    if (auto places = decodePlacedWidgets(*text)) return std::move(*places);
    PlacedWidgets fresh;
    if (auto aside = setAside(file)) {
        widgetHostLog().error("Rozmístění widgetů je poškozené, odloženo jako ", aside->string());
    } else {
        fresh.writable = false;
        widgetHostLog().error("Rozmístění widgetů je poškozené a nelze ho odložit (", file.string(),
                              "); změny se neuloží");
    }
    return fresh;
}

// Returns the place unchanged if one screen holds the whole widget, else moves it into the screen
// it overlaps most. A 300x200 widget at 1900,100 covers 20x200 of a 1920-wide first screen and
// 280x200 of a 1280-wide one to its right, so it goes to 1920,100.
QPoint keptOnScreen(const QRect& rect, const std::vector<QRect>& screens) {
    if (screens.empty()) return rect.topLeft();
    const QRect* best = &screens.front();
    // Starting below zero lets the first screen win when none overlaps; on a tie the earlier
    // screen is kept.
    long long most = -1;
    for (const QRect& s : screens) {
        if (s.contains(rect)) return rect.topLeft();
        const QRect overlap = s.intersected(rect);
        const long long area = overlap.isEmpty() ? 0 : 1LL * overlap.width() * overlap.height();
        if (area > most) most = area, best = &s;
    }
    // Inside the chosen area; a widget larger than the area keeps its top left corner in it.
    const int x = std::clamp(rect.x(), best->left(), std::max(best->left(), best->right() + 1 - rect.width()));
    const int y = std::clamp(rect.y(), best->top(), std::max(best->top(), best->bottom() + 1 - rect.height()));
    return {x, y};
}

// Tries places from top to bottom, then left to right, one screen after another. With a 170x170
// widget at 40,40 the candidates are 40 and 209 + 1 + 16 = 226 on both axes; 40,40 is taken, so
// the next widget goes to 226,40.
std::optional<QPoint> freePlaceFor(QSize size, const std::vector<QRect>& placed, const std::vector<QRect>& screens) {
    constexpr int kMargin = 40, kGap = 16;
    // Candidates: the area's margin, and just past each placed widget's right and bottom edges.
    std::vector<int> xs, ys;
    for (const QRect& r : placed) xs.push_back(r.right() + 1 + kGap), ys.push_back(r.bottom() + 1 + kGap);
    for (const QRect& area : screens) {
        std::vector<int> across = xs, down = ys;
        across.push_back(area.left() + kMargin);
        down.push_back(area.top() + kMargin);
        std::sort(across.begin(), across.end());
        std::sort(down.begin(), down.end());
        for (int y : down)
            for (int x : across) {
                const QRect spot(QPoint(x, y), size);
                // Candidates come from the widgets of all screens, so this also drops those that
                // lie on another one.
                if (!area.adjusted(kGap, kGap, -kGap, -kGap).contains(spot)) continue;
                const QRect room = spot.adjusted(-kGap, -kGap, kGap, kGap);
                if (std::none_of(placed.begin(), placed.end(), [&](const QRect& r) { return r.intersects(room); }))
                    return spot.topLeft();
            }
    }
    return std::nullopt;
}

// Does not follow links, so a dangling link counts as saved. So does a failed check: only a clear
// "not found" means that nothing was saved yet.
bool placedWidgetsSaved() {
    std::error_code ec;
    return std::filesystem::symlink_status(widgetHostPlacedFile(), ec).type() != std::filesystem::file_type::not_found;
}

bool galleryAtStart(bool asked) { return asked || !placedWidgetsSaved(); }

// Writes the whole list each time, so places that could not be written now go out with the next
// successful save.
void savePlacedWidgets(const std::vector<PlacedWidget>& widgets, const std::vector<std::string>& unknown) {
    if (!ensureDirectory(AppPaths::config())) return;
    if (auto r = writeFileAtomically(widgetHostPlacedFile(), encodePlacedWidgets(widgets, unknown)); !r)
        widgetHostLog().error("Rozmístění widgetů nelze uložit: ", r.error().message);
}

// The question stands until ten seconds from `now`; the finish time stays empty, as nothing has
// run yet.
void markWidgetAsk(const AskIntent& ask, double now) {
    WidgetActionStore::setState(WidgetActionState{ActionPhase::Ask, now + 10, {}, {}}, actionKey(ask.kind, ask.item),
                                now);
}

std::optional<std::filesystem::path> hostLockPath() {
    auto dir = sharedContainer();
    if (!dir) return std::nullopt;
    return *dir / "widget-host.lock";
}

// Tries at least once, even with no patience, and blocks the calling thread between tries. With
// 250 ms and quick failures it tries at about 0, 100, 200 and 250 ms, the last sleep being cut to
// the time left.
bool sendGalleryRequest(int patienceMs) {
    using Clock = std::chrono::steady_clock;
    const auto until = Clock::now() + std::chrono::milliseconds(patienceMs);
    // The running host may still be starting: its lock is held before it listens.
    while (!sendToWidgetHost(kGalleryMessage)) {
        const auto left = until - Clock::now();
        if (left <= Clock::duration::zero()) return false;
        std::this_thread::sleep_for(std::min<Clock::duration>(left, std::chrono::milliseconds(100)));
    }
    return true;
}

// The gallery is built on first use and then kept: closing it only hides it, and a later request
// brings the same window to the front.
void WidgetHostCore::openGallery() {
    if (!gallery_) gallery_ = std::make_unique<WidgetGallery>(*this);
    gallery_->show();
    gallery_->raise();
    gallery_->activateWindow();
}

int runWidgetHost(int argc, char** argv, bool gallery) {
    // Declared before the application and the host, so it is released after both are gone and no
    // new host can claim it while this one is still closing. Without a shared folder there is no
    // lock path, and the host starts without a lock.
    std::optional<shell::InstanceLock> lock;
    if (auto path = hostLockPath()) {
        auto claimed = shell::InstanceLock::tryAcquire(*path);
        if (!claimed) {
            // Only the socket can tell now whether a host runs: never a second one beside it.
            if (sendToWidgetHost(gallery ? kGalleryMessage : kReloadMessage)) return 0;
            widgetHostLog().error("Zámek widgetů nelze použít (", claimed.error().message, "); widgety se nespustí");
            return 1;
        }
        if (!*claimed) {
            // A host already runs in this session: it takes the request, and this start ends.
            if (!gallery) return 0;
            if (sendGalleryRequest()) return 0;
            widgetHostLog().error("Běžící widgety galerii nepřevzaly");
            return 1;
        }
        lock = std::move(*claimed);
    }
    QApplication app(argc, argv);
    app.setApplicationName(QStringLiteral("tarn-widgets"));
    // The host must live on when the gallery is closed, even with no widget placed.
    app.setQuitOnLastWindowClosed(false);
    WidgetHostCore host;
    // Must come before the save below: that save creates the places file, and its absence is what
    // marks a first start.
    if (galleryAtStart(gallery)) host.openGallery();
    // From now on the gallery opens only when asked.
    if (!placedWidgetsSaved()) host.save();
    return app.exec();
}

} // namespace tarn::widgets

/*
 * Ties one scene store to the widgets and the JavaScript calls of a scene view. Props and
 * asynchronous calls are decoded here and passed to the store, the interaction, the people or the
 * outdoor part; what those report goes back as events through dispatch. One role is installed at a
 * time: a main view with frames, labels and menu, a preview surface, or a label for export
 * thumbnails. didMoveToWindow installs the role on entering a window, and teardown stops the work
 * on leaving it without removing the widgets. Callbacks that may arrive late hold a weak alive_
 * and check it before touching the view.
 */
#include "bridge/tarn_scene3d_view.h"

#include <QImage>
#include <QLabel>
#include <QPixmap>
#include <QResizeEvent>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

#include "assets/materials.h"
#include "bridge/scene_host_widget.h"
#include "core/json_box.h"
#include "interact/scene_interaction.h"
#include "outdoor/scene_outdoor.h"
#include "outdoor/translight.h"
#include "people/people_qt_overlay.h"
#include "people/scene_people.h"
#include "post/post_qt_preview.h"
#include "shell/app_delegate.h"
#include "store/factory_entity_kit.h"
#include "ui/qt_menus.h"
#include "wire/scene_json.h"

namespace tarn::previs {

// Holds the role's contents and keeps them at its size.
class SceneViewContainer final : public QWidget {
public:
    explicit SceneViewContainer(TarnScene3DView& view) : view_(view) {
        // The container neither claims to paint all its pixels nor fills them, so what lies behind
        // shows wherever the role's contents draw nothing.
        setAttribute(Qt::WA_OpaquePaintEvent, false);
        setAutoFillBackground(false);
    }

protected:
    void resizeEvent(QResizeEvent* e) override {
        QWidget::resizeEvent(e);
        // The role's widgets are placed by explicit geometry, not by a Qt layout, so each resize
        // has to pass through layoutRole or they keep their old size.
        view_.layoutRole();
    }

private:
    TarnScene3DView& view_;
};

namespace {

using host::arg;
using host::ArgType;
using host::nullableArg;
using host::optionalArg;

// declare announces exactly these names to the host, while the dispatch calls spell them again as
// plain strings. A new event needs its name in both places, spelled the same.
constexpr const char* kSceneEvents[] = {
    "onReady",     "onPick",      "onTransform",    "onCameraMove",  "onStats",
    "onQuality",   "onError",     "onAssetExpired", "onContextMenu", "onMenuAction",
    "onGhostPick", "onAutoFocus", "onLensZoom",     "onFrameTap",    "onExportInterrupted"};

// On failure the promise is already rejected when this returns nullopt, so callers just return and
// must not answer it again. It takes the promise by reference, which leaves it usable by the
// caller on success.
template <class T>
std::optional<T> decodeArg(const std::string& function, const std::string& text, host::Promise& p) {
    auto r = SceneJSON::decode<T>(text);
    if (!r) {
        p.reject(sceneJsonError(function, r.error().path + ": " + r.error().message));
        return std::nullopt;
    }
    return std::move(*r);
}

// Takes an ExportError, but callers may pass a bare ExportFailure, which converts to one; the code
// comes from the failure and the text from the whole error.
void rejectExport(host::Promise& p, const ExportError& e) {
    p.reject(exportFailureCode(e.failure), std::string(exportErrorMessage(e)));
}

// Half floats from a typed array's bytes (machine order), at most `count` of them.
std::vector<std::uint16_t> sceneHalfs(const std::vector<std::uint8_t>& bytes, std::int64_t count) {
    // Two bytes make one value and an odd last byte is dropped: 7 bytes with a count of 10 give 3
    // values. The count must not be negative, since it becomes an unsigned size.
    const auto n = static_cast<std::size_t>(std::min<std::int64_t>(count, std::int64_t(bytes.size() / 2)));
    std::vector<std::uint16_t> out(n);
    // Copied with memcpy because the byte buffer need not be aligned for 16-bit reads; with no
    // values the pointers may be null, so the copy is skipped.
    if (n) std::memcpy(out.data(), bytes.data(), n * 2);
    return out;
}

// The type is tested first, so get is reached only for a number.
bool sceneIsFinite(const Json& j) { return j.is_number() && std::isfinite(j.get<double>()); }

// The store's services in the app: translight backdrops built by the
// process's translights, which start with the first backdrop.
StoreServices sceneViewServices() {
    // A function-local static: it is built on the first call, all stores made here share it, and
    // the pointer put in s.kit stays valid after the function returns. The lambda asks for the
    // translights only when a backdrop is built, not when the kit is.
    static FactoryEntityKit kit(&Materials::shared(), [](const NativeTranslight& t, scene::Entity& content) {
        Translights::shared().contentBuilder()(t, content);
    });
    StoreServices s = defaultStoreServices();
    s.kit = &kit;
    return s;
}

} // namespace

// Shared by the module and the view, so bad scene JSON has one code everywhere. Callers pass the
// decoder's path and message joined by a colon as the detail.
host::ModuleError sceneJsonError(const std::string& function, const std::string& detail) {
    return host::ModuleError{"E_PREVIS_JSON", "Neplatná data scény pro " + function + " (" + detail + ")"};
}

// Absent or unknown text falls back to the main role, so a misspelt role shows the editor view and
// raises no error.
SceneRole sceneRoleFromText(const std::optional<std::string>& text) {
    if (text == "preview") return SceneRole::preview;
    if (text == "export") return SceneRole::export_;
    return SceneRole::main;
}

// Gives w × h × per, or nothing when a factor is negative or a product does not fit 64 bits. A
// 1024 × 512 texture with 3 values per pixel gives 1572864; a zero side gives 0, which is a valid
// count.
std::optional<std::int64_t> textureValueCount(std::int64_t w, std::int64_t h, std::int64_t per) {
    if (w < 0 || h < 0 || per < 0) return std::nullopt;
    std::int64_t wh = 0;
    std::int64_t total = 0;
    // Both products are checked, because w × h can fit while the multiplication by per overflows.
    if (__builtin_mul_overflow(w, h, &wh) || __builtin_mul_overflow(wh, per, &total)) return std::nullopt;
    return total;
}

// The store has to exist first, since the interaction, the people and the outdoor part are each
// built on a reference to it. The widgets come later, when a role is installed.
TarnScene3DView::TarnScene3DView() : store_(new SceneStore(sceneViewServices())) {
    interaction_ = std::make_unique<SceneInteraction>(*store_);
    people_ = std::make_unique<ScenePeople>(*store_);
    outdoor_ = std::make_unique<SceneOutdoor>(*store_);
    SceneOutdoor* outdoor = outdoor_.get();
    // The texture sinks hold a plain pointer to the outdoor part, so they may be called only while
    // outdoor_ is alive. setTexture goes through them and never names the outdoor part itself.
    textures_.sky = [outdoor](const std::string& key, int w, int h, std::vector<std::uint16_t> halfs) {
        outdoor->sky.setSkyTexture(key, w, h, halfs);
    };
    textures_.room = [outdoor](const std::string& key, int w, int h, std::vector<std::uint16_t> halfs) {
        outdoor->room.setTexture(key, w, h, halfs);
    };
    textures_.moon = [outdoor](const std::string& key, int size, std::vector<std::uint8_t> rgba) {
        outdoor->sky.setMoonDisk(key, size, rgba);
    };
    setBackgroundColor(ui::Color::clear());

    SceneStore& s = *store_;
    std::weak_ptr<bool> alive = alive_;
    // Common path for the store's and the interaction's events. The weak alive expires as the
    // destructor's first act, so anything reported during or after teardown is dropped and
    // dispatch is not called on a dying view.
    auto send = [this, alive](const char* event, Json payload) {
        if (!alive.expired()) dispatch(event, payload);
    };
    s.onReady = [send] { send("onReady", Json{{"backend", "realitykit"}}); };
    // A pick that hit nothing goes out with a null id. The modifiers are read from the store at
    // this moment, so the store has to set lastPickModifiers before it calls onPick.
    s.onPick = [send, &s](const std::optional<std::string>& id) {
        send("onPick", Json{{"id", id ? Json(*id) : Json()},
                            {"shift", s.lastPickModifiers.first},
                            {"meta", s.lastPickModifiers.second}});
    };
    s.onTransform = [send](const NativeTransformEvent& e) { send("onTransform", SceneJSON::dictionary(e)); };
    s.onCameraMove = [send](const NativeViewpoint& v) { send("onCameraMove", SceneJSON::dictionary(v)); };
    s.onStats = [send](const NativeStats& st) { send("onStats", SceneJSON::dictionary(st)); };
    s.onQuality = [send](double scale) { send("onQuality", Json{{"renderScale", scale}}); };
    s.onError = [send](const std::string& m) { send("onError", Json{{"message", m}}); };
    s.onAssetExpired = [send](const std::string& url) { send("onAssetExpired", Json{{"url", url}}); };
    s.onAutoFocus = [send](const std::string& id, float d) {
        send("onAutoFocus", Json{{"cameraId", id}, {"distanceM", d}});
    };
    interaction_->onGhostPick = [send](const std::string& shot) { send("onGhostPick", Json{{"shotId", shot}}); };
    interaction_->onLensZoom = [send](const std::string& id, float scale) {
        send("onLensZoom", Json{{"cameraId", id}, {"scale", scale}});
    };
    interaction_->onFrameTap = [send](float u, float v, double w, double h) {
        send("onFrameTap", Json{{"u", u}, {"v", v}, {"w", w}, {"h", h}});
    };
    interaction_->ghostPick = [this](ViewPoint p) { return people_->ghostPick(p); };

    // apply runs a diff through these four slots and does not call the store directly; all four
    // must be set, because apply does not test them.
    applySteps_.env = [&s](const NativeEnv& env) { s.applyEnv(env); };
    applySteps_.remove = [&s](const std::vector<std::string>& ids) { s.remove(ids); };
    applySteps_.upsert = [&s](const std::vector<NativeObject>& objects) { s.upsert(objects); };
    applySteps_.poses = [&s](const std::vector<NativeNodeUpdate>& poses) { s.applyNodePoses(poses); };

    // The menus' key commands reach the view along the responder chain.
    addAction(shell::kMenuKeyCommandSelector, [this](const ui::Command* sender) {
        // The menu controller is created with the main role, so before that a key command finds
        // none and does nothing.
        if (menu_) menu_->handleKeyCommand(sender);
    });
}

TarnScene3DView::~TarnScene3DView() {
    // Must come first: the steps below can make the store, the menu or an export session call
    // back, and those callbacks look at alive_ before using the view.
    alive_.reset();
    teardown();
    menu_.reset();
    preview_.reset();
    // The 3-D view and its overlay read the store and the people: they go first.
    if (host_) delete host_.data();
    // The parts hook into the store: they go before it.
    outdoor_.reset();
    people_.reset();
    interaction_.reset();
}

SceneHostWidget* TarnScene3DView::hostWidget() const { return host_.data(); }
QLabel* TarnScene3DView::exportImage() const { return exportImage_.data(); }

// A service set on this view wins over the process's shared one. The result can be null, so each
// caller checks it.
SceneCaptureService* TarnScene3DView::captureService() const {
    return capture_ ? capture_ : SceneCaptureService::shared();
}

void TarnScene3DView::endExportCapture() {
    if (auto* c = captureService()) c->endExportCapture(*store_);
}

QWidget* TarnScene3DView::createWidget() {
    auto* w = new SceneViewContainer(*this); // owned by ui::View
    container_ = w;
    return w;
}

// Called on each resize of the container, also when no role is installed yet; the pointers tell
// which role's widgets exist.
void TarnScene3DView::layoutRole() {
    if (!container_) return;
    const QRect r = container_->rect();
    if (host_) host_->setGeometry(r);
    if (exportImage_) exportImage_->setGeometry(r);
    if (preview_) {
        store_->viewSize = Size{double(r.width()), double(r.height())};
        // Asks for at least one more preview frame at the new size without shortening a longer
        // run: 0 becomes 1, while 3 stays 3.
        preview_->renderer().pacer.settleFrames = std::max(preview_->renderer().pacer.settleFrames, 1);
    }
}

// Before the first install the role is only noted, so a prop that arrives ahead of the window
// costs nothing. Once a role is installed, a change replaces its widgets at once; setting the same
// role again does nothing.
void TarnScene3DView::setSceneRole(const std::optional<std::string>& role) {
    const SceneRole r = sceneRoleFromText(role);
    if (r == currentRole_) return;
    currentRole_ = r;
    store_->sceneRole = r;
    if (!installed_) return;
    uninstallRole();
    installRole();
}

void TarnScene3DView::setPreviewFps(const Json& value) {
    // Clamped as a double before the cast, since a huge number would not fit an int: 0 gives 1 and
    // 240 gives 60. Anything but a number restores 30. The value is kept for a preview that is
    // installed later.
    previewFps_ = value.is_number() ? static_cast<int>(std::clamp<double>(value.get<double>(), 1, 60)) : 30;
    if (preview_) preview_->setMaxFps(previewFps_);
}

void TarnScene3DView::setPreviewMaxWidth(const Json& value) {
    previewMaxWidth_ = value.is_number() ? static_cast<int>(std::clamp<double>(value.get<double>(), 160, 6144)) : 640;
    if (!preview_) return;
    auto& pacer = preview_->renderer().pacer;
    // The limit is read back after the change, and a new frame is asked for only if the pacer's
    // own value moved; setting the same width again draws nothing.
    const int before = pacer.maxPixelWidth();
    preview_->setMaxPixelWidth(previewMaxWidth_);
    if (pacer.maxPixelWidth() != before) pacer.settleFrames = std::max(pacer.settleFrames, 1);
}

void TarnScene3DView::setCameraFrameInsets(const Json& value) {
    // A value that is not a finite number counts as absent.
    auto number = [&](const char* key) -> std::optional<double> {
        // Null or any other non-object makes every key absent, so clearing the prop restores zero
        // insets, a pad of 12 and no label inset.
        if (!value.is_object()) return std::nullopt;
        auto it = value.find(key);
        if (it == value.end() || !sceneIsFinite(*it)) return std::nullopt;
        return it->get<double>();
    };
    store_->cameraFrameInsets = ViewInsets{number("top").value_or(0), number("right").value_or(0),
                                           number("bottom").value_or(0), number("left").value_or(0)};
    store_->cameraFramePad = number("pad").value_or(12);
    // Kept optional, unlike the insets above: absent and 0 reach the store as different values.
    store_->overlayBottomInset = number("labelsBottom");
    // The insets are plain fields that announce nothing themselves; the higher revision is what
    // marks the scene as changed for drawing.
    ++store_->renderRevision;
}

void TarnScene3DView::installRole() {
    // didMoveToWindow calls this on every entry into a window, so a role that is already installed
    // keeps its widgets.
    if (installed_) return;
    installed_ = true;
    // Remembered apart from currentRole_, because setSceneRole changes currentRole_ before the old
    // role is uninstalled, and uninstallRole still has to name the old one.
    installedRole_ = currentRole_;
    store_->sceneRole = currentRole_;
    QWidget* box = widget();
    switch (currentRole_) {
    case SceneRole::preview: {
        roleLog_.push_back("install:preview");
        gpu::Device* device = sceneViewDevice();
        // Without a GPU device the role counts as installed but has no preview_, which is why the
        // other methods test preview_ before using it.
        if (!device) break;
        preview_ = std::make_unique<QtScenePreview>(*device, store_->previewScene());
        // The frame rate and width may have been set while there was no preview, so the stored
        // values are handed over here.
        preview_->setMaxFps(previewFps_);
        preview_->setMaxPixelWidth(previewMaxWidth_);
        preview_->attach(box);
        store_->viewSize = Size{double(box->width()), double(box->height())};
        preview_->renderer().pacer.settleFrames = std::max(preview_->renderer().pacer.settleFrames, 1);
        break;
    }
    case SceneRole::export_: {
        roleLog_.push_back("install:export");
        // Editor helpers are switched off for export and on again when the main role is installed.
        store_->editorRoot->setEnabled(false);
        auto* image = new QLabel(box);
        image->setAlignment(Qt::AlignCenter);
        image->setStyleSheet(QStringLiteral("background: black;"));
        image->setAttribute(Qt::WA_TransparentForMouseEvents);
        image->setGeometry(box->rect());
        image->show();
        exportImage_ = image;
        break;
    }
    case SceneRole::main: {
        roleLog_.push_back("install:main");
        store_->editorRoot->setEnabled(true);
        auto* host = new SceneHostWidget(*store_, box);
        host->setGeometry(box->rect());
        // These callbacks use the view without an alive check; the host is deleted in the
        // destructor before interaction_ goes, and that order must stay.
        host->onInput = [this](const PointerInput& in) { interaction_->handle(in); };
        host->onContextMenu = [this](QPointF at, QPoint) { openContextMenu(ui::Point{at.x(), at.y()}); };
        bool deviceGiven = false;
        // Labels and notes over the scene, drawn from the overlay model the store's step fills.
        auto* overlay = new SceneOverlayLayer(people_->overlay(), nullptr, host);
        overlay->setAttribute(Qt::WA_TransparentForMouseEvents);
        overlay->setGeometry(host->rect());
        overlay->show();
        // The overlay is a child of the host and can vanish separately, hence the QPointer. The
        // lambda is mutable because deviceGiven lives in its own copy: the first step hands the
        // device to the outdoor part, and later steps return before that. The size is compared on
        // each step, since nothing else here resizes the overlay with the host.
        host->afterStep = [this, overlay = QPointer<SceneOverlayLayer>(overlay), deviceGiven]() mutable {
            if (overlay) {
                if (overlay->size() != overlay->parentWidget()->size())
                    overlay->resize(overlay->parentWidget()->size());
                overlay->update();
            }
            if (deviceGiven) return;
            deviceGiven = true;
            outdoor_->setDevice(sceneViewDevice());
        };
        host->show();
        host_ = host;
        menu_ = std::make_unique<ContextMenuController>();
        menu_->target = [this](ui::Point p) -> std::optional<ContextMenuTarget> {
            // The store's answer: an object, or nothing (no menu) while busy or in camera view.
            if (!store_->ready() || store_->viewMode() == "camera") return std::nullopt;
            return ContextMenuTarget{interaction_->contextMenuTarget(ViewPoint(p.x, p.y))};
        };
        std::weak_ptr<bool> alive = alive_;
        // The answer comes later, through the module's resolveContextMenu, so the event carries
        // the request's id. A spot without an object is sent with a null id.
        menu_->onRequest = [this, alive](const std::string& id, const std::optional<std::string>& target,
                                         ui::Point at) {
            if (alive.expired()) return;
            dispatch("onContextMenu",
                     Json{{"requestId", id}, {"id", target ? Json(*target) : Json()}, {"x", at.x}, {"y", at.y}});
        };
        menu_->onAction = [this, alive](const std::string& requestId, const std::string& itemId) {
            if (!alive.expired()) dispatch("onMenuAction", Json{{"requestId", requestId}, {"itemId", itemId}});
        };
        menu_->present = [this, alive](ui::MenuPtr menu, ui::Point at, std::function<void()> closed) {
            // Shown from the main loop, not from inside the answer's call.
            onMain([this, alive, menu, at, closed] {
                // By the time the main loop runs this, the view or its host may be gone; alive is
                // tested first because host_ is a member of the view.
                if (!alive.expired() && host_)
                    ui::popUpMenu(*menu, host_, host_->mapToGlobal(QPoint(int(at.x), int(at.y))));
                // Runs whether or not a menu was shown, so the controller is not left waiting for
                // one that never opened.
                closed();
            });
        };
        break;
    }
    }
}

namespace {
const char* sceneRoleName(SceneRole r) {
    switch (r) {
    case SceneRole::preview: return "preview";
    case SceneRole::export_: return "export";
    case SceneRole::main: return "main";
    }
    // Reached only for a value outside the enum; the switch has no default, which lets the
    // compiler warn when a role is added.
    return "main";
}

// Accepts null. A session that is finishing still counts as running, so leaving the window or
// starting another export cancels it too.
bool sceneSessionRuns(const SceneExportSession* s) {
    return s &&
           (s->state() == SceneExportSession::State::running || s->state() == SceneExportSession::State::finishing);
}
} // namespace

// Removes what installRole built for the role. The export session goes before the label its
// thumbnails are drawn on, and the store is left alone so the next role can use it.
void TarnScene3DView::uninstallRole() {
    roleLog_.push_back(std::string("uninstall:") + sceneRoleName(installedRole_));
    if (sceneSessionRuns(exportSession_.get())) exportSession_->cancel();
    exportSession_.reset();
    endExportCapture();
    if (exportImage_) delete exportImage_.data();
    if (preview_) {
        // The surface is a separate widget in the container: it is detached and deleted while the
        // preview still exists to hand it out.
        preview_->detach();
        if (auto* surface = preview_->surface()) delete surface;
        preview_.reset();
    }
    if (host_) delete host_.data();
    // Without this the installRole that follows in setSceneRole would return at once and leave the
    // container empty.
    installed_ = false;
}

// Stops the work but keeps the role installed, so a view that returns to a window finds its
// widgets again. It also runs from the destructor, possibly after an earlier run, so it has to
// bear being repeated.
void TarnScene3DView::teardown() {
    if (sceneSessionRuns(exportSession_.get())) exportSession_->cancel();
    endExportCapture();
    if (preview_) preview_->detach();
    if (host_) host_->stopFrames();
    store_->suspendUpdates();
    store_->releaseAssets();
}

void TarnScene3DView::didMoveToWindow() {
    NativeUIView::didMoveToWindow();
    const bool inWindow = window() != nullptr;
    if (!inWindow) {
        // Out of every window: the frames, the per-frame step and the asset work stop.
        teardown();
        return;
    }
    installRole();
    switch (currentRole_) {
    case SceneRole::preview:
        // On a return to a window installRole does nothing, so this call undoes the detach made by
        // teardown.
        if (preview_ && widget()) preview_->attach(widget());
        break;
    case SceneRole::export_: break;
    case SceneRole::main:
        // Counterpart of suspendUpdates in teardown; the preview and export roles do not resume
        // the store's updates here.
        store_->resumeUpdates();
        // A host that is still hidden is not started here, since its frame clock runs only while
        // it is shown.
        if (host_ && host_->isVisible()) host_->startFrames();
        break;
    }
    // teardown released the assets, so each entry into a window asks for them again, whatever the
    // role.
    store_->retryAssets(false);
}

void TarnScene3DView::openContextMenu(ui::Point at) {
    if (menu_) menu_->open(at);
}

// ---- loading and editing ----

void TarnScene3DView::load(const host::Args& a, host::Promise p) {
    auto snapshot = decodeArg<NativeSnapshot>("load", a.string(0), p);
    if (!snapshot) return;
    store_->load(*snapshot);
    p.resolve();
}

void TarnScene3DView::apply(const host::Args& a, host::Promise p) {
    auto diff = decodeArg<NativeDiff>("apply", a.string(0), p);
    // The whole diff is decoded before the first step, so a malformed one changes nothing in the
    // store.
    if (!diff) return;
    // The order matters: removing before upserting lets one diff drop an id and add it anew,
    // ending with the object present, and poses come last so they can address objects the same
    // diff has just added. Absent parts are skipped.
    if (diff->env) applySteps_.env(*diff->env);
    if (diff->remove) applySteps_.remove(*diff->remove);
    if (diff->upsert) applySteps_.upsert(*diff->upsert);
    if (diff->poses) applySteps_.poses(diff->poses->items);
    ++store_->renderRevision;
    p.resolve();
}

void TarnScene3DView::setTexture(const std::string& fn, const host::Args& a, host::Promise p) {
    const bool moon = fn == "setMoonDisk";
    const std::int64_t w = a.integer(1);
    // A moon disk is square and has no height argument, so its size serves for both sides and its
    // bytes are argument 2, not 3. It takes 4 bytes per pixel, where the other textures take 3
    // half floats: size 256 wants 262144 bytes.
    const std::int64_t h = moon ? w : a.integer(2);
    const auto wanted = textureValueCount(w, h, moon ? 4 : 3);
    // Checked before anything is copied: a size JavaScript got wrong allocates nothing.
    if (!wanted || w > std::numeric_limits<int>::max() || h > std::numeric_limits<int>::max()) {
        p.reject("E_PREVIS_TEXTURE", "Neplatná velikost textury");
        return;
    }
    const std::string key = a.string(0);
    const auto& bytes = a.bytes(moon ? 2 : 3);
    if (moon) {
        // Never reads past the array JavaScript sent: extra bytes are ignored, and the copy is no
        // longer than what arrived.
        const auto n = static_cast<std::size_t>(std::min<std::int64_t>(*wanted, std::int64_t(bytes.size())));
        std::vector<std::uint8_t> rgba(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(n));
        if (textures_.moon) textures_.moon(key, int(w), std::move(rgba));
        // The outdoor step runs at once, so the new disk is taken in before the higher revision
        // asks for a frame. The hook may be unset.
        if (store_->hooks.stepOutdoor) store_->hooks.stepOutdoor();
        ++store_->renderRevision;
    } else {
        auto halfs = sceneHalfs(bytes, *wanted);
        auto& sink = fn == "setSkyTexture" ? textures_.sky : textures_.room;
        if (sink) sink(key, int(w), int(h), std::move(halfs));
        if (fn == "setSkyTexture") {
            if (store_->hooks.stepOutdoor) store_->hooks.stepOutdoor();
            ++store_->renderRevision;
        }
    }
    p.resolve();
}

void TarnScene3DView::setLut(const host::Args& a, host::Promise p) {
    const std::string key = a.string(0);
    const std::int64_t size = a.integer(1);
    // Null data is handled before the size check, so a table can be cleared with any size; the
    // clamp only keeps the cast to int in range.
    if (a.isNull(2)) {
        store_->setLut(key, static_cast<int>(std::clamp<std::int64_t>(size, INT32_MIN, INT32_MAX)), std::nullopt);
        return p.resolve();
    }
    if (size != 17 && size != 33 && size != 65) {
        // A bad table is reported through the store's error event while the promise still
        // resolves, so JavaScript must not take the resolved call as proof that the table was set.
        if (store_->onError) store_->onError("LUT má nepodporovanou velikost");
        return p.resolve();
    }
    // Four half floats for each entry of the cube: size 17 wants 19652 values, which is 39304
    // bytes. The size is one of three small numbers by now, so the product cannot overflow.
    const std::int64_t wanted = size * size * size * 4;
    const auto& bytes = a.bytes(2);
    if (std::int64_t(bytes.size() / 2) < wanted) {
        if (store_->onError) store_->onError("LUT má málo dat");
        return p.resolve();
    }
    store_->setLut(key, static_cast<int>(size), sceneHalfs(bytes, wanted));
    p.resolve();
}

// ---- capture and export ----

void TarnScene3DView::exportBegin(const host::Args& a, host::Promise p) {
    // Decoded directly, not with decodeArg, so that bad JSON rejects with an export failure code
    // like the other export errors.
    auto config = SceneJSON::decode<NativeExportConfig>(a.string(0));
    if (!config) return rejectExport(p, ExportFailure::invalid);
    if (currentRole_ != SceneRole::export_) return rejectExport(p, ExportFailure::invalid);
    SceneCaptureService* service = captureService();
    if (!service) return rejectExport(p, ExportFailure::failed);
    // An earlier export is cancelled and its capture ended before the service is asked for a new
    // one. Until the new session arrives exportSession_ is null, and exportFrame answers
    // notStarted.
    if (sceneSessionRuns(exportSession_.get())) exportSession_->cancel();
    exportSession_.reset();
    endExportCapture();
    std::weak_ptr<bool> alive = alive_;
    service->startExport(
        *config, *store_,
        [this, alive, p](std::unique_ptr<SceneExportSession> session, std::optional<ExportError> failure) mutable {
            // The view went away while the service was starting: the session is cancelled here
            // because nobody else holds it, and the promise still gets its answer.
            if (alive.expired()) {
                if (session) session->cancel();
                return rejectExport(p, ExportFailure::cancelled);
            }
            if (failure || !session) return rejectExport(p, failure.value_or(ExportError(ExportFailure::failed)));
            session->onInterrupted = [this, alive](const std::string& reason) {
                if (!alive.expired()) dispatch("onExportInterrupted", Json{{"reason", reason}});
            };
            session->onThumbnail = [this, alive](const ExportThumbnail& t) {
                if (alive.expired() || !exportImage_) return;
                // QImage only wraps the thumbnail's bytes, so they must last until the pixmap is
                // made below, within this call. Rows have no padding: a width of 320 gives 1280
                // bytes per row.
                const QImage picture(t.bgra.data(), t.width, t.height, t.width * 4,
                                     QImage::Format_ARGB32_Premultiplied);
                exportImage_->setPixmap(QPixmap::fromImage(picture).scaled(exportImage_->size(), Qt::KeepAspectRatio,
                                                                           Qt::SmoothTransformation));
            };
            // Stored only after its callbacks are set, and before the promise resolves, so a frame
            // sent in answer finds the session.
            exportSession_ = std::move(session);
            p.resolve();
        });
}

void TarnScene3DView::exportFrame(const host::Args& a, host::Promise p) {
    auto frame = SceneJSON::decode<NativeExportFrame>(a.string(0));
    if (!frame) return rejectExport(p, ExportFailure::invalid);
    // Stricter than the null test in exportFinish: a session that is finishing takes no more
    // frames.
    if (!exportSession_ || exportSession_->state() != SceneExportSession::State::running)
        return rejectExport(p, ExportFailure::notStarted);
    std::weak_ptr<bool> alive = alive_;
    exportSession_->writeFrame(
        *frame, *store_,
        [this, alive, p](std::optional<NativeExportFrameResult> result, std::optional<ExportFailure> failure) mutable {
            if (failure || !result) return rejectExport(p, failure.value_or(ExportFailure::failed));
            Json out = SceneJSON::dictionary(*result);
            // The session may have been cancelled and dropped while the frame was written, so it
            // is looked up again; alive is tested first because exportSession_ belongs to the
            // view. If either is gone, the frame's result is still delivered with throttled false.
            out["throttled"] = !alive.expired() && exportSession_ && exportSession_->throttled();
            p.resolve(out);
        });
}

void TarnScene3DView::exportFinish(host::Promise p) {
    if (!exportSession_) return rejectExport(p, ExportFailure::notStarted);
    std::weak_ptr<bool> alive = alive_;
    exportSession_->finish(
        [this, alive, p](std::optional<NativeExportFinishResult> result, std::optional<ExportFailure> failure) mutable {
            // The capture is ended on success and on failure alike, before the promise is
            // answered. The session object itself is left in place here.
            if (!alive.expired()) endExportCapture();
            if (failure || !result) return rejectExport(p, failure.value_or(ExportFailure::failed));
            p.resolve(SceneJSON::dictionary(*result));
        });
}

void TarnScene3DView::exportCancel(host::Promise p) {
    // Cancelling with no session is not an error, so JavaScript can call this at any time, also
    // twice.
    if (exportSession_) {
        exportSession_->cancel();
        endExportCapture();
        exportSession_.reset();
    }
    p.resolve();
}

void TarnScene3DView::exportThumbnail(const host::Args& a, host::Promise p) {
    // With no session there is nothing to picture, and the promise resolves without a value,
    // unlike exportFrame, which rejects.
    if (!exportSession_) return p.resolve();
    std::optional<ExportFailure> failure;
    // Clamped in 64 bits before the cast, so an oversized request becomes 8192 and a negative one
    // 0.
    const int size = static_cast<int>(std::clamp<std::int64_t>(a.integer(0), 0, 8192));
    auto path = exportSession_->writeThumbnail(size, failure);
    if (failure) return rejectExport(p, *failure);
    p.resolve(path ? Json(*path) : Json());
}

void TarnScene3DView::capture(const host::Args& a, host::Promise p) {
    const std::string text = a.string(0);
    // A post chain that does not decode is only left out.
    std::optional<NativePostChain> post;
    // The same text is decoded twice: once for the post chain, whose errors are ignored, and once
    // for the options, whose errors reject the capture.
    if (auto cp = SceneJSON::decode<NativeCapturePost>(text)) post = cp->post;
    auto options = decodeArg<NativeCaptureOptions>("capture", text, p);
    if (!options) return;
    SceneCaptureService* service = captureService();
    if (!service) return p.reject("E_PREVIS_CAPTURE", "Snímek scény teď nejde pořídit");
    service->capture(*store_, *options, std::move(post),
                     [p](std::optional<NativeCaptureResult> result, std::optional<CaptureFailure> failure) {
                         if (failure || !result)
                             return p.reject("E_PREVIS_CAPTURE",
                                             failure ? failure->description : "Snímek scény se nepovedl");
                         p.resolve(SceneJSON::dictionary(*result));
                     });
}

// ---- the declaration ----

void TarnScene3DView::declare(host::ViewBuilder<TarnScene3DView>& v) {
    v.events(std::vector<std::string>(std::begin(kSceneEvents), std::end(kSceneEvents)));
    // Null stands for none: the prop's default, or its value kept (showsHud).
    v.prop("sceneRole", optionalArg(ArgType::String),
           [](TarnScene3DView& view, const Json& j) {
               // A value that is not a string becomes absent, which sceneRoleFromText turns into
               // the main role.
               view.setSceneRole(j.is_string() ? std::optional<std::string>(j.get<std::string>()) : std::nullopt);
           })
        .prop("previewFps", optionalArg(ArgType::Integer),
              [](TarnScene3DView& view, const Json& j) { view.setPreviewFps(j); })
        .prop("previewMaxWidth", optionalArg(ArgType::Number),
              [](TarnScene3DView& view, const Json& j) { view.setPreviewMaxWidth(j); })
        .prop("showsHud", optionalArg(ArgType::Bool),
              [](TarnScene3DView& view, const Json& j) {
                  if (j.is_boolean()) view.store_->setShowsHud(j.get<bool>());
              })
        .prop("scopeKey", optionalArg(ArgType::String),
              [](TarnScene3DView& view, const Json& j) {
                  view.store_->setScopeKey(j.is_string() ? std::optional<std::string>(j.get<std::string>())
                                                         : std::nullopt);
              })
        .prop("cameraFrameInsets", optionalArg(ArgType::Object),
              [](TarnScene3DView& view, const Json& j) { view.setCameraFrameInsets(j); });

    using V = TarnScene3DView;
    using P = host::Promise;
    const auto text = arg(ArgType::String);
    v.asyncFunction("load", {text}, [](V& view, const host::Args& a, P p) { view.load(a, std::move(p)); })
        .asyncFunction("apply", {text}, [](V& view, const host::Args& a, P p) { view.apply(a, std::move(p)); })
        .asyncFunction("setSelection", {arg(ArgType::StringArray)},
                       [](V& view, const host::Args& a, P p) {
                           view.store_->setSelection(a[0].get<std::vector<std::string>>());
                           p.resolve();
                       })
        .asyncFunction("setUnpickable", {arg(ArgType::StringArray)},
                       [](V& view, const host::Args& a, P p) {
                           const auto ids = a[0].get<std::vector<std::string>>();
                           // Replaces the whole set and does not add to it; an empty list makes
                           // everything pickable again, and repeated ids collapse.
                           view.store_->unpickable = std::set<std::string>(ids.begin(), ids.end());
                           p.resolve();
                       })
        .asyncFunction("setMode", {text},
                       [](V& view, const host::Args& a, P p) {
                           view.store_->setMode(a.string(0));
                           p.resolve();
                       })
        .asyncFunction("setViewpoint", {text},
                       [](V& view, const host::Args& a, P p) {
                           auto vp = decodeArg<NativeViewpoint>("setViewpoint", a.string(0), p);
                           if (!vp) return;
                           view.interaction_->setViewpoint(*vp);
                           p.resolve();
                       })
        .asyncFunction("setTransformTool", {text},
                       [](V& view, const host::Args& a, P p) {
                           view.interaction_->setTransformTool(a.string(0));
                           p.resolve();
                       })
        .asyncFunction("setMoveInput", {arg(ArgType::Integer), arg(ArgType::Integer), arg(ArgType::Integer), text},
                       [](V& view, const host::Args& a, P p) {
                           // Each axis is limited to -1, 0 or 1, so a 5 counts as 1; the analog
                           // variant below keeps the fractions.
                           auto c = [&](std::size_t i) {
                               return static_cast<float>(std::clamp<std::int64_t>(a.integer(i), -1, 1));
                           };
                           view.interaction_->setMoveInput(glm::vec3(c(0), c(1), c(2)), a.string(3));
                           p.resolve();
                       })
        .asyncFunction("setMoveInputAnalog",
                       {nullableArg(ArgType::Number), nullableArg(ArgType::Number), nullableArg(ArgType::Number), text},
                       [](V& view, const host::Args& a, P p) {
                           // Not a number (null here) and infinities become 0.
                           auto c = [&](std::size_t i) {
                               // Finiteness is tested before clamping, since a NaN would pass
                               // through clamp and an infinity would become full speed; 2.5 gives
                               // 1 and 0.3 stays 0.3.
                               const double d = a.isNull(i) ? 0.0 : a.number(i);
                               return std::isfinite(d) ? static_cast<float>(std::clamp(d, -1.0, 1.0)) : 0.0f;
                           };
                           view.interaction_->setMoveInput(glm::vec3(c(0), c(1), c(2)), a.string(3));
                           p.resolve();
                       })
        .asyncFunction("setLabels", {optionalArg(ArgType::String)},
                       [](V& view, const host::Args& a, P p) {
                           // Null reaches the people as absent labels, which is distinct from an
                           // empty list. A list that does not decode rejects and leaves the old
                           // labels standing.
                           std::optional<std::vector<NativeLabel>> labels;
                           if (!a.isNull(0)) {
                               labels = decodeArg<std::vector<NativeLabel>>("setLabels", a.string(0), p);
                               if (!labels) return;
                           }
                           view.people_->setLabels(std::move(labels));
                           // Marks the overlay model as stale, because the labels are drawn from
                           // it and not from the scene's frame.
                           view.store_->overlayDirty = true;
                           p.resolve();
                       })
        .asyncFunction("setGhosts", {optionalArg(ArgType::String)},
                       [](V& view, const host::Args& a, P p) {
                           // Null and an empty list mean the same here: the ghosts are replaced by
                           // none. setPeers below follows the same rule.
                           std::vector<NativeGhost> ghosts;
                           if (!a.isNull(0)) {
                               auto d = decodeArg<std::vector<NativeGhost>>("setGhosts", a.string(0), p);
                               if (!d) return;
                               ghosts = std::move(*d);
                           }
                           view.people_->setGhosts(ghosts); // main role only
                           p.resolve();
                       })
        .asyncFunction("setPeers", {optionalArg(ArgType::String)},
                       [](V& view, const host::Args& a, P p) {
                           std::vector<NativePeer> peers;
                           if (!a.isNull(0)) {
                               auto d = decodeArg<std::vector<NativePeer>>("setPeers", a.string(0), p);
                               if (!d) return;
                               peers = std::move(*d);
                           }
                           view.people_->setPeers(peers);
                           p.resolve();
                       })
        .asyncFunction("setSkyTexture", {text, arg(ArgType::Integer), arg(ArgType::Integer), arg(ArgType::Bytes)},
                       [](V& view, const host::Args& a, P p) { view.setTexture("setSkyTexture", a, std::move(p)); })
        .asyncFunction("setRoomEnv", {text, arg(ArgType::Integer), arg(ArgType::Integer), arg(ArgType::Bytes)},
                       [](V& view, const host::Args& a, P p) { view.setTexture("setRoomEnv", a, std::move(p)); })
        .asyncFunction("setMoonDisk", {text, arg(ArgType::Integer), arg(ArgType::Bytes)},
                       [](V& view, const host::Args& a, P p) { view.setTexture("setMoonDisk", a, std::move(p)); })
        .asyncFunction("setLut", {text, arg(ArgType::Integer), optionalArg(ArgType::Bytes)},
                       [](V& view, const host::Args& a, P p) { view.setLut(a, std::move(p)); })
        .asyncFunction("setPostChain", {text},
                       [](V& view, const host::Args& a, P p) {
                           auto chain = decodeArg<NativePostChain>("setPostChain", a.string(0), p);
                           if (!chain) return;
                           view.store_->setPostChain(std::move(*chain));
                           p.resolve();
                       })
        .asyncFunction("retryAssets", {},
                       [](V& view, const host::Args&, P p) {
                           view.store_->retryAssets(true);
                           // The materials are shared by the whole process, so a retry asked of
                           // one view also retries those that other views wait for.
                           Materials::shared().retryPending(true);
                           p.resolve();
                       })
        .asyncFunction("getViewpoint", {},
                       [](V& view, const host::Args&, P p) {
                           p.resolve(SceneJSON::dictionary(view.interaction_->currentViewpoint()));
                       })
        .asyncFunction("exportBegin", {text},
                       [](V& view, const host::Args& a, P p) { view.exportBegin(a, std::move(p)); })
        .asyncFunction("exportFrame", {text},
                       [](V& view, const host::Args& a, P p) { view.exportFrame(a, std::move(p)); })
        .asyncFunction("exportFinish", {}, [](V& view, const host::Args&, P p) { view.exportFinish(std::move(p)); })
        .asyncFunction("exportCancel", {}, [](V& view, const host::Args&, P p) { view.exportCancel(std::move(p)); })
        .asyncFunction("exportThumbnail", {arg(ArgType::Integer)},
                       [](V& view, const host::Args& a, P p) { view.exportThumbnail(a, std::move(p)); })
        .asyncFunction("capture", {text}, [](V& view, const host::Args& a, P p) { view.capture(a, std::move(p)); });
}

} // namespace tarn::previs

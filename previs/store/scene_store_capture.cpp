// The store's still capture: the scene posed for a camera, rendered by the
// store's offscreen capturer and written into the captures folder.
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <random>

#include <QUrl>

#include "core/app_paths.h"
#include "core/scheduler.h"
#include "core/thread_pool.h"
#include "scene/components.h"
#include "store/scene_store.h"
#include "store/still_encoder.h"
#include "wire/capture_paths.h"

namespace tarn::previs {

namespace {

// Reads the steady clock, so the difference of two readings holds even when the wall clock is
// adjusted between them; one reading alone means nothing.
double storeCaptureNowMs() {
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// Fills a version 4 UUID pattern: the dashes and the fixed 4 are skipped, an x takes a random hex
// digit, and y is limited to 8, 9, a or b.
std::string storeCaptureUuid() {
    std::random_device rd;
    std::uniform_int_distribution<int> hex(0, 15);
    std::string s = "xxxxxxxx-xxxx-4xxx-yxxx-xxxxxxxxxxxx";
    for (char& c : s) {
        if (c != 'x' && c != 'y') continue;
        int v = hex(rd);
        // Keeps the low two bits and sets bit 3: a drawn 13 (1101) becomes 1001, the digit 9.
        if (c == 'y') v = (v & 0x3) | 0x8;
        c = "0123456789abcdef"[v];
    }
    return s;
}

// A folder JavaScript named is used only inside the captures folder (the
// opened folder is checked, so links cannot lead elsewhere).
bool storeCaptureInCaptures(const ConfinedFile& dir) {
    std::error_code ec;
    // Asks the system where the opened descriptor really points instead of relying on the path
    // text it was opened with. If that cannot be read, the folder counts as outside.
    const fs::path opened = fs::read_symlink(dir.procPath(), ec);
    if (ec) return false;
    const fs::path base = AppPaths::caches() / "previs-captures";
    const fs::path resolved = fs::weakly_canonical(base, ec);
    // The link is reported with symlinks resolved, while the caches path may itself run through
    // one, so both spellings of the base are tried. If resolving fails, the plain base stands in
    // for it.
    for (const fs::path& b : {base.lexically_normal(), ec ? base : resolved}) {
        const std::string root = b.string();
        const std::string p = opened.string();
        // A bare prefix match is not enough: "previs-captures-old" begins with "previs-captures",
        // but its next character is "-" and not "/", so it is refused, while "previs-captures/a"
        // passes.
        if (p == root || (p.size() > root.size() && p.compare(0, root.size(), root) == 0 && p[root.size()] == '/'))
            return true;
    }
    return false;
}

// Encoding and writing a still (HEIC takes seconds at 4K) stay off the main
// thread; kept for the life of the process like the device.
ThreadPool& storeStillWorkers() {
    static ThreadPool* pool = new ThreadPool("previs-stills", 1);
    return *pool;
}

// The file's bytes into a new file of the folder; the URL is percent-encoded.
Result<std::string> storeWriteStill(const ConfinedFile& dir, const std::string& name, const std::string& bytes) {
    // Creating the file, and unlinking it on failure, go by the folder's descriptor, so both act
    // on the folder that was checked even if its path has since been pointed elsewhere.
    auto fd = createFileIn(dir.fd, name);
    if (!fd) return unexpected(captureError(CaptureError::encode));
    std::size_t done = 0;
    while (done < bytes.size()) {
        // One write may take fewer bytes than offered, so the loop goes on from done: if 3 of 5 MB
        // are taken, the next call offers the last 2.
        const ssize_t n = ::write(fd->get(), bytes.data() + done, bytes.size() - done);
        // A half-written still is removed, so a caller that gets an error leaves no broken image
        // behind in the folder.
        if (n <= 0) {
            ::unlinkat(dir.fd.get(), name.c_str(), 0);
            return unexpected(captureError(CaptureError::encode));
        }
        done += static_cast<std::size_t>(n);
    }
    return QUrl::fromLocalFile(QString::fromStdString((dir.path / name).string()))
        .toString(QUrl::FullyEncoded)
        .toStdString();
}

} // namespace

OffscreenCapture& SceneStore::capturer(gpu::Device* device) {
    // The capturer is bound to one device and is rebuilt when another is passed. That destroys the
    // old one, so a returned reference must not be kept across calls.
    if (!capturer_ || capturer_->device() != device) capturer_ = std::make_unique<OffscreenCapture>(device);
    return *capturer_;
}

std::optional<CaptureCamera> SceneStore::cameraSpec(const std::string& cameraId) const {
    auto it = nodes.find(cameraId);
    if (it == nodes.end()) return std::nullopt;
    const SceneNode& node = *it->second;
    // A node without camera settings still yields a camera, with the default lens; an unknown id
    // is the one case that returns nothing.
    const NativeCameraSpec lens = node.object.camera.value_or(NativeCameraSpec{});
    const scene::Transform world = scene::Transform::fromMatrix(node.entity->transformMatrix(nullptr));
    CaptureCamera c;
    c.rotation = world.rotation;
    // The lens height runs along the camera's own up axis, not the world's: at 1.5 an unturned
    // camera looks from 1.5 above its node, and one rolled 90 degrees about z from 1.5 to its
    // side.
    c.position = world.translation + world.rotation * glm::vec3(0, lens.lensHeight, 0);
    c.fovDeg = lens.fovDeg;
    c.near = lens.near;
    c.far = lens.far;
    return c;
}

CaptureRequest SceneStore::captureRequest(const CaptureCamera& camera, const std::optional<std::string>& cameraId,
                                          bool dof) {
    CaptureRequest rq;
    rq.root = root;
    rq.camera = camera;
    const auto& rgb = env.backgroundRGB;
    // A missing colour, or one with fewer than three components, falls back to a dark grey: sRGB
    // 0.08 decoded to linear, about 0.0072.
    rq.background = rgb && rgb->size() >= 3 ? glm::vec3((*rgb)[0], (*rgb)[1], (*rgb)[2])
                                            : glm::vec3(static_cast<float>(std::pow((0.08 + 0.055) / 1.055, 2.4)));
    // Depth of field needs both the flag and a named camera, since its settings live on that
    // camera's object; a still of the plain view has none to take.
    if (dof && cameraId) {
        auto it = nodes.find(*cameraId);
        if (it != nodes.end() && it->second->object.camera) rq.dof = it->second->object.camera->dof;
    }
    rq.dofSource = sceneRoot;
    if (hooks.fogApplied && hooks.fogApplied()) rq.fog = post->fog();
    rq.fogSource = sceneRoot;
    rq.radScale = dofRadScale(env.quality);
    // Holds the store by a raw pointer, so the request's tone mapping may be called only while the
    // store is alive.
    rq.toneMapping = [this](scene::Entity& cam, bool linear) { services_.kit->applyToneMapping(cam, linear); };
    return rq;
}

void SceneStore::prepareCapture(const CaptureCamera& camera, const std::optional<std::string>& cameraId,
                                std::optional<double> timeSec) {
    editorRoot->setEnabled(false);
    // A repeated call with the same camera skips the refresh. On a change the new id is stored
    // first, then the old camera's surroundings are refreshed before the new one's.
    if (captureBodyId != cameraId) {
        const std::optional<std::string> previous = captureBodyId;
        captureBodyId = cameraId;
        if (previous) refreshViewHiding(*previous);
        if (cameraId) refreshViewHiding(*cameraId);
    }
    // Through a camera the walls and ceilings the orbit eye cuts are seen.
    if (cameraId && hooks.updateCutaway) hooks.updateCutaway(std::string("camera"));
    if (hooks.prepareCapture) hooks.prepareCapture(camera.position, camera.fovDeg, timeSec);
}

void SceneStore::endExportCapture() {
    if (hooks.endCapture) hooks.endCapture();
    if (!captureBodyId) return;
    // Copied before the reset, because refreshViewHiding still needs the id once captureBodyId is
    // empty.
    const std::string id = *captureBodyId;
    captureBodyId.reset();
    refreshViewHiding(id);
    if (hooks.updateCutaway) hooks.updateCutaway(std::nullopt); // the view's own cut-away again
}

bool SceneStore::assetsPending() const {
    for (const auto& [id, node] : nodes) {
        // Phases other than loading and retrying count as settled, so an idle node does not hold
        // up a caller that waits for this to turn false.
        const auto k = node->assetPhase.kind;
        if (k == AssetPhaseKind::loading || k == AssetPhaseKind::retrying) return true;
    }
    return false;
}

bool SceneStore::skyPending() const {
    // An HDRI replaces the generated sky, and without a key no sky was asked for; in both cases
    // there is nothing to wait for.
    if (env.hdriUrl || !env.skyKey) return false;
    const auto key = hooks.skyEnvironmentKey ? hooks.skyEnvironmentKey() : std::nullopt;
    const auto sky = hooks.skyEnvironment ? hooks.skyEnvironment() : std::nullopt;
    // Settled when the sky was built for the wanted key, exists, and is the environment now in
    // use. A missing hook yields no value and so reads as pending.
    return key != env.skyKey || !sky || !environment || *sky != *environment;
}

Result<NativeCaptureResult> SceneStore::capture(gpu::Device* device, const NativeCaptureOptions& options,
                                                std::optional<NativePostChain> look) {
    std::optional<Result<NativeCaptureResult>> answer;
    // With async false, done is called before startCapture returns, which is why the callback may
    // hold a reference to the local answer.
    startCapture(device, options, std::move(look), false,
                 [&answer](Result<NativeCaptureResult> r) { answer = std::move(r); });
    if (!answer) return unexpected(captureError(CaptureError::readback));
    return std::move(*answer);
}

void SceneStore::captureAsync(gpu::Device* device, const NativeCaptureOptions& options,
                              std::optional<NativePostChain> look, CaptureDone done) {
    // One still at a time through the store's capturer; the next waits its turn.
    if (stillRunning_) {
        // The waiting call copies the options but keeps the device as a bare pointer, so the
        // device has to outlive the wait.
        stillQueue_.push_back([this, device, options, look = std::move(look), done = std::move(done)]() mutable {
            captureAsync(device, options, std::move(look), std::move(done));
        });
        return;
    }
    // Set before the start, because a refused request calls done inside startCapture, and the
    // callback's clearing of the flag must come after this line.
    stillRunning_ = true;
    startCapture(device, options, std::move(look), true,
                 [weak = weakFactory_.getWeakPtr(), done = std::move(done)](Result<NativeCaptureResult> r) {
                     // The caller is answered while the flag is still set, so a capture it
                     // requests from here joins the back of the queue. It may also destroy the
                     // store, hence the weak check afterwards.
                     done(std::move(r));
                     SceneStore* store = weak.get();
                     if (!store) return;
                     store->stillRunning_ = false;
                     if (store->stillQueue_.empty()) return;
                     // Taken out of the queue before it runs: next goes back through captureAsync,
                     // which may itself change the queue.
                     auto next = std::move(store->stillQueue_.front());
                     store->stillQueue_.pop_front();
                     next();
                 });
}

void SceneStore::startCapture(gpu::Device* device, const NativeCaptureOptions& options,
                              std::optional<NativePostChain> look, bool async, CaptureDone done) {
    // Read when the capture starts, so the reported ms leaves out the time spent waiting in
    // captureAsync's queue.
    const double started = storeCaptureNowMs();
    if (options.width < kCaptureMinSide || options.width > kCaptureMaxSide || options.height < kCaptureMinSide ||
        options.height > kCaptureMaxSide)
        return done(unexpected(captureError(CaptureError::texture)));
    // The format and the folder first: a request the store cannot keep renders nothing.
    auto type = stillType(options.format);
    if (!type) return done(unexpected(type.error()));
    auto dir = captureDirectory(options);
    if (!dir) return done(unexpected(dir.error()));
    if (!storeCaptureInCaptures(*dir))
        return done(unexpected(Error{"PATH", "Snímky se ukládají jen do složky snímků."}));

    CaptureCamera camera;
    if (options.cameraId) {
        auto spec = cameraSpec(*options.cameraId);
        if (!spec) return done(unexpected(captureError(CaptureError::noCamera)));
        camera = *spec;
    } else {
        // Without a camera id the still is taken from the view's own camera, with fixed clip
        // planes instead of those of a lens.
        const scene::Transform t = scene::Transform::fromMatrix(viewCamera->transformMatrix(nullptr));
        camera.position = t.translation;
        camera.rotation = t.rotation;
        const auto* lens = viewCamera->get<scene::PerspectiveCameraComponent>();
        camera.fovDeg = lens ? lens->fieldOfViewInDegrees : fovDeg;
        camera.near = 0.05f;
        camera.far = 200;
    }

    CaptureRequest rq = captureRequest(camera, options.cameraId, options.dof);
    rq.width = static_cast<int>(options.width);
    rq.height = static_cast<int>(options.height);
    rq.frames = 2;
    if (look) {
        // A still never carries false colour or the waveform.
        look->falseColor.reset();
        look->waveform.reset();
        rq.post = std::move(look);
    }
    // The image may arrive after the store is gone, hence the weak pointer. The folder is shared
    // so that copies of the write step keep one descriptor open until the last is dropped.
    auto finished = [weak = weakFactory_.getWeakPtr(), dir = std::make_shared<ConfinedFile>(std::move(*dir)),
                     type = *type, options, dof = rq.dof, started, async,
                     done](Expected<CaptureImage, Error> image) mutable {
        if (!image) return done(unexpected(image.error()));
        SceneStore* store = weak.get();
        if (store && options.cameraId && dof && dof->afPoint() && image->autoFocusM)
            store->reportAutoFocus(*options.cameraId, *image->autoFocusM);
        // Uses no store state, so it can run on the worker thread and still finishes the file if
        // the store has been destroyed meanwhile.
        auto write = [dir, type, options, started](const CaptureImage& still) -> Result<NativeCaptureResult> {
            auto bytes = encodeStill(still, type.format, options.quality);
            if (!bytes) return unexpected(bytes.error());
            auto uri = storeWriteStill(*dir, storeCaptureUuid() + "." + std::string(type.extension), *bytes);
            if (!uri) return unexpected(uri.error());
            NativeCaptureResult result;
            result.uri = *uri;
            result.width = still.width;
            result.height = still.height;
            // renderMs sums the capturer's own stages, while ms is elapsed time that also covers
            // encoding and writing the file.
            result.renderMs = still.timings.renderMs + still.timings.depthMs + still.timings.fogMs +
                              still.timings.dofMs + still.timings.lookMs;
            result.ms = storeCaptureNowMs() - started;
            return result;
        };
        if (!async) return done(write(*image));
        storeStillWorkers().post([write, still = std::make_shared<CaptureImage>(std::move(*image)), done]() mutable {
            // The write runs here on the worker, while the capture list is being built; just the
            // call to done is carried over to the main thread.
            onMain([result = std::make_shared<Result<NativeCaptureResult>>(write(*still)), done]() mutable {
                done(std::move(*result));
            });
        });
    };

    // Pose the scene for the capture; everything is put back on every way
    // out. The capturer reads the scene only while it records, so the pose
    // ends as soon as the call returns.
    const bool ringWasOn = selectionEntity && selectionEntity->isEnabled();
    const bool editorWasOn = editorRoot->isEnabled();
    if (selectionEntity) selectionEntity->setEnabled(false);
    prepareCapture(camera, options.cameraId, std::nullopt);
    struct Restore {
        SceneStore& store;
        bool ring, editor;
        std::optional<std::string> id;
        ~Restore() {
            if (store.hooks.endCapture) store.hooks.endCapture();
            if (store.selectionEntity) store.selectionEntity->setEnabled(ring);
            store.editorRoot->setEnabled(editor);
            store.captureBodyId.reset();
            if (id) store.refreshViewHiding(*id);
            // The view's own cut-away at once, not only at its next frame.
            if (id && store.hooks.updateCutaway) store.hooks.updateCutaway(std::nullopt);
        }
    } restore{*this, ringWasOn, editorWasOn, options.cameraId};
    // In the synchronous branch finished, and with it done, runs before Restore does; in the
    // asynchronous one the pose ends once captureAsync returns.
    if (async)
        capturer(device).captureAsync(rq, std::move(finished));
    else
        finished(capturer(device).capture(rq));
}

} // namespace tarn::previs

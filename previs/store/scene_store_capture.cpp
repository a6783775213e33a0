// The store's still capture: the scene posed for a camera, rendered by the
// store's offscreen capturer and written into the captures folder.
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <random>

#include <stb_image_write.h>

#include "core/app_paths.h"
#include "scene/components.h"
#include "store/scene_store.h"
#include "wire/capture_paths.h"

namespace tarn::previs {

namespace {

double storeCaptureNowMs() {
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

std::string storeCaptureUuid() {
    std::random_device rd;
    std::uniform_int_distribution<int> hex(0, 15);
    std::string s = "xxxxxxxx-xxxx-4xxx-yxxx-xxxxxxxxxxxx";
    for (char& c : s) {
        if (c != 'x' && c != 'y') continue;
        int v = hex(rd);
        if (c == 'y') v = (v & 0x3) | 0x8;
        c = "0123456789abcdef"[v];
    }
    return s;
}

// The file's extension and whether it is a PNG (anything else is a JPEG).
std::pair<std::string, bool> storeCaptureFormat(const std::string& format) {
    if (format == "jpeg") return {"jpg", false};
    if (format == "png") return {"png", true};
    return {format, false};
}

void storeCaptureAppend(void* context, void* data, int size) {
    auto* out = static_cast<std::string*>(context);
    out->append(static_cast<const char*>(data), static_cast<std::size_t>(size));
}

// Straight RGBA from premultiplied BGRA, as the encoders want it.
std::vector<std::uint8_t> storeCaptureRgba(const CaptureImage& image) {
    std::vector<std::uint8_t> rgba(image.bgra.size());
    for (std::size_t i = 0; i + 3 < image.bgra.size(); i += 4) {
        const int a = image.bgra[i + 3];
        auto un = [a](int v) { return a == 0 ? 0 : std::min(255, (v * 255 + a / 2) / a); };
        rgba[i] = static_cast<std::uint8_t>(un(image.bgra[i + 2]));
        rgba[i + 1] = static_cast<std::uint8_t>(un(image.bgra[i + 1]));
        rgba[i + 2] = static_cast<std::uint8_t>(un(image.bgra[i]));
        rgba[i + 3] = static_cast<std::uint8_t>(a);
    }
    return rgba;
}

// A folder JavaScript named is used only inside the captures folder (the
// opened folder is checked, so links cannot lead elsewhere).
bool storeCaptureInCaptures(const ConfinedFile& dir) {
    std::error_code ec;
    const fs::path opened = fs::read_symlink(dir.procPath(), ec);
    if (ec) return false;
    const fs::path base = AppPaths::caches() / "previs-captures";
    const fs::path resolved = fs::weakly_canonical(base, ec);
    for (const fs::path& b : {base.lexically_normal(), ec ? base : resolved}) {
        const std::string root = b.string();
        const std::string p = opened.string();
        if (p == root || (p.size() > root.size() && p.compare(0, root.size(), root) == 0 && p[root.size()] == '/'))
            return true;
    }
    return false;
}

} // namespace

OffscreenCapture& SceneStore::capturer(gpu::Device* device) {
    if (!capturer_ || capturer_->device() != device) capturer_ = std::make_unique<OffscreenCapture>(device);
    return *capturer_;
}

std::optional<CaptureCamera> SceneStore::cameraSpec(const std::string& cameraId) const {
    auto it = nodes.find(cameraId);
    if (it == nodes.end()) return std::nullopt;
    const SceneNode& node = *it->second;
    const NativeCameraSpec lens = node.object.camera.value_or(NativeCameraSpec{});
    const scene::Transform world = scene::Transform::fromMatrix(node.entity->transformMatrix(nullptr));
    CaptureCamera c;
    c.rotation = world.rotation;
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
    rq.background = rgb && rgb->size() >= 3 ? glm::vec3((*rgb)[0], (*rgb)[1], (*rgb)[2])
                                            : glm::vec3(static_cast<float>(std::pow((0.08 + 0.055) / 1.055, 2.4)));
    if (dof && cameraId) {
        auto it = nodes.find(*cameraId);
        if (it != nodes.end() && it->second->object.camera) rq.dof = it->second->object.camera->dof;
    }
    rq.dofSource = sceneRoot;
    if (hooks.fogApplied && hooks.fogApplied()) rq.fog = post->fog();
    rq.fogSource = sceneRoot;
    rq.radScale = dofRadScale(env.quality);
    rq.toneMapping = [this](scene::Entity& cam, bool linear) { services_.kit->applyToneMapping(cam, linear); };
    return rq;
}

void SceneStore::prepareCapture(const CaptureCamera& camera, const std::optional<std::string>& cameraId,
                                std::optional<double> timeSec) {
    editorRoot->setEnabled(false);
    if (captureBodyId != cameraId) {
        const std::optional<std::string> previous = captureBodyId;
        captureBodyId = cameraId;
        if (previous) refreshViewHiding(*previous);
        if (cameraId) refreshViewHiding(*cameraId);
    }
    if (cameraId && hooks.updateCutaway) hooks.updateCutaway();
    if (hooks.prepareCapture) hooks.prepareCapture(camera.position, camera.fovDeg, timeSec);
}

void SceneStore::endExportCapture() {
    if (hooks.endCapture) hooks.endCapture();
    if (!captureBodyId) return;
    const std::string id = *captureBodyId;
    captureBodyId.reset();
    refreshViewHiding(id);
}

Result<NativeCaptureResult> SceneStore::capture(gpu::Device* device, const NativeCaptureOptions& options,
                                                std::optional<NativePostChain> look) {
    const double started = storeCaptureNowMs();
    if (options.width < kCaptureMinSide || options.width > kCaptureMaxSide || options.height < kCaptureMinSide ||
        options.height > kCaptureMaxSide)
        return unexpected(captureError(CaptureError::texture));
    // The folder first: a request for a folder elsewhere changes nothing.
    auto dir = captureDirectory(options);
    if (!dir) return unexpected(dir.error());
    if (!storeCaptureInCaptures(*dir)) return unexpected(Error{"PATH", "Snímky se ukládají jen do složky snímků."});

    CaptureCamera camera;
    if (options.cameraId) {
        auto spec = cameraSpec(*options.cameraId);
        if (!spec) return unexpected(captureError(CaptureError::noCamera));
        camera = *spec;
    } else {
        const scene::Transform t = scene::Transform::fromMatrix(viewCamera->transformMatrix(nullptr));
        camera.position = t.translation;
        camera.rotation = t.rotation;
        const auto* lens = viewCamera->get<scene::PerspectiveCameraComponent>();
        camera.fovDeg = lens ? lens->fieldOfViewInDegrees : fovDeg;
        camera.near = 0.05f;
        camera.far = 200;
    }

    // Pose the scene for the capture; everything is put back on every way out.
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
        }
    } restore{*this, ringWasOn, editorWasOn, options.cameraId};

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
    auto image = capturer(device).capture(rq);
    if (!image) return unexpected(image.error());
    if (options.cameraId && rq.dof && rq.dof->afPoint() && image->autoFocusM)
        reportAutoFocus(*options.cameraId, *image->autoFocusM);

    const auto [ext, png] = storeCaptureFormat(options.format);
    const std::string name = storeCaptureUuid() + "." + ext;
    const std::vector<std::uint8_t> rgba = storeCaptureRgba(*image);
    std::string bytes;
    const int ok =
        png ? stbi_write_png_to_func(storeCaptureAppend, &bytes, image->width, image->height, 4, rgba.data(),
                                     image->width * 4)
            : stbi_write_jpg_to_func(storeCaptureAppend, &bytes, image->width, image->height, 4, rgba.data(),
                                     static_cast<int>(std::lround(std::clamp(options.quality, 0.01, 1.0) * 100)));
    if (!ok || bytes.empty()) return unexpected(captureError(CaptureError::encode));
    auto fd = createFileIn(dir->fd, name);
    if (!fd) return unexpected(captureError(CaptureError::encode));
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd->get(), bytes.data() + done, bytes.size() - done);
        if (n <= 0) {
            ::unlinkat(dir->fd.get(), name.c_str(), 0);
            return unexpected(captureError(CaptureError::encode));
        }
        done += static_cast<std::size_t>(n);
    }
    NativeCaptureResult result;
    result.uri = "file://" + (dir->path / name).string();
    result.width = image->width;
    result.height = image->height;
    result.renderMs = image->timings.renderMs + image->timings.depthMs + image->timings.fogMs + image->timings.dofMs +
                      image->timings.lookMs;
    result.ms = storeCaptureNowMs() - started;
    return result;
}

} // namespace tarn::previs

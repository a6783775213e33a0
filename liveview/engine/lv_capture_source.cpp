/*
 * Turns source ids into running cameras and shares them between users. LvCaptureRegistry::acquire
 * creates a source, configures it, registers it and starts it, or hands out the one already
 * registered with a higher count; release and giveBack undo that. While a source runs, its device
 * calls the sink's functions, which pass pictures to the pixel handler and the previews, and
 * status messages to the status handler. Separate mutexes guard the device state, the picture
 * handlers, the status handler and the registry's map.
 */
#include "engine/lv_capture_source.h"

#include "core/logger.h"

namespace tarn::liveview {

namespace {
const Logger& captureLog() {
    static const Logger log("cz.tarn.app", "liveview");
    return log;
}
LvFailure captureNotConnected() { return {"E_LV_SOURCE", "Zdroj obrazu není připojený"}; }
} // namespace

std::vector<LvSourceInfo> lvListVideoSources(const std::vector<LvV4l2Entry>& cameras) {
    std::vector<LvSourceInfo> out;
    out.push_back({kLvPatternSourceId, LvSourceKind::builtin, "Testovací obrazec", std::nullopt, false});
    for (const auto& c : cameras)
        out.push_back({"external:" + c.uniqueId, LvSourceKind::external, c.name, std::nullopt, false});
    return out;
}

std::vector<LvSourceInfo> lvListVideoSources() { return lvListVideoSources(lvEnumerateV4l2()); }

std::optional<LvV4l2Entry> lvResolveExternalSource(const std::string& sourceId,
                                                   const std::vector<LvV4l2Entry>& entries) {
    static const std::string prefix = "external:";
    // rfind at position 0 tests only the start of the id. A bare "external:" is refused, so it
    // cannot match an entry whose unique id is empty.
    if (sourceId.rfind(prefix, 0) != 0 || sourceId.size() == prefix.size()) return std::nullopt;
    const std::string unique = sourceId.substr(prefix.size());
    for (const auto& e : entries)
        if (e.uniqueId == unique) return e;
    return std::nullopt;
}

// kind_ reads the member sourceId_, not the parameter, which has been moved from by then; this
// relies on sourceId_ being declared before kind_.
LvCaptureSource::LvCaptureSource(std::string sourceId, std::unique_ptr<LvCaptureDevice> device)
    : sourceId_(std::move(sourceId)),
      kind_(sourceId_.rfind("external:", 0) == 0 ? LvSourceKind::external : LvSourceKind::builtin),
      device_(std::move(device)) {}

LvCaptureSource::~LvCaptureSource() { stop(); }

Expected<std::shared_ptr<LvCaptureSource>, LvFailure> LvCaptureSource::create(const std::string& sourceId) {
    if (sourceId == kLvPatternSourceId) return std::make_shared<LvCaptureSource>(sourceId, lvMakePatternDevice());
    // Cameras are enumerated anew on each call, so one unplugged since the listing is reported as
    // not connected.
    if (auto entry = lvResolveExternalSource(sourceId, lvEnumerateV4l2()))
        return std::make_shared<LvCaptureSource>(sourceId, lvMakeV4l2Device(*entry));
    return unexpected(captureNotConnected());
}

Expected<void, LvFailure> LvCaptureSource::configure() {
    const auto formats = device_->formats();
    const auto best = lvBestCaptureFormat(formats);
    if (!best) {
        if (formats.empty()) return unexpected(LvFailure{"E_LV_SOURCE", "Zdroj obrazu nejde použít"});
        // No format reaches the rate: the device keeps its first one at its own rate.
        captureLog().notice("Live View: formát zdroje nejde nastavit: ", "žádný formát do 1920×1080 s 25 snímky");
        return device_->configure(formats.front(), lvCaptureFrameRate(formats.front().ranges));
    }
    const double rate = lvCaptureFrameRate(formats[*best].ranges);
    frameRate_ = rate;
    return device_->configure(formats[*best], rate);
}

void LvCaptureSource::start() {
    std::lock_guard lock(deviceMutex_);
    // A repeated start is ignored, so the device gets one sink per run.
    if (running_) return;
    running_ = true;
    LvCaptureSink sink;
    // The device stops (and joins) before this source goes, so plain `this` is safe here.
    sink.picture = [this](const LvPictureRef& picture, double pts) {
        // Handlers are copied under the lock and called outside it, so a handler may itself add or
        // remove previews without deadlock, and a slow one does not block those calls. A preview
        // removed in the meantime can still receive this picture.
        LvPixelHandler handler;
        std::vector<LvPixelHandler> previews;
        {
            std::lock_guard l(pixelMutex_);
            handler = pixelHandler_;
            for (const auto& [token, preview] : previews_) previews.push_back(preview);
        }
        if (handler) handler(picture, pts);
        for (const auto& preview : previews) preview(picture, pts);
    };
    sink.status = [this](bool ok, const std::string& message) {
        LvStatusHandler handler;
        {
            std::lock_guard l(statusMutex_);
            handler = statusHandler_;
        }
        if (handler) handler(ok, message);
    };
    // The counter is atomic because droppedCount() reads it without a lock.
    sink.dropped = [this] { dropped_.fetch_add(1); };
    device_->start(std::move(sink));
}

void LvCaptureSource::stop() {
    std::lock_guard lock(deviceMutex_);
    if (!running_) return;
    running_ = false;
    device_->stop();
}

// An empty handler turns delivery off; previews go on receiving pictures.
void LvCaptureSource::setPixelHandler(LvPixelHandler handler) {
    std::lock_guard l(pixelMutex_);
    pixelHandler_ = std::move(handler);
}

std::uint64_t LvCaptureSource::addPreview(LvPixelHandler handler) {
    std::lock_guard l(pixelMutex_);
    // Tokens count up from 1 and are not reused after removal, so an old token cannot remove a
    // newer preview.
    const std::uint64_t token = nextPreview_++;
    previews_[token] = std::move(handler);
    return token;
}

void LvCaptureSource::removePreview(std::uint64_t token) {
    // Declared before the lock and so destroyed after it is released: whatever the handler
    // captured is freed without pixelMutex_ held.
    LvPixelHandler gone;
    std::lock_guard l(pixelMutex_);
    if (auto it = previews_.find(token); it != previews_.end()) {
        gone = std::move(it->second);
        previews_.erase(it);
    }
}

void LvCaptureSource::setStatusHandler(LvStatusHandler handler) {
    std::lock_guard l(statusMutex_);
    statusHandler_ = std::move(handler);
}

LvCaptureRegistry::LvCaptureRegistry(Factory factory) : factory_(std::move(factory)) {}

LvCaptureRegistry& LvCaptureRegistry::shared() {
    static LvCaptureRegistry registry;
    return registry;
}

// The lock is not held while the device is created and configured, since that can block and would
// stall users of other cameras. Two threads may therefore build the same source at once, which is
// why the map is checked again before inserting.
Expected<std::shared_ptr<LvCaptureSource>, LvFailure> LvCaptureRegistry::acquire(const std::string& sourceId) {
    {
        std::lock_guard lock(mutex_);
        if (auto it = entries_.find(sourceId); it != entries_.end()) {
            ++it->second.refs;
            return it->second.source;
        }
    }
    auto made = factory_(sourceId);
    if (!made) return unexpected(made.error());
    std::shared_ptr<LvCaptureSource> source = *made;
    // Configuring comes before registering, so a source that fails here never enters the map and a
    // later call tries afresh.
    if (auto configured = source->configure(); !configured) return unexpected(configured.error());
    std::shared_ptr<LvCaptureSource> registered;
    {
        std::lock_guard lock(mutex_);
        if (auto it = entries_.find(sourceId); it != entries_.end()) {
            ++it->second.refs;
            // Another thread registered first: its source is shared, and the one built here is
            // discarded on return.
            registered = it->second.source;
        } else {
            entries_[sourceId] = Entry{source, 1};
        }
    }
    if (registered) return registered; // the new one was never started
    source->start();
    return source;
}

// With two references the first call lowers the count to 1 and returns null; the second removes
// the entry and returns the source. An unknown id also gives null.
std::shared_ptr<LvCaptureSource> LvCaptureRegistry::release(const std::string& sourceId) {
    std::lock_guard lock(mutex_);
    auto it = entries_.find(sourceId);
    if (it == entries_.end()) return nullptr;
    if (it->second.refs <= 1) {
        // Moved out before the erase, which destroys the entry. The source is handed to the caller
        // because stopping it can wait for the device, and that should not happen under mutex_.
        auto source = std::move(it->second.source);
        entries_.erase(it);
        return source;
    }
    --it->second.refs;
    return nullptr;
}

void LvCaptureRegistry::giveBack(const std::string& sourceId) {
    // release() has dropped the registry lock by the time stop() runs.
    if (auto last = release(sourceId)) last->stop();
}

int LvCaptureRegistry::refs(const std::string& sourceId) {
    std::lock_guard lock(mutex_);
    auto it = entries_.find(sourceId);
    return it == entries_.end() ? 0 : it->second.refs;
}

} // namespace tarn::liveview

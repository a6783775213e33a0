/*
 * Stands in for a camera with drawn test frames: colour bars, a moving marker and the frame
 * number. start() launches one thread whose run() takes the active format, frame rate and observer
 * under mutex_, draws with the mutex released, hands the frame over and sleeps until the next is
 * due. The setters store their values under the same mutex, so a new format or rate shows from the
 * next pass on. stop() ends the thread and can be called from the frame callback too.
 */
#include "capture/pattern_camera.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>

#include <QPainter>

#include "capture/manual_settings.h"

namespace tarn::camera {

namespace {

constexpr double kPatternFov = 65;

CameraFormat patternFormat(std::string id, int w, int h) {
    CameraFormat f;
    f.id = std::move(id);
    f.width = w;
    f.height = h;
    f.horizontalFovDeg = kPatternFov;
    // This range is the same 1–30 that setFrameDuration clamps to; the two must change together.
    f.frameRateRanges = {{1, 30}};
    f.minIso = 100;
    f.maxIso = 3200;
    f.minExposureSec = 1.0 / 8000;
    f.maxExposureSec = 1;
    f.photoDimensions = {{w, h}};
    return f;
}

// Built once and then constant, so it is read without the mutex. active_ is an index into this
// list, which makes the order part of the camera's state.
const std::vector<CameraFormat>& patternFormats() {
    static const std::vector<CameraFormat> formats{patternFormat("pattern-1280x720", 1280, 720),
                                                   patternFormat("pattern-1920x1080", 1920, 1080),
                                                   patternFormat("pattern-640x480", 640, 480)};
    return formats;
}

} // namespace

QImage drawPattern(int width, int height, std::int64_t counter) {
    // Sizes below 1 become 1, as a QPainter cannot paint on an empty image. A new QImage has
    // undefined pixels; the bars and the dark strip below them together cover all of it.
    QImage image(std::max(1, width), std::max(1, height), QImage::Format_RGB32);
    static constexpr std::array<QRgb, 7> kBars{0xFFC0C0C0, 0xFFC0C000, 0xFF00C0C0, 0xFF00C000,
                                               0xFFC000C0, 0xFFC00000, 0xFF0000C0};
    QPainter p(&image);
    const int w = image.width();
    const int h = image.height();
    for (std::size_t i = 0; i < kBars.size(); ++i) {
        // Both edges come from the index, so rounding leaves no gap: at width 1280 the first bar
        // is 0–182, the second 182–365, and the last ends at 1280.
        const int x0 = static_cast<int>(w * i / kBars.size());
        const int x1 = static_cast<int>(w * (i + 1) / kBars.size());
        p.fillRect(x0, 0, x1 - x0, h * 3 / 4, QColor::fromRgb(kBars[i]));
    }
    p.fillRect(0, h * 3 / 4, w, h - h * 3 / 4, QColor(16, 16, 16));
    // A marker that crosses the picture once a second at 30 fps: motion shows dropped frames.
    const int step = std::max(1, w / 30);
    // At 1280x720 the step is 42, so frame 29 draws the marker from 1218 to 1260 and frame 30
    // starts again at 0.
    p.fillRect(static_cast<int>((counter % 30) * step), h * 3 / 4, step, h / 16 + 1, Qt::white);
    QFont font;
    font.setPixelSize(std::max(8, h / 10));
    font.setStyleHint(QFont::Monospace);
    p.setFont(font);
    p.setPen(Qt::white);
    // Starts h / 16 below the top of the strip so that the digits stay clear of the marker.
    p.drawText(QRect(0, h * 3 / 4 + h / 16, w, h / 4 - h / 16), Qt::AlignCenter, QString::number(counter));
    return image;
}

PatternCamera::PatternCamera() = default;

PatternCamera::~PatternCamera() { stop(); }

double PatternCamera::zoomFactor() const {
    std::lock_guard lock(mutex_);
    return zoom_;
}

// Refuses a factor outside 1–8 instead of clamping it; zoomStep clamps before it calls. Setting
// the current factor again succeeds without telling the observer.
DeviceResult PatternCamera::setZoomFactor(double factor) {
    std::shared_ptr<DeviceObserver> o;
    {
        std::lock_guard lock(mutex_);
        if (!std::isfinite(factor) || factor < 1 || factor > 8) return unexpected(Error{"RANGE", "zoom mimo rozsah"});
        if (factor == zoom_) return {};
        zoom_ = factor;
        o = observer_;
    }
    // Called after the mutex is released, so the callback may use methods that lock it. The
    // shared_ptr copy keeps the observer alive if setObserver replaces it meanwhile.
    if (o && o->zoomChanged) o->zoomChanged(factor);
    return {};
}

// There is no gradual ramp: the factor jumps at once and the second argument is ignored.
DeviceResult PatternCamera::rampZoom(double factor, double) { return setZoomFactor(factor); }

std::vector<CameraFormat> PatternCamera::formats() const { return patternFormats(); }

CameraFormat PatternCamera::activeFormat() const {
    std::lock_guard lock(mutex_);
    return patternFormats()[active_];
}

DeviceResult PatternCamera::setActiveFormat(const CameraFormat& format) {
    const auto& all = patternFormats();
    const auto it = std::find(all.begin(), all.end(), format);
    if (it == all.end()) return unexpected(Error{"FORMAT", "neznámý formát"});
    std::lock_guard lock(mutex_);
    active_ = static_cast<std::size_t>(it - all.begin());
    return {};
}

// Sets a flag and lets go of mutex_ on return, so the setters called before unlock() can still
// take the mutex.
DeviceResult PatternCamera::lock() {
    std::lock_guard lock(mutex_);
    locked_ = true;
    return {};
}

void PatternCamera::unlock() {
    std::lock_guard lock(mutex_);
    locked_ = false;
}

bool PatternCamera::isCustomExposure() const {
    std::lock_guard lock(mutex_);
    return customExposure_;
}

DeviceResult PatternCamera::setAutoExposure() {
    std::lock_guard lock(mutex_);
    customExposure_ = false;
    return {};
}

double PatternCamera::exposureDurationSec() const {
    std::lock_guard lock(mutex_);
    return exposure_;
}

double PatternCamera::iso() const {
    std::lock_guard lock(mutex_);
    return iso_;
}

// Keeps the values for the getters only; the drawn picture does not depend on them.
DeviceResult PatternCamera::setCustomExposure(double seconds, float iso) {
    std::lock_guard lock(mutex_);
    customExposure_ = true;
    exposure_ = seconds;
    iso_ = iso;
    return {};
}

WhiteBalanceGains PatternCamera::gainsForTemperature(float kelvin) const { return blackBodyGains(kelvin); }

DeviceResult PatternCamera::lockWhiteBalance(WhiteBalanceGains) { return {}; }

// No duration means 30 fps. Otherwise the rate is timescale / value: 1000/24000 gives 24, and
// 1000/120000 gives 120, held at 30.
DeviceResult PatternCamera::setFrameDuration(std::optional<FrameDuration> d) {
    double fps = 30;
    if (d) {
        if (d->value <= 0 || d->timescale <= 0) return unexpected(Error{"RANGE", "neplatná délka snímku"});
        fps = static_cast<double>(d->timescale) / static_cast<double>(d->value);
    }
    {
        std::lock_guard lock(mutex_);
        fps_ = std::clamp(fps, 1.0, 30.0);
    }
    wake_.notify_all();
    return {};
}

double PatternCamera::frameRate() const {
    std::lock_guard lock(mutex_);
    return fps_;
}

void PatternCamera::setObserver(std::shared_ptr<DeviceObserver> observer) {
    std::lock_guard lock(mutex_);
    observer_ = std::move(observer);
}

// A second start while running does nothing. The new thread first has to take mutex_, so it sees
// the flags only after this method returns.
DeviceResult PatternCamera::start() {
    std::lock_guard lock(mutex_);
    if (running_) return {};
    if (thread_.joinable()) {
        // Stopped from its own thread earlier: that thread has ended by now or ends on its own.
        thread_.detach();
    }
    stopping_ = false;
    running_ = true;
    thread_ = std::thread([this] { run(); });
    return {};
}

void PatternCamera::stop() {
    std::thread t;
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
        running_ = false;
        // Moved out under the mutex and joined without it: run() needs the mutex to wake and leave
        // its loop, so joining while holding it would deadlock. A second stop() finds nothing to
        // join.
        t = std::move(thread_);
    }
    wake_.notify_all();
    if (!t.joinable()) return;
    // True when the frame callback calls stop(); a thread cannot join itself.
    if (t.get_id() == std::this_thread::get_id())
        t.detach();
    else
        t.join();
}

void PatternCamera::run() {
    using Clock = std::chrono::steady_clock;
    auto next = Clock::now();
    std::unique_lock lock(mutex_);
    while (!stopping_) {
        const CameraFormat f = patternFormats()[active_];
        // start() does not reset the counter, so the numbering goes on after a stop.
        const std::int64_t n = counter_++;
        auto observer = observer_;
        const auto period = std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(1 / fps_));
        lock.unlock();
        CameraFrame frame;
        frame.image = drawPattern(f.width, f.height, n);
        frame.sequence = n;
        // Runs without the mutex, so the callback may call the camera's own methods.
        if (observer && observer->frame) observer->frame(frame);
        lock.lock();
        next += period;
        // Adding the period to the planned time keeps the rate from drifting. If drawing took 80
        // ms of a 33 ms period, the plan restarts from now instead of sending a burst of late
        // frames.
        if (next < Clock::now()) next = Clock::now();
        // Only stopping_ ends the wait early; other wake-ups go back to sleep until `next`.
        wake_.wait_until(lock, next, [this] { return stopping_; });
    }
}

// Gives a new camera at each call, with its own thread and counter, whichever facing is asked for.
std::shared_ptr<CameraDevice> PatternBackend::defaultDevice(Facing) { return std::make_shared<PatternCamera>(); }

} // namespace tarn::camera

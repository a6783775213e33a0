/*
 * Drives a Linux camera through V4L2: finds a usable video node, reads its formats and controls
 * once, and streams frames from memory-mapped buffers on a thread of its own. Device units are
 * converted at the edges, so callers work in seconds, ISO, zoom factors and colour gains while the
 * driver sees integers fitted to each control's range and step. Device calls made after
 * construction, the active format and the observer are guarded by one mutex, and observers are
 * called after it is released. A format change stops and restarts a running stream, because format
 * and buffers are set up only at the start.
 */
#include "capture/v4l2_camera.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <filesystem>
#include <limits>

#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <unistd.h>

#include "capture/camera_capabilities.h"
#include "capture/frame_decoder.h"
#include "capture/manual_settings.h"
#include "core/system_error_text.h"

namespace tarn::camera {

namespace {

// Owns the descriptor and closes it when destroyed. Callers reach the device only through the
// V4l2Io interface, so another implementation can stand in for a real node.
class FdIo final : public V4l2Io {
public:
    explicit FdIo(int fd) : fd_(fd) {}
    ~FdIo() override { ::close(fd_); }
    int ioctl(unsigned long request, void* arg) override {
        int r;
        // A signal can interrupt the call before it has done its work; it is repeated so that
        // callers see only real refusals.
        do {
            r = ::ioctl(fd_, request, arg);
        } while (r == -1 && errno == EINTR);
        return r;
    }
    void* map(std::size_t length, std::int64_t offset) override {
        void* p = ::mmap(nullptr, length, PROT_READ | PROT_WRITE, MAP_SHARED, fd_, static_cast<off_t>(offset));
        // mmap reports failure with MAP_FAILED, which is not null. Turning it into nullptr lets
        // run() test the address plainly.
        return p == MAP_FAILED ? nullptr : p;
    }
    void unmap(void* address, std::size_t length) override { ::munmap(address, length); }
    bool waitReadable(int ms) override {
        pollfd p{fd_, POLLIN, 0};
        return ::poll(&p, 1, ms) > 0 && (p.revents & POLLIN);
    }

private:
    int fd_;
};

// Czech for the screen; the device's path, the refused call and errno's text go to the log.
Error deviceError(const std::string& path, const char* call, std::string_view what, int err) {
    return systemError("V4L2", what, path, err, cameraLog(), call);
}

// Describes one control, or gives nullopt when the driver lacks it or has it disabled. The step is
// raised to at least 1 because clampToControl divides by it. Integer menus also get their values
// read, at most 64 indices, so a driver that reports a huge range cannot stall the start.
std::optional<V4l2Control> queryOne(V4l2Io& io, std::uint32_t id) {
    v4l2_queryctrl q{};
    q.id = id;
    if (io.ioctl(VIDIOC_QUERYCTRL, &q) != 0 || (q.flags & V4L2_CTRL_FLAG_DISABLED)) return std::nullopt;
    V4l2Control c{id, q.minimum, q.maximum, std::max<std::int64_t>(1, q.step), q.default_value, {}};
    if (q.type == V4L2_CTRL_TYPE_INTEGER_MENU) {
        for (std::int64_t i = q.minimum; i <= q.maximum && i - q.minimum < 64; ++i) {
            v4l2_querymenu m{};
            m.id = id;
            m.index = static_cast<std::uint32_t>(i);
            if (io.ioctl(VIDIOC_QUERYMENU, &m) == 0) c.menuValues.push_back(m.value);
        }
    }
    return c;
}

// Fits a value into the range and rounds it down to a step counted from the minimum, not from
// zero. With minimum 3 and step 5, 14 becomes 3 + 11 / 5 * 5 = 13.
std::int64_t clampToControl(std::int64_t v, const V4l2Control& c) {
    v = std::clamp(v, c.minimum, c.maximum);
    return c.minimum + (v - c.minimum) / c.step * c.step;
}

constexpr std::int64_t kExposureManual = V4L2_EXPOSURE_MANUAL;

} // namespace

// The descriptor is non-blocking, which is why run() waits with poll and treats EAGAIN as no frame
// yet. The error out-parameter is optional and written only on failure.
std::unique_ptr<V4l2Io> openV4l2(const std::string& path, int* error) {
    const int fd = ::open(path.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        if (error) *error = errno;
        return nullptr;
    }
    return std::make_unique<FdIo>(fd);
}

bool supportedPixelFormat(std::uint32_t f) { return f == V4L2_PIX_FMT_MJPEG || f == V4L2_PIX_FMT_YUYV; }

// The first character sits in the lowest byte, so V4L2_PIX_FMT_YUYV reads "YUYV". Unprintable
// bytes become '?'. Format ids start with this text, and the constructor compares them to find the
// device's current format.
std::string fourccText(std::uint32_t f) {
    std::string s(4, ' ');
    for (int i = 0; i < 4; ++i) {
        const char c = static_cast<char>((f >> (8 * i)) & 0xFF);
        s[static_cast<std::size_t>(i)] = (c >= 32 && c < 127) ? c : '?';
    }
    return s;
}

// V4L2 gives the time per frame, so the rate is the fraction turned over: 1/30 s is 30 fps. A
// stepwise range from 1/60 s to 1/5 s becomes 5 to 60 fps. A zero numerator yields 0, and
// formatsFrom drops a range whose fastest rate is 0.
FrameRateRange rateRangeOf(const v4l2_frmivalenum& iv) {
    const auto rate = [](const v4l2_fract& f) {
        return f.numerator == 0 ? 0.0 : static_cast<double>(f.denominator) / f.numerator;
    };
    if (iv.type == V4L2_FRMIVAL_TYPE_DISCRETE) {
        const double r = rate(iv.discrete);
        return {r, r};
    }
    // The longest interval is the slowest rate.
    return {rate(iv.stepwise.max), rate(iv.stepwise.min)};
}

// Turns the enumerated sizes into formats, in the same order. The exposure and ISO limits come
// from the controls, so they are the same for every format of the device.
std::vector<CameraFormat> formatsFrom(const std::vector<V4l2SizeEntry>& sizes, const V4l2Controls& controls) {
    std::vector<CameraFormat> out;
    for (const auto& s : sizes) {
        if (!supportedPixelFormat(s.pixelFormat) || s.width == 0 || s.height == 0) continue;
        CameraFormat f;
        f.id = fourccText(s.pixelFormat) + "-" + std::to_string(s.width) + "x" + std::to_string(s.height);
        f.width = static_cast<int>(s.width);
        f.height = static_cast<int>(s.height);
        f.horizontalFovDeg = kV4l2NominalFov;
        for (const auto& iv : s.intervals) {
            const FrameRateRange r = rateRangeOf(iv);
            if (r.maxFps > 0 && std::isfinite(r.maxFps)) f.frameRateRanges.push_back(r);
        }
        if (controls.exposureAbsolute) {
            // A driver may state a minimum of 0; one unit, 0.0001 s, is used instead so that the
            // shortest exposure is never zero.
            f.minExposureSec = exposureSecondsOf(std::max<std::int64_t>(1, controls.exposureAbsolute->minimum));
            f.maxExposureSec = exposureSecondsOf(controls.exposureAbsolute->maximum);
        }
        // Sources of ISO in order of preference: the values of an ISO menu, the plain range of an
        // ISO control, then gain converted by isoOfGain. iso() and setCustomExposure() choose in
        // the same order, which keeps the limits and the settings on one scale.
        if (controls.iso && !controls.iso->menuValues.empty()) {
            const auto [lo, hi] = std::minmax_element(controls.iso->menuValues.begin(), controls.iso->menuValues.end());
            f.minIso = static_cast<double>(*lo);
            f.maxIso = static_cast<double>(*hi);
        } else if (controls.iso) {
            f.minIso = static_cast<double>(controls.iso->minimum);
            f.maxIso = static_cast<double>(controls.iso->maximum);
        } else if (controls.gain) {
            f.minIso = isoOfGain(controls.gain->minimum, *controls.gain);
            f.maxIso = isoOfGain(controls.gain->maximum, *controls.gain);
        }
        f.photoDimensions = {{f.width, f.height}};
        out.push_back(std::move(f));
    }
    return out;
}

// Walks formats, then sizes, then frame intervals. A refused ioctl marks the end of each list, and
// the loop limits end the walk even if a driver never refuses.
std::vector<V4l2SizeEntry> enumerateSizes(V4l2Io& io) {
    std::vector<V4l2SizeEntry> out;
    for (std::uint32_t fi = 0; fi < 64; ++fi) {
        v4l2_fmtdesc fd{};
        fd.index = fi;
        fd.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
        if (io.ioctl(VIDIOC_ENUM_FMT, &fd) != 0) break;
        if (!supportedPixelFormat(fd.pixelformat)) continue;
        for (std::uint32_t si = 0; si < 256; ++si) {
            v4l2_frmsizeenum fs{};
            fs.index = si;
            fs.pixel_format = fd.pixelformat;
            if (io.ioctl(VIDIOC_ENUM_FRAMESIZES, &fs) != 0) break;
            // Stepwise sizes are offered at their largest size only.
            const std::uint32_t w = fs.type == V4L2_FRMSIZE_TYPE_DISCRETE ? fs.discrete.width : fs.stepwise.max_width;
            const std::uint32_t h = fs.type == V4L2_FRMSIZE_TYPE_DISCRETE ? fs.discrete.height : fs.stepwise.max_height;
            V4l2SizeEntry e{fd.pixelformat, w, h, {}};
            for (std::uint32_t ii = 0; ii < 64; ++ii) {
                v4l2_frmivalenum iv{};
                iv.index = ii;
                iv.pixel_format = fd.pixelformat;
                iv.width = w;
                iv.height = h;
                if (io.ioctl(VIDIOC_ENUM_FRAMEINTERVALS, &iv) != 0) break;
                e.intervals.push_back(iv);
                // An interval that is not discrete describes the whole range in one entry, so
                // there is nothing further to ask for. The same holds for sizes below.
                if (iv.type != V4L2_FRMIVAL_TYPE_DISCRETE) break;
            }
            out.push_back(std::move(e));
            if (fs.type != V4L2_FRMSIZE_TYPE_DISCRETE) break;
        }
    }
    return out;
}

V4l2Controls queryControls(V4l2Io& io) {
    V4l2Controls c;
    c.exposureAuto = queryOne(io, V4L2_CID_EXPOSURE_AUTO);
    c.exposureAbsolute = queryOne(io, V4L2_CID_EXPOSURE_ABSOLUTE);
    c.iso = queryOne(io, V4L2_CID_ISO_SENSITIVITY);
    c.isoAuto = queryOne(io, V4L2_CID_ISO_SENSITIVITY_AUTO);
    c.gain = queryOne(io, V4L2_CID_GAIN);
    c.whiteBalanceAuto = queryOne(io, V4L2_CID_AUTO_WHITE_BALANCE);
    c.whiteBalanceTemperature = queryOne(io, V4L2_CID_WHITE_BALANCE_TEMPERATURE);
    c.zoom = queryOne(io, V4L2_CID_ZOOM_ABSOLUTE);
    c.focusAuto = queryOne(io, V4L2_CID_FOCUS_AUTO);
    return c;
}

// V4L2 counts absolute exposure in units of 100 microseconds, so 100 units are 0.01 s.
double exposureSecondsOf(std::int64_t units) { return static_cast<double>(units) * 100e-6; }

// Rounds to the nearest unit before fitting it to the control: 1/60 s is 166.7 units and becomes
// 167. Infinity and NaN give the minimum. The clamp to 1e15 comes before the cast, since
// converting a double that does not fit the integer type is undefined.
std::int64_t exposureUnitsOf(double seconds, const V4l2Control& c) {
    const double units = std::round(seconds / 100e-6);
    if (!std::isfinite(units)) return c.minimum;
    return clampToControl(static_cast<std::int64_t>(std::clamp(units, -1e15, 1e15)), c);
}

// Puts gain on an ISO-like scale where the control's minimum is ISO 100. With minimum 16, gain 32
// gives 100 * (16 + 16) / 16 = 200. With minimum 0 the base is 1, which avoids dividing by zero,
// and gain 3 gives 400.
double isoOfGain(std::int64_t gain, const V4l2Control& c) {
    const double base = std::max<double>(1, static_cast<double>(c.minimum));
    return 100 * (static_cast<double>(gain - c.minimum) + base) / base;
}

// The inverse of isoOfGain, so a change to one needs the same change in the other. With minimum
// 16, ISO 200 gives 2 * 16 - 16 + 16 = 32.
std::int64_t gainOfIso(double iso, const V4l2Control& c) {
    const double base = std::max<double>(1, static_cast<double>(c.minimum));
    const double g = std::round(iso / 100 * base - base + static_cast<double>(c.minimum));
    if (!std::isfinite(g)) return c.minimum;
    return clampToControl(static_cast<std::int64_t>(std::clamp(g, -1e15, 1e15)), c);
}

// The control's minimum counts as factor 1, so a range of 100 to 500 becomes 1 to 5. A minimum of
// zero or less cannot serve as the divisor, and the default range is returned.
ZoomRange zoomRangeOf(const std::optional<V4l2Control>& zoom) {
    if (!zoom || zoom->minimum <= 0 || zoom->maximum < zoom->minimum) return {};
    return {1, static_cast<double>(zoom->maximum) / static_cast<double>(zoom->minimum)};
}

// Searches 2000 to 10000 K in steps of 10 for the black body whose blue-to-red ratio is nearest.
// Comparing logarithms makes the miss relative, and a common factor on the gains cancels out. If
// the ratio has no finite logarithm, no candidate wins and 6500 stays.
double temperatureOfGains(WhiteBalanceGains g) {
    // The warmth of the light is the balance of blue against red.
    const double want = std::log(static_cast<double>(g.blue) / static_cast<double>(g.red));
    double best = 6500;
    double bestMiss = std::numeric_limits<double>::infinity();
    for (double k = 2000; k <= 10000; k += 10) {
        const WhiteBalanceGains t = blackBodyGains(k);
        const double miss = std::abs(std::log(static_cast<double>(t.blue) / static_cast<double>(t.red)) - want);
        if (miss < bestMiss) {
            bestMiss = miss;
            best = k;
        }
    }
    return best;
}

// Both parts are raised to at least 1, so the fraction is neither zero nor divided by zero. A
// value of 1000 with timescale 30000 is 1/30 s.
v4l2_fract timePerFrameOf(const FrameDuration& d) {
    return v4l2_fract{static_cast<std::uint32_t>(std::max<std::int64_t>(1, d.value)),
                      static_cast<std::uint32_t>(std::max<std::int32_t>(1, d.timescale))};
}

// Needs a non-null io. The controls are read before the formats because formatsFrom takes the
// exposure and ISO limits from them.
V4l2Camera::V4l2Camera(std::string path, std::unique_ptr<V4l2Io> io) : path_(std::move(path)), io_(std::move(io)) {
    controls_ = queryControls(*io_);
    const auto sizes = enumerateSizes(*io_);
    formats_ = formatsFrom(sizes, controls_);
    // The same test as in formatsFrom, so pixelFormats_[i] belongs to formats_[i]. start() uses
    // active_ as the index into both; if the two filters differ, it asks the driver for the wrong
    // pixel format.
    for (const auto& s : sizes)
        if (supportedPixelFormat(s.pixelFormat) && s.width && s.height) pixelFormats_.push_back(s.pixelFormat);
    zoomRange_ = zoomRangeOf(controls_.zoom);
    // The format the device has now, when it is one of ours; else the first.
    v4l2_format f{};
    f.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    if (io_->ioctl(VIDIOC_G_FMT, &f) == 0) {
        const std::string id = fourccText(f.fmt.pix.pixelformat) + "-" + std::to_string(f.fmt.pix.width) + "x" +
                               std::to_string(f.fmt.pix.height);
        for (std::size_t i = 0; i < formats_.size(); ++i)
            if (formats_[i].id == id) active_ = i;
    }
}

V4l2Camera::~V4l2Camera() { stop(); }

std::optional<std::int64_t> V4l2Camera::control(std::uint32_t id) const {
    v4l2_control c{};
    c.id = id;
    std::lock_guard lock(mutex_);
    if (io_->ioctl(VIDIOC_G_CTRL, &c) != 0) return std::nullopt;
    return c.value;
}

// The plain V4L2 control call carries a 32-bit value, hence the clamp. This does not fit the value
// to the control's own range; callers do that with clampToControl. It takes mutex_ itself.
DeviceResult V4l2Camera::setControl(std::uint32_t id, std::int64_t value) {
    v4l2_control c{};
    c.id = id;
    c.value = static_cast<std::int32_t>(std::clamp<std::int64_t>(value, INT32_MIN, INT32_MAX));
    std::lock_guard lock(mutex_);
    if (io_->ioctl(VIDIOC_S_CTRL, &c) != 0)
        return unexpected(deviceError(path_, "VIDIOC_S_CTRL", "kamera nastavení nepřijala", errno));
    return {};
}

// The raw value over the control's minimum: 250 with minimum 100 is 2.5. A camera without usable
// zoom, or one whose value cannot be read, reports 1.
double V4l2Camera::zoomFactor() const {
    if (!controls_.zoom || controls_.zoom->minimum <= 0) return 1;
    const auto v = control(V4L2_CID_ZOOM_ABSOLUTE);
    return v ? static_cast<double>(*v) / static_cast<double>(controls_.zoom->minimum) : 1;
}

// Without a zoom control only factor 1 succeeds, since that is what the camera already shows.
// Otherwise the factor is scaled by the minimum: 2.5 with minimum 100 asks for 250.
DeviceResult V4l2Camera::setZoomFactor(double factor) {
    if (!controls_.zoom || controls_.zoom->minimum <= 0) {
        if (std::abs(factor - 1) < 1e-9) return {};
        return unexpected(Error{"V4L2", "kamera nemá zoom"});
    }
    const double before = zoomFactor();
    const double v = std::round(factor * static_cast<double>(controls_.zoom->minimum));
    if (!std::isfinite(v)) return unexpected(Error{"V4L2", "neplatný zoom"});
    if (auto r = setControl(V4L2_CID_ZOOM_ABSOLUTE, clampToControl(static_cast<std::int64_t>(v), *controls_.zoom)); !r)
        return r;
    // The value is read back because clamping, the step or the driver may have settled on another
    // one. The observer hears the real factor, and only when it changed.
    const double after = zoomFactor();
    std::shared_ptr<DeviceObserver> o;
    {
        std::lock_guard lock(mutex_);
        o = observer_;
    }
    if (after != before && o && o->zoomChanged) o->zoomChanged(after);
    return {};
}

// The rate is ignored: zoom jumps to the target in one step.
DeviceResult V4l2Camera::rampZoom(double factor, double) { return setZoomFactor(factor); }

CameraFormat V4l2Camera::activeFormat() const {
    std::lock_guard lock(mutex_);
    return formats_.empty() ? CameraFormat{} : formats_[active_];
}

// Accepts only a format equal to one in formats_. active_ changes while the stream is stopped; if
// the restart fails, its error is returned and the new format stays selected.
DeviceResult V4l2Camera::setActiveFormat(const CameraFormat& format) {
    const auto it = std::find(formats_.begin(), formats_.end(), format);
    if (it == formats_.end()) return unexpected(Error{"V4L2", "neznámý formát"});
    const bool wasRunning = running_;
    if (wasRunning) stop();
    {
        std::lock_guard lock(mutex_);
        active_ = static_cast<std::size_t>(it - formats_.begin());
    }
    if (wasRunning) return start();
    return {};
}

DeviceResult V4l2Camera::lock() {
    std::lock_guard lock(mutex_);
    if (locked_) return unexpected(Error{"V4L2", "kamera je už zamčená"});
    locked_ = true;
    return {};
}

void V4l2Camera::unlock() {
    std::lock_guard lock(mutex_);
    locked_ = false;
}

// Both controls are needed: one to switch automatic exposure off, the other to set the time.
bool V4l2Camera::supportsCustomExposure() const {
    return controls_.exposureAbsolute.has_value() && controls_.exposureAuto.has_value();
}

bool V4l2Camera::isCustomExposure() const {
    if (!controls_.exposureAuto) return false;
    const auto v = control(V4L2_CID_EXPOSURE_AUTO);
    return v && *v == kExposureManual;
}

DeviceResult V4l2Camera::setAutoExposure() {
    if (!controls_.exposureAuto) return {};
    // Cameras offer aperture priority (automatic time) where they lack full automatic.
    const std::int64_t mode = controls_.exposureAuto->maximum >= V4L2_EXPOSURE_APERTURE_PRIORITY
                                  ? V4L2_EXPOSURE_APERTURE_PRIORITY
                                  : V4L2_EXPOSURE_AUTO;
    // If the driver refuses the preferred mode, full automatic is tried and its result is
    // returned.
    if (auto r = setControl(V4L2_CID_EXPOSURE_AUTO, mode); !r)
        return setControl(V4L2_CID_EXPOSURE_AUTO, V4L2_EXPOSURE_AUTO);
    if (controls_.isoAuto) (void)setControl(V4L2_CID_ISO_SENSITIVITY_AUTO, V4L2_ISO_SENSITIVITY_AUTO);
    return {};
}

// Gives 0 without an exposure control, and the control's default when the current value cannot be
// read.
double V4l2Camera::exposureDurationSec() const {
    if (!controls_.exposureAbsolute) return 0;
    const auto v = control(V4L2_CID_EXPOSURE_ABSOLUTE);
    return exposureSecondsOf(v.value_or(controls_.exposureAbsolute->defaultValue));
}

double V4l2Camera::iso() const {
    if (controls_.iso) {
        const auto v = control(V4L2_CID_ISO_SENSITIVITY);
        if (!v) return 0;
        // For a menu control the driver returns an index rather than the ISO itself, so the number
        // is looked up in the values read at construction. An index past the end gives 0.
        if (!controls_.iso->menuValues.empty()) {
            const auto i = static_cast<std::size_t>(std::max<std::int64_t>(0, *v - controls_.iso->minimum));
            return i < controls_.iso->menuValues.size() ? static_cast<double>(controls_.iso->menuValues[i]) : 0;
        }
        return static_cast<double>(*v);
    }
    if (controls_.gain) return isoOfGain(control(V4L2_CID_GAIN).value_or(controls_.gain->minimum), *controls_.gain);
    return 0;
}

DeviceResult V4l2Camera::setCustomExposure(double seconds, float iso) {
    if (!supportsCustomExposure()) return unexpected(Error{"V4L2", "ruční expozice nejde"});
    // Manual mode comes first, because a driver may refuse an exposure time while automatic
    // exposure is running.
    if (auto r = setControl(V4L2_CID_EXPOSURE_AUTO, kExposureManual); !r) return r;
    if (auto r = setControl(V4L2_CID_EXPOSURE_ABSOLUTE, exposureUnitsOf(seconds, *controls_.exposureAbsolute)); !r)
        return r;
    if (controls_.iso) {
        if (controls_.isoAuto) (void)setControl(V4L2_CID_ISO_SENSITIVITY_AUTO, V4L2_ISO_SENSITIVITY_MANUAL);
        std::int64_t value = static_cast<std::int64_t>(std::llround(iso));
        if (!controls_.iso->menuValues.empty()) {
            // The menu index of the nearest ISO.
            const auto& m = controls_.iso->menuValues;
            std::size_t best = 0;
            // The strict comparison keeps the earlier entry on a tie. For a menu of 100, 200, 400
            // and 800, ISO 250 misses 200 by 50 and 400 by 150, so entry 1 is chosen.
            for (std::size_t i = 1; i < m.size(); ++i)
                if (std::abs(static_cast<double>(m[i]) - iso) < std::abs(static_cast<double>(m[best]) - iso)) best = i;
            value = controls_.iso->minimum + static_cast<std::int64_t>(best);
        }
        return setControl(V4L2_CID_ISO_SENSITIVITY, clampToControl(value, *controls_.iso));
    }
    if (controls_.gain) return setControl(V4L2_CID_GAIN, gainOfIso(iso, *controls_.gain));
    return {};
}

WhiteBalanceGains V4l2Camera::gainsForTemperature(float kelvin) const { return blackBodyGains(kelvin); }

// The control takes a temperature, not gains, so the nearest temperature is sent. Automatic
// balance is switched off first, since it would otherwise keep control of the colour.
DeviceResult V4l2Camera::lockWhiteBalance(WhiteBalanceGains gains) {
    if (!controls_.whiteBalanceTemperature) return unexpected(Error{"V4L2", "vyvážení bílé nejde"});
    if (controls_.whiteBalanceAuto)
        if (auto r = setControl(V4L2_CID_AUTO_WHITE_BALANCE, 0); !r) return r;
    const double k = temperatureOfGains(gains);
    return setControl(V4L2_CID_WHITE_BALANCE_TEMPERATURE,
                      clampToControl(static_cast<std::int64_t>(std::llround(k)), *controls_.whiteBalanceTemperature));
}

// A camera without this control has nothing to switch, and that counts as success. setAutoFocus()
// treats a missing control the same way.
DeviceResult V4l2Camera::setAutoWhiteBalance() {
    if (!controls_.whiteBalanceAuto) return {};
    return setControl(V4L2_CID_AUTO_WHITE_BALANCE, 1);
}

DeviceResult V4l2Camera::setAutoFocus() {
    if (!controls_.focusAuto) return {};
    return setControl(V4L2_CID_FOCUS_AUTO, 1);
}

DeviceResult V4l2Camera::setFrameDuration(std::optional<FrameDuration> duration) {
    v4l2_streamparm p{};
    p.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    if (duration) {
        p.parm.capture.timeperframe = timePerFrameOf(*duration);
    } else {
        // The format's own rate: its fastest.
        const CameraFormat f = activeFormat();
        double best = 30;
        if (!f.frameRateRanges.empty()) {
            best = 0;
            for (const auto& r : f.frameRateRanges) best = std::max(best, r.maxFps);
        }
        // The factor of 1000 keeps fractional rates: 29.97 fps becomes 1000/29970 s. Without known
        // ranges the rate is 30.
        p.parm.capture.timeperframe = timePerFrameOf({1000, static_cast<std::int32_t>(std::llround(best * 1000))});
    }
    std::lock_guard lock(mutex_);
    if (io_->ioctl(VIDIOC_S_PARM, &p) != 0)
        return unexpected(deviceError(path_, "VIDIOC_S_PARM", "kamera snímkovou frekvenci nepřijala", errno));
    return {};
}

void V4l2Camera::setObserver(std::shared_ptr<DeviceObserver> observer) {
    std::lock_guard lock(mutex_);
    observer_ = std::move(observer);
}

DeviceResult V4l2Camera::start() {
    if (running_) return {};
    if (formats_.empty()) return unexpected(Error{"V4L2", "kamera nenabízí žádný známý formát"});
    const CameraFormat f = activeFormat();
    std::uint32_t fourcc = 0;
    {
        std::lock_guard lock(mutex_);
        fourcc = pixelFormats_[active_];
        v4l2_format fmt{};
        fmt.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
        fmt.fmt.pix.width = static_cast<std::uint32_t>(f.width);
        fmt.fmt.pix.height = static_cast<std::uint32_t>(f.height);
        fmt.fmt.pix.pixelformat = fourcc;
        fmt.fmt.pix.field = V4L2_FIELD_NONE;
        if (io_->ioctl(VIDIOC_S_FMT, &fmt) != 0)
            return unexpected(deviceError(path_, "VIDIOC_S_FMT", "kamera formát obrazu nepřijala", errno));
    }
    // A capture thread that ended by itself after an error is still joinable, and assigning a new
    // thread over it would terminate the program.
    if (thread_.joinable()) thread_.join();
    stopping_ = false;
    // Set before the thread exists, because run() may fail at once and clear it; setting it
    // afterwards could overwrite that.
    running_ = true;
    thread_ = std::thread([this, fourcc, f] { run(fourcc, f.width, f.height); });
    return {};
}

void V4l2Camera::stop() {
    stopping_ = true;
    if (thread_.joinable()) {
        // A thread cannot join itself, and stop() may be called from an observer running on the
        // capture thread.
        if (thread_.get_id() == std::this_thread::get_id())
            thread_.detach();
        else
            thread_.join();
    }
    running_ = false;
}

// Body of the capture thread: requests and maps buffers, queues them, starts the stream, then
// takes, decodes and requeues them until stopping_ is set. Each way out goes through release().
void V4l2Camera::run(std::uint32_t fourcc, int width, int height) {
    struct Buffer {
        void* data = nullptr;
        std::size_t length = 0;
    };
    std::vector<Buffer> buffers;
    const auto fail = [this](const Error& e) {
        running_ = false;
        std::shared_ptr<DeviceObserver> o;
        {
            std::lock_guard lock(mutex_);
            o = observer_;
        }
        if (o && o->runtimeError) o->runtimeError(e);
    };
    // Streaming ends before the buffers are unmapped, and they are unmapped before the driver is
    // asked to free them, as it may refuse while they are mapped. It also cleans up a
    // half-finished setup. Buffers left allocated could make the driver refuse the next format
    // change.
    const auto release = [&] {
        std::lock_guard lock(mutex_);
        int type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
        io_->ioctl(VIDIOC_STREAMOFF, &type);
        for (auto& b : buffers)
            if (b.data) io_->unmap(b.data, b.length);
        v4l2_requestbuffers none{};
        none.count = 0;
        none.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
        none.memory = V4L2_MEMORY_MMAP;
        io_->ioctl(VIDIOC_REQBUFS, &none);
    };
    bool ok = false;
    const char* refused = nullptr; // the call that failed, for the log
    int err = 0;
    {
        std::lock_guard lock(mutex_);
        // Remembers the first refused call and its errno at once, before later calls can overwrite
        // it.
        const auto step = [&](bool done, const char* call) {
            if (!done && !refused) {
                refused = call;
                err = errno;
            }
            return done;
        };
        v4l2_requestbuffers req{};
        req.count = 4;
        req.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
        req.memory = V4L2_MEMORY_MMAP;
        ok = step(io_->ioctl(VIDIOC_REQBUFS, &req) == 0, "VIDIOC_REQBUFS");
        if (ok && req.count == 0) {
            errno = ENOMEM; // a driver with no buffer to give
            ok = step(false, "VIDIOC_REQBUFS");
        }
        // The driver may grant another number than the four requested and writes it back to
        // req.count.
        for (std::uint32_t i = 0; ok && i < req.count; ++i) {
            v4l2_buffer b{};
            b.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
            b.memory = V4L2_MEMORY_MMAP;
            b.index = i;
            ok = step(io_->ioctl(VIDIOC_QUERYBUF, &b) == 0, "VIDIOC_QUERYBUF");
            if (!ok) break;
            Buffer m{io_->map(b.length, b.m.offset), b.length};
            // Stored before the checks, so release() also unmaps a buffer that was mapped but
            // could not be queued.
            buffers.push_back(m);
            ok = step(m.data != nullptr, "mmap") && step(io_->ioctl(VIDIOC_QBUF, &b) == 0, "VIDIOC_QBUF");
        }
        int type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
        ok = ok && step(io_->ioctl(VIDIOC_STREAMON, &type) == 0, "VIDIOC_STREAMON");
    }
    if (!ok) {
        const Error e = deviceError(path_, refused, "snímání nejde spustit", err);
        release();
        fail(e);
        return;
    }
    FrameDecoder decoder(fourcc == V4L2_PIX_FMT_MJPEG ? FrameEncoding::Mjpeg : FrameEncoding::Yuyv, width, height);
    std::int64_t sequence = 0;
    while (!stopping_) {
        // The timeout lets the loop look at stopping_ again even when no frames arrive, so stop()
        // is not left waiting for one.
        if (!io_->waitReadable(100)) continue;
        v4l2_buffer b{};
        b.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
        b.memory = V4L2_MEMORY_MMAP;
        int got;
        {
            std::lock_guard lock(mutex_);
            got = io_->ioctl(VIDIOC_DQBUF, &b);
        }
        if (got != 0) {
            if (errno == EAGAIN) continue;
            // Built before release(), whose own ioctls could change errno.
            const Error e = deviceError(path_, "VIDIOC_DQBUF", "snímek z kamery nejde přečíst", errno);
            release();
            fail(e);
            return;
        }
        // The index and length come from the driver; the view must not reach past the mapping. An
        // empty frame is skipped, but its buffer still goes back.
        if (b.index < buffers.size() && b.bytesused > 0 && b.bytesused <= buffers[b.index].length) {
            const std::string_view bytes(static_cast<const char*>(buffers[b.index].data), b.bytesused);
            if (auto image = decoder.decode(bytes)) {
                CameraFrame frame;
                frame.image = std::move(*image);
                // Copied, because the mapped bytes belong to the driver again once the buffer is
                // requeued.
                if (fourcc == V4L2_PIX_FMT_MJPEG) frame.jpeg.assign(bytes);
                // Counts decoded frames only, so a frame that fails to decode leaves no gap in the
                // numbers.
                frame.sequence = sequence++;
                std::shared_ptr<DeviceObserver> o;
                {
                    std::lock_guard lock(mutex_);
                    o = observer_;
                }
                if (o && o->frame) o->frame(frame);
            }
        }
        // Done for skipped frames too; otherwise the driver would gradually run out of buffers to
        // fill.
        std::lock_guard lock(mutex_);
        io_->ioctl(VIDIOC_QBUF, &b);
    }
    release();
}

std::vector<std::string> V4l2Backend::nodes() const {
    std::vector<std::string> out;
    std::error_code ec;
    for (std::filesystem::directory_iterator it(devDir_, ec), end; !ec && it != end; it.increment(ec)) {
        const std::string name = it->path().filename().string();
        if (name.rfind("video", 0) == 0) out.push_back(it->path().string());
    }
    // Shorter paths come first, so video2 precedes video10, which plain text order would reverse.
    std::sort(out.begin(), out.end(), [](const std::string& a, const std::string& b) {
        return a.size() != b.size() ? a.size() < b.size() : a < b;
    });
    return out;
}

// Returns the first node that opens, can capture and stream, and offers a supported format. The
// requested facing is not used.
std::shared_ptr<CameraDevice> V4l2Backend::defaultDevice(Facing) {
    for (const std::string& node : nodes()) {
        auto io = openV4l2(node);
        if (!io) continue;
        v4l2_capability cap{};
        if (io->ioctl(VIDIOC_QUERYCAP, &cap) != 0) continue;
        // One device may have several nodes. device_caps, when present, describes the node that
        // was opened, while capabilities covers the device as a whole.
        const std::uint32_t caps = (cap.capabilities & V4L2_CAP_DEVICE_CAPS) ? cap.device_caps : cap.capabilities;
        if (!(caps & V4L2_CAP_VIDEO_CAPTURE) || !(caps & V4L2_CAP_STREAMING)) continue;
        auto camera = std::make_shared<V4l2Camera>(node, std::move(io));
        if (!camera->formats().empty()) return camera;
    }
    return nullptr;
}

// One node that opens is enough, and the handle is closed again at once. With no nodes there is
// nothing to be denied, so the answer is "granted".
std::string V4l2Backend::permissionStatus() {
    const auto all = nodes();
    if (all.empty()) return "granted";
    for (const std::string& node : all)
        if (openV4l2(node)) return "granted";
    return "denied";
}

} // namespace tarn::camera

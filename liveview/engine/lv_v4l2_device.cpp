// Video4Linux2 cameras for the live view: enumerated by their capture nodes,
// named by bus id, streamed by mmap on a thread of their own and turned into
// NV12. EACCES when opening means the user may not use the camera.
#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <thread>

#include <fcntl.h>
#include <linux/videodev2.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <unistd.h>

#include "core/logger.h"
#include "core/system_error_text.h"
#include "engine/lv_capture_source.h"
#include "engine/lv_nv12_convert.h"

namespace tarn::liveview {

namespace {

const Logger& v4l2Log() {
    static const Logger log("cz.tarn.app", "liveview");
    return log;
}

// A signal can interrupt the call before it is done, so EINTR repeats it instead of counting as a
// device error. On other failures errno is left for the caller.
int v4l2Ioctl(int fd, unsigned long request, void* arg) {
    int r;
    do {
        r = ::ioctl(fd, request, arg);
    } while (r < 0 && errno == EINTR);
    return r;
}

bool v4l2Supported(std::uint32_t f) {
    return f == V4L2_PIX_FMT_YUYV || f == V4L2_PIX_FMT_MJPEG || f == V4L2_PIX_FMT_NV12;
}

// The driver's text fields have a fixed size, so the length is bounded by the field even if no
// zero byte is found. Control characters become spaces.
std::string v4l2Text(const std::uint8_t* bytes, std::size_t size) {
    std::string s(reinterpret_cast<const char*>(bytes), strnlen(reinterpret_cast<const char*>(bytes), size));
    for (char& c : s)
        if (static_cast<unsigned char>(c) < 32) c = ' ';
    return s;
}

LvFailure v4l2OpenFailure(int error, const std::string& path) {
    if (error == EACCES || error == EPERM)
        return {"E_LV_PERMISSION", "Tarn nemá přístup ke kameře (Nastavení → Soukromí → Kamera)"};
    if (error == ENOENT || error == ENODEV || error == ENXIO) return {"E_LV_SOURCE", "Zdroj obrazu není připojený"};
    return {"E_LV_SOURCE", systemError("E_LV_SOURCE", "Zdroj obrazu nejde otevřít", path, error, v4l2Log()).message};
}

// A stream that stops: Czech for the screen, the node, the call and the system's words for the log.
std::string v4l2RunFailure(const std::string& path, const char* call, int error) {
    return systemError("E_LV_SOURCE", "Zdroj obrazu selhal", path, error, v4l2Log(), call).message;
}

// Lists the frame rates for one format and size. The driver gives intervals in seconds per frame,
// so each is inverted: 1/30 becomes 30. An empty list means it named none.
std::vector<LvFrameRateRange> v4l2Rates(int fd, std::uint32_t fourcc, std::uint32_t w, std::uint32_t h) {
    std::vector<LvFrameRateRange> out;
    const auto rate = [](const v4l2_fract& f) {
        return f.numerator == 0 ? 0.0 : static_cast<double>(f.denominator) / f.numerator;
    };
    for (std::uint32_t i = 0; i < 64; ++i) {
        v4l2_frmivalenum iv{};
        iv.index = i;
        iv.pixel_format = fourcc;
        iv.width = w;
        iv.height = h;
        if (v4l2Ioctl(fd, VIDIOC_ENUM_FRAMEINTERVALS, &iv) != 0) break;
        if (iv.type == V4L2_FRMIVAL_TYPE_DISCRETE) {
            const double r = rate(iv.discrete);
            out.push_back({r, r});
        } else {
            // The longest interval is the lowest rate: a maximum of 1/5 s and a minimum of 1/30 s
            // give the range 5 to 30. Such a range comes as a single entry, so the loop ends.
            out.push_back({rate(iv.stepwise.max), rate(iv.stepwise.min)});
            break;
        }
    }
    return out;
}

// One camera, opened on first use by formats() or configure() and kept open until destruction.
// Call configure() before start() and not during a run, because run() reads the descriptor, format
// and size on its own thread without a lock. The sink's callbacks are called on that thread.
class LvV4l2Device final : public LvCaptureDevice {
public:
    explicit LvV4l2Device(LvV4l2Entry entry) : entry_(std::move(entry)) {}
    ~LvV4l2Device() override {
        // The thread must end before the descriptor is closed, since run() uses it up to its last
        // cleanup call.
        stop();
        if (fd_ >= 0) ::close(fd_);
    }

    std::vector<LvCaptureFormat> formats() override {
        // A failed open gives an empty list; configure() then tries again and reports the reason.
        if (fd_ < 0 && !open()) return {};
        std::vector<LvCaptureFormat> out;
        for (std::uint32_t i = 0; i < 64; ++i) {
            v4l2_fmtdesc fd{};
            fd.index = i;
            fd.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
            if (v4l2Ioctl(fd_, VIDIOC_ENUM_FMT, &fd) != 0) break;
            if (!v4l2Supported(fd.pixelformat)) continue;
            for (std::uint32_t j = 0; j < 256; ++j) {
                v4l2_frmsizeenum fs{};
                fs.index = j;
                fs.pixel_format = fd.pixelformat;
                // Only discrete sizes are listed; a format that describes its sizes as a range
                // adds nothing.
                if (v4l2Ioctl(fd_, VIDIOC_ENUM_FRAMESIZES, &fs) != 0 || fs.type != V4L2_FRMSIZE_TYPE_DISCRETE) break;
                const auto w = fs.discrete.width;
                const auto h = fs.discrete.height;
                // NV12 stores colour at half the width and height, so both sides must be even.
                if (w < 2 || h < 2 || w > kLvMaxPictureSide || h > kLvMaxPictureSide || w % 2 || h % 2) continue;
                out.push_back(
                    {fd.pixelformat, static_cast<int>(w), static_cast<int>(h), v4l2Rates(fd_, fd.pixelformat, w, h)});
            }
        }
        return out;
    }

    Expected<void, LvFailure> configure(const LvCaptureFormat& format, double fps) override {
        if (fd_ < 0 && !open()) return unexpected(v4l2OpenFailure(openError_, entry_.path));
        v4l2_format f{};
        f.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
        f.fmt.pix.width = static_cast<std::uint32_t>(format.width);
        f.fmt.pix.height = static_cast<std::uint32_t>(format.height);
        f.fmt.pix.pixelformat = format.fourcc;
        f.fmt.pix.field = V4L2_FIELD_NONE;
        // The driver may change the requested size or pixel format to one it supports, so the
        // values it wrote back are checked and stored, not the ones asked for.
        if (v4l2Ioctl(fd_, VIDIOC_S_FMT, &f) != 0 || !v4l2Supported(f.fmt.pix.pixelformat) || f.fmt.pix.width % 2 ||
            f.fmt.pix.height % 2 || f.fmt.pix.width > kLvMaxPictureSide || f.fmt.pix.height > kLvMaxPictureSide)
            return unexpected(LvFailure{"E_LV_SOURCE", "Zdroj obrazu nejde použít"});
        fourcc_ = f.fmt.pix.pixelformat;
        width_ = static_cast<int>(f.fmt.pix.width);
        height_ = static_cast<int>(f.fmt.pix.height);
        v4l2_streamparm parm{};
        parm.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
        parm.parm.capture.timeperframe.numerator = 1000;
        // The rate goes in as a fraction with three decimals: 29.97 becomes an interval of
        // 1000/29970 s. A driver that refuses it is only logged, and the stream runs at its own
        // rate.
        parm.parm.capture.timeperframe.denominator = static_cast<std::uint32_t>(std::lround(fps * 1000));
        if (v4l2Ioctl(fd_, VIDIOC_S_PARM, &parm) != 0)
            v4l2Log().notice("Live View: snímkovou frekvenci nejde nastavit: ", std::strerror(errno));
        return {};
    }

    void start(LvCaptureSink sink) override {
        stop();
        // Must be cleared before the thread starts, or a restarted run would leave its loop at
        // once.
        stopping_ = false;
        thread_ = std::thread([this, sink = std::move(sink)] { run(sink); });
    }

    // Returns at once when no thread was started. Otherwise it waits for run() to notice the flag,
    // which an idle camera delays by up to the 100 ms poll. Do not call it from a sink callback:
    // the thread would be joining itself.
    void stop() override {
        if (!thread_.joinable()) return;
        stopping_ = true;
        thread_.join();
    }

private:
    bool open() {
        fd_ = ::open(entry_.path.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
        if (fd_ < 0) openError_ = errno;
        return fd_ >= 0;
    }

    // The capture thread: requests and maps buffers, queues them, starts the stream, then passes
    // each filled buffer through the converter to the sink. A failure cleans up first and then
    // reports through sink.status; a requested stop ends without a status call.
    void run(const LvCaptureSink& sink) {
        struct Mapped {
            void* data = nullptr;
            std::size_t length = 0;
        };
        std::vector<Mapped> buffers;
        // The order matters: the stream stops first, then the mappings go, and only then does a
        // request for zero buffers free the driver's memory, which it may refuse while buffers are
        // mapped. It also serves a setup that failed halfway.
        const auto release = [&] {
            int type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
            v4l2Ioctl(fd_, VIDIOC_STREAMOFF, &type);
            for (auto& b : buffers)
                if (b.data) ::munmap(b.data, b.length);
            v4l2_requestbuffers none{};
            none.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
            none.memory = V4L2_MEMORY_MMAP;
            v4l2Ioctl(fd_, VIDIOC_REQBUFS, &none);
        };
        v4l2_requestbuffers req{};
        req.count = 4;
        req.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
        req.memory = V4L2_MEMORY_MMAP;
        const char* call = "VIDIOC_REQBUFS"; // the step that failed, for the log
        bool ok = v4l2Ioctl(fd_, VIDIOC_REQBUFS, &req) == 0;
        if (ok && req.count == 0) {
            errno = ENOMEM; // a driver with no buffer to give
            ok = false;
        }
        // The driver may grant a number other than 4, so the loop follows the count it wrote back.
        // The first failure ends the loop with `call` and errno describing it.
        for (std::uint32_t i = 0; ok && i < req.count; ++i) {
            v4l2_buffer b{};
            b.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
            b.memory = V4L2_MEMORY_MMAP;
            b.index = i;
            call = "VIDIOC_QUERYBUF";
            ok = v4l2Ioctl(fd_, VIDIOC_QUERYBUF, &b) == 0;
            if (!ok) break;
            call = "mmap";
            void* data = ::mmap(nullptr, b.length, PROT_READ | PROT_WRITE, MAP_SHARED, fd_, b.m.offset);
            ok = data != MAP_FAILED;
            // Stored even when mmap failed, with a null pointer that release() skips. Position i
            // in the vector is the driver's buffer index i, which the loop below relies on.
            buffers.push_back({ok ? data : nullptr, b.length});
            if (ok) call = "VIDIOC_QBUF";
            ok = ok && v4l2Ioctl(fd_, VIDIOC_QBUF, &b) == 0;
        }
        int type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
        if (ok) call = "VIDIOC_STREAMON";
        ok = ok && v4l2Ioctl(fd_, VIDIOC_STREAMON, &type) == 0;
        if (!ok) {
            // The message is built before release(), whose own calls could overwrite errno.
            const std::string why = v4l2RunFailure(entry_.path, call, errno);
            release();
            if (sink.status) sink.status(false, why);
            return;
        }
        LvNv12Converter converter(fourcc_, width_, height_);
        std::uint32_t lastSequence = 0;
        bool haveSequence = false;
        while (!stopping_) {
            pollfd p{fd_, POLLIN, 0};
            // The timeout lets the loop look at stopping_ even when the camera sends nothing.
            if (::poll(&p, 1, 100) <= 0) continue;
            v4l2_buffer b{};
            b.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
            b.memory = V4L2_MEMORY_MMAP;
            if (v4l2Ioctl(fd_, VIDIOC_DQBUF, &b) != 0) {
                // The descriptor is non-blocking, so a wake-up without a filled buffer is normal
                // and not a failure.
                if (errno == EAGAIN) continue;
                const bool gone = errno == ENODEV;
                const std::string why =
                    gone ? "Zdroj obrazu byl odpojen" : v4l2RunFailure(entry_.path, "VIDIOC_DQBUF", errno);
                release();
                if (sink.status) sink.status(false, why);
                return;
            }
            // The driver's sequence counts frames it had no buffer for.
            if (haveSequence && b.sequence > lastSequence + 1 && sink.dropped)
                for (std::uint32_t k = lastSequence + 1; k < b.sequence && k < lastSequence + 1000; ++k) sink.dropped();
            // Kept for the next gap check. After 10, a frame numbered 13 reports two drops, for 11
            // and 12; one gap reports at most 999. haveSequence keeps the first frame from being
            // compared with 0.
            lastSequence = b.sequence;
            haveSequence = true;
            // Index and length come from the driver and are checked so that the span stays inside
            // the mapping.
            if (b.index < buffers.size() && b.bytesused > 0 && b.bytesused <= buffers[b.index].length &&
                (b.flags & V4L2_BUF_FLAG_ERROR) == 0) {
                const std::span<const std::uint8_t> bytes(static_cast<const std::uint8_t*>(buffers[b.index].data),
                                                          b.bytesused);
                // Seconds and microseconds are joined into seconds: 2 and 500000 give 2.5.
                const double pts = static_cast<double>(b.timestamp.tv_sec) + b.timestamp.tv_usec / 1e6;
                if (auto picture = converter.convert(bytes)) {
                    if (sink.picture) sink.picture(picture, pts);
                } else if (sink.dropped) {
                    sink.dropped();
                }
            }
            // Each dequeued buffer goes back, used or not, or the driver would run out of them.
            // This comes after the conversion because the driver may write to the buffer again
            // from here on.
            v4l2Ioctl(fd_, VIDIOC_QBUF, &b);
        }
        release();
    }

    const LvV4l2Entry entry_;
    int fd_ = -1;
    int openError_ = ENODEV;
    std::uint32_t fourcc_ = 0;
    int width_ = 0;
    int height_ = 0;
    // Atomic because stop() sets it on the caller's thread while run() reads it on its own.
    std::atomic<bool> stopping_{false};
    std::thread thread_;
};

} // namespace

// Lists the nodes that can be opened, capture video and stream. A directory that cannot be read
// gives an empty list, and a node that does not open is left out without an error.
std::vector<LvV4l2Entry> lvEnumerateV4l2(const std::string& devDir) {
    std::vector<std::string> nodes;
    std::error_code ec;
    for (std::filesystem::directory_iterator it(devDir, ec), end; !ec && it != end; it.increment(ec)) {
        const std::string name = it->path().filename().string();
        if (name.rfind("video", 0) == 0) nodes.push_back(it->path().string());
    }
    std::sort(nodes.begin(), nodes.end(), [](const std::string& a, const std::string& b) {
        // Shorter names come first, so video2 stands before video10, which plain text order would
        // reverse.
        return a.size() != b.size() ? a.size() < b.size() : a < b;
    });
    std::vector<LvV4l2Entry> out;
    for (const auto& node : nodes) {
        const int fd = ::open(node.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0) continue;
        v4l2_capability cap{};
        const bool queried = v4l2Ioctl(fd, VIDIOC_QUERYCAP, &cap) == 0;
        ::close(fd);
        if (!queried) continue;
        // capabilities describes the whole device, device_caps this node alone. One camera may
        // have several nodes, so the node's own flags are used where the driver gives them.
        const std::uint32_t caps = (cap.capabilities & V4L2_CAP_DEVICE_CAPS) ? cap.device_caps : cap.capabilities;
        if (!(caps & V4L2_CAP_VIDEO_CAPTURE) || !(caps & V4L2_CAP_STREAMING)) continue;
        LvV4l2Entry entry{node, v4l2Text(cap.bus_info, sizeof cap.bus_info), v4l2Text(cap.card, sizeof cap.card)};
        if (entry.uniqueId.empty()) entry.uniqueId = "video";
        // Two capture nodes on one bus id: the later one gets a number.
        int same = 0;
        for (const auto& e : out)
            if (e.uniqueId.rfind(entry.uniqueId, 0) == 0) ++same;
        // The comparison is by prefix so that ids already numbered count too: after "x" and "x#2"
        // a third node finds two matches and becomes "x#3".
        if (same > 0) entry.uniqueId += "#" + std::to_string(same + 1);
        out.push_back(std::move(entry));
    }
    return out;
}

std::unique_ptr<LvCaptureDevice> lvMakeV4l2Device(LvV4l2Entry entry) {
    return std::make_unique<LvV4l2Device>(std::move(entry));
}

} // namespace tarn::liveview

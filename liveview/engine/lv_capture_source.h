#pragma once
// The live view's local video sources: their ids and listing, and
// LvCaptureSource, one camera that delivers NV12 pictures with their
// presentation times on a thread of its own and reports trouble as status
// messages. Devices: the synthetic test pattern ("builtin:pattern", always
// listed) and Video4Linux2 cameras ("external:" + the device's bus id,
// found among the enumerated devices, never turned into a path).
#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "core/expected.h"
#include "engine/lv_capture_format.h"
#include "engine/lv_picture.h"
#include "transport/lv_failure.h"
#include "transport/lv_values.h"

namespace tarn::liveview {

inline constexpr const char* kLvPatternSourceId = "builtin:pattern";

using LvPixelHandler = std::function<void(const LvPictureRef& picture, double ptsSeconds)>;
using LvStatusHandler = std::function<void(bool ok, const std::string& message)>;

// What a device reports while it streams, on its own thread.
struct LvCaptureSink {
    std::function<void(const LvPictureRef&, double ptsSeconds)> picture;
    std::function<void(bool ok, const std::string& message)> status;
    std::function<void()> dropped;
};

// One camera. Configured once, then started and stopped.
class LvCaptureDevice {
public:
    virtual ~LvCaptureDevice() = default;
    virtual std::vector<LvCaptureFormat> formats() = 0;
    virtual Expected<void, LvFailure> configure(const LvCaptureFormat& format, double fps) = 0;
    virtual void start(LvCaptureSink sink) = 0;
    virtual void stop() = 0;
};

// The synthetic camera: test pattern at the configured size and rate, times
// on the monotonic clock.
std::unique_ptr<LvCaptureDevice> lvMakePatternDevice(int width = 1920, int height = 1080);

// A Video4Linux2 camera, as enumerated.
struct LvV4l2Entry {
    std::string path;     // "/dev/videoN", as found by enumeration
    std::string uniqueId; // the bus id the source id carries
    std::string name;
};
std::vector<LvV4l2Entry> lvEnumerateV4l2(const std::string& devDir = "/dev");
// The entry whose unique id is the rest of an "external:" id; none for anything else.
std::optional<LvV4l2Entry> lvResolveExternalSource(const std::string& sourceId,
                                                   const std::vector<LvV4l2Entry>& entries);
std::unique_ptr<LvCaptureDevice> lvMakeV4l2Device(LvV4l2Entry entry);

// The sources in their fixed order: the test pattern, then the cameras.
std::vector<LvSourceInfo> lvListVideoSources(const std::vector<LvV4l2Entry>& cameras);
std::vector<LvSourceInfo> lvListVideoSources();

class LvCaptureSource {
public:
    LvCaptureSource(std::string sourceId, std::unique_ptr<LvCaptureDevice> device);
    ~LvCaptureSource();
    LvCaptureSource(const LvCaptureSource&) = delete;
    LvCaptureSource& operator=(const LvCaptureSource&) = delete;

    // Finds the device for an id: E_LV_SOURCE "Zdroj obrazu není připojený" when there is none.
    static Expected<std::shared_ptr<LvCaptureSource>, LvFailure> create(const std::string& sourceId);

    // Picks format and rate by the rules and opens the device.
    Expected<void, LvFailure> configure();
    void start();
    void stop();

    void setPixelHandler(LvPixelHandler handler);
    // Local previews watch the same pictures beside the pixel handler.
    std::uint64_t addPreview(LvPixelHandler handler);
    void removePreview(std::uint64_t token);
    void setStatusHandler(LvStatusHandler handler);

    const std::string& sourceId() const { return sourceId_; }
    LvSourceKind kind() const { return kind_; }
    double frameRate() const { return frameRate_.load(); }
    std::int64_t droppedCount() const { return dropped_.load(); }

private:
    const std::string sourceId_;
    const LvSourceKind kind_;
    std::unique_ptr<LvCaptureDevice> device_;
    std::mutex deviceMutex_; // start and stop
    bool running_ = false;
    std::atomic<double> frameRate_{30};
    std::atomic<std::int64_t> dropped_{0};
    std::mutex pixelMutex_;
    LvPixelHandler pixelHandler_;
    std::map<std::uint64_t, LvPixelHandler> previews_;
    std::uint64_t nextPreview_ = 1;
    std::mutex statusMutex_;
    LvStatusHandler statusHandler_;
};

// Sources shared by id and counted, so sending and a local preview of one
// camera use one device.
class LvCaptureRegistry {
public:
    using Factory = std::function<Expected<std::shared_ptr<LvCaptureSource>, LvFailure>(const std::string&)>;
    explicit LvCaptureRegistry(Factory factory = &LvCaptureSource::create);
    static LvCaptureRegistry& shared();

    // Blocks while a new device opens; a configured, running source.
    Expected<std::shared_ptr<LvCaptureSource>, LvFailure> acquire(const std::string& sourceId);
    // Gives one reference back; the source when it was the last (the caller stops it).
    std::shared_ptr<LvCaptureSource> release(const std::string& sourceId);
    // release, and stop the source when that was the last reference.
    void giveBack(const std::string& sourceId);
    int refs(const std::string& sourceId);

private:
    struct Entry {
        std::shared_ptr<LvCaptureSource> source;
        int refs = 0;
    };
    const Factory factory_;
    std::mutex mutex_;
    std::map<std::string, Entry> entries_;
};

} // namespace tarn::liveview

#pragma once
// Photos in flight. Each waits for the next frame of the running device,
// becomes a JPEG file in the user's private temporary folder and answers
// its caller exactly once: the frame's answer or the teardown's "Cancelled",
// whichever comes first. A file whose answer came too late is deleted.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "capture/camera_device.h"
#include "capture/jpeg_photo.h"
#include "core/exactly_once.h"
#include "core/json_fields.h"

namespace tarn::camera {

inline constexpr const char* kPhotoPrefix = "tarn-camera-";

Error notReadyError();
Error cancelledError();

// What a photo records besides its picture.
struct PhotoSettings {
    std::optional<double> exposureSeconds; // set by hand
    std::optional<double> iso;             // set by hand
};

class PhotoRequest {
public:
    using Answer = std::function<void(Result<Json>)>;
    PhotoRequest(std::uint64_t id, PhotoSettings settings, Answer answer)
        : id_(id), settings_(settings), answer_(std::move(answer)) {}

    std::uint64_t id() const { return id_; }
    const PhotoSettings& settings() const { return settings_; }
    // Before the request is handed to the frames' thread.
    void setSettings(PhotoSettings settings) { settings_ = settings; }
    // True when this call gave the answer.
    bool answer(Result<Json> result) { return answer_(std::move(result)); }
    void cancel() { (void)answer(unexpected(cancelledError())); }

private:
    std::uint64_t id_;
    PhotoSettings settings_;
    ExactlyOnce<Result<Json>> answer_;
};

// Turns one frame into the photo file and its result dictionary. The
// folder is the user's private temporary folder unless given.
struct PhotoFile {
    std::filesystem::path path;
    Json result;
};
Result<PhotoFile> writePhoto(const CameraFrame& frame, const PhotoSettings& settings, double wallSeconds,
                             const std::optional<std::filesystem::path>& folder = std::nullopt);
// Answers the request with the frame's photo; a file whose answer is dropped is removed.
void finishPhoto(PhotoRequest& request, const CameraFrame& frame, double wallSeconds,
                 const std::optional<std::filesystem::path>& folder = std::nullopt);

// Removes this module's photo files older than `maxAgeSeconds` from the folder. Answers how many.
std::size_t sweepOldPhotos(const std::filesystem::path& folder, double maxAgeSeconds = 24 * 3600);

// Frames from the device's thread: the newest one for the preview, and
// the photos waiting for the next one.
class FrameHub {
public:
    void setPreview(std::function<void(const CameraFrame&)> preview);
    void addPhoto(std::shared_ptr<PhotoRequest> request);
    // On the device's thread.
    void deliver(const CameraFrame& frame);
    void setFolder(std::optional<std::filesystem::path> folder);

private:
    std::mutex mutex_;
    std::function<void(const CameraFrame&)> preview_;
    std::vector<std::shared_ptr<PhotoRequest>> waiting_;
    std::optional<std::filesystem::path> folder_;
};

} // namespace tarn::camera

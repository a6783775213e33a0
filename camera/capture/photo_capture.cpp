/*
 * Turns camera frames into JPEG files with EXIF data and answers the requests waiting for them.
 * Requests queue in the hub until the device's thread delivers a frame; finishPhoto then writes
 * the file first and answers second, and deletes the file if the request had already been
 * answered. One mutex guards the hub's preview, folder and waiting list. The shared name prefix is
 * what lets the sweep find old files later.
 */
#include "capture/photo_capture.h"

#include <chrono>
#include <system_error>

#include <QUuid>

#include "capture/camera_capabilities.h"
#include "core/app_paths.h"
#include "core/file_url.h"

namespace tarn::camera {

Error notReadyError() { return Error{"NotReady", "Kamera není připravená"}; }

Error cancelledError() { return Error{"Cancelled", "Fotoaparát se zavřel dřív, než se fotka dokončila"}; }

// The first step that fails returns its error. The file is written last, so a failed encode or
// EXIF step leaves nothing on disk.
Result<PhotoFile> writePhoto(const CameraFrame& frame, const PhotoSettings& settings, double wallSeconds,
                             const std::optional<std::filesystem::path>& folder) {
    Result<std::string> jpeg = frame.jpeg.empty() ? encodeJpeg(frame.image) : mjpegToJpeg(frame.jpeg);
    if (!jpeg) return unexpected(jpeg.error());
    const int width = frame.image.width();
    const int height = frame.image.height();
    ExifInfo info{width, height, exifDateTime(wallSeconds), settings.exposureSeconds, settings.iso};
    Result<std::string> bytes = withExif(*jpeg, info);
    if (!bytes) return unexpected(bytes.error());
    std::filesystem::path dir;
    if (folder) {
        dir = *folder;
    } else {
        auto tmp = AppPaths::temporary();
        if (!tmp) return unexpected(tmp.error());
        dir = *tmp;
    }
    const std::string name =
        kPhotoPrefix + QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper().toStdString() + ".jpg";
    const std::filesystem::path file = dir / name;
    if (auto written = writeFileAtomically(file, *bytes); !written) return unexpected(written.error());
    // EXIF is read back from the finished bytes, so the caller sees what the file holds.
    Json result{{"uri", fileUrl(file)}, {"width", width}, {"height", height}, {"exif", readExif(*bytes)}};
    return PhotoFile{file, std::move(result)};
}

void finishPhoto(PhotoRequest& request, const CameraFrame& frame, double wallSeconds,
                 const std::optional<std::filesystem::path>& folder) {
    Result<PhotoFile> photo = writePhoto(frame, request.settings(), wallSeconds, folder);
    if (!photo) {
        (void)request.answer(unexpected(photo.error()));
        return;
    }
    // False means another answer came first, so this caller never learns the path. The error code
    // overload keeps a failed removal from throwing on the frames' thread.
    if (!request.answer(photo->result)) {
        std::error_code ec;
        std::filesystem::remove(photo->path, ec);
    }
}

std::size_t sweepOldPhotos(const std::filesystem::path& folder, double maxAgeSeconds) {
    namespace fs = std::filesystem;
    std::error_code ec;
    std::size_t removed = 0;
    const auto now = fs::file_time_type::clock::now();
    // A folder that cannot be opened sets ec, so the loop never starts and the count is 0. Trouble
    // with a single entry goes to statEc instead and only skips that entry.
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        const std::string name = it->path().filename().string();
        if (name.rfind(kPhotoPrefix, 0) != 0 || it->path().extension() != ".jpg") continue;
        std::error_code statEc;
        // Only plain files of ours: a link is not followed.
        if (!fs::is_regular_file(it->symlink_status(statEc)) || statEc) continue;
        const auto written = fs::last_write_time(it->path(), statEc);
        if (statEc) continue;
        if (std::chrono::duration<double>(now - written).count() <= maxAgeSeconds) continue;
        if (fs::remove(it->path(), statEc)) ++removed;
    }
    return removed;
}

void FrameHub::setPreview(std::function<void(const CameraFrame&)> preview) {
    std::lock_guard lock(mutex_);
    preview_ = std::move(preview);
}

void FrameHub::addPhoto(std::shared_ptr<PhotoRequest> request) {
    std::lock_guard lock(mutex_);
    waiting_.push_back(std::move(request));
}

void FrameHub::setFolder(std::optional<std::filesystem::path> folder) {
    std::lock_guard lock(mutex_);
    folder_ = std::move(folder);
}

void FrameHub::deliver(const CameraFrame& frame) {
    std::function<void(const CameraFrame&)> preview;
    std::vector<std::shared_ptr<PhotoRequest>> photos;
    std::optional<std::filesystem::path> folder;
    {
        std::lock_guard lock(mutex_);
        preview = preview_;
        // The swap empties the list under the lock, so a request gets one frame; one added after
        // this waits for the next.
        photos.swap(waiting_);
        folder = folder_;
    }
    // Called without the lock: a callback may use the hub again, and slow file writing must not
    // hold up addPhoto.
    if (preview) preview(frame);
    const double wall = std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
    for (auto& p : photos) finishPhoto(*p, frame, wall, folder);
}

} // namespace tarn::camera

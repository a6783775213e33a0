#pragma once
// TarnPhotoPicker: the user picks photos; each is copied into the caches
// folder as "tarn-photo-<UUID>.<ext>" and answered with its size and GPS
// position, with progress events while the copies are made.
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/json_fwd.h"
#include "host/native_module.h"

namespace tarn {
class ThreadPool;
} // namespace tarn

namespace tarn::services {

struct PickedPhoto {
    std::string path;                   // the chosen file
    std::optional<std::string> assetId; // the photo library's id, where there is a library
};

class PhotoPicker {
public:
    virtual ~PhotoPicker() = default;
    // Whether there is a window to show the picker over (main thread).
    virtual bool hasWindow() = 0;
    // Shows the picker (main thread); `limit` 0 means any number. `done` runs
    // once on the main thread with the choice, empty when the user cancelled.
    virtual void present(int limit, std::function<void(std::vector<PickedPhoto>)> done) = 0;
};

// The desktop's picker: a file dialog over the active window (the desktop
// portal's where the platform theme uses one).
std::shared_ptr<PhotoPicker> makeFileDialogPhotoPicker();

// "width", "height" and the GPS "exif" of an image file, each only where the file has it.
Json photoProperties(const std::filesystem::path& file);

class TarnPhotoPickerModule : public host::NativeModule {
public:
    // `caches`: where the copies go; the application's caches folder when empty.
    explicit TarnPhotoPickerModule(std::shared_ptr<PhotoPicker> picker = nullptr, std::filesystem::path caches = {});
    ~TarnPhotoPickerModule() override;
    host::ModuleDefinition definition() override;

private:
    struct Helper;
    std::shared_ptr<PhotoPicker> picker_;
    std::filesystem::path caches_;
    std::shared_ptr<Helper> helper_;
    std::shared_ptr<ThreadPool> copies_;
};

} // namespace tarn::services

#pragma once
// The call directory: the desktop's own stand-in for the system service that
// reloads a call-directory extension and tells whether the user enabled it.
// Tarn's extension reads "callerid.json" from the app-group container; the
// desktop layer does that reading itself and reports what it loaded.
#include <cstddef>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "core/expected.h"

namespace tarn::shell {

inline constexpr const char* kCallDirectoryExtensionId = "cz.tarn.app.TarnCallDirectory";
inline constexpr const char* kCallerIdFileName = "callerid.json";

enum class CallDirectoryEnabledStatus { Unknown = 0, Disabled = 1, Enabled = 2 };

// What a reload did: the number of entries the extension now holds.
struct CallDirectoryReload {
    std::size_t entries = 0;
};

class CallDirectoryManager {
public:
    using ReloadCompletion = std::function<void(Result<CallDirectoryReload>)>;
    using StatusCompletion = std::function<void(Result<CallDirectoryEnabledStatus>)>;

    virtual ~CallDirectoryManager() = default;
    static std::shared_ptr<CallDirectoryManager> shared();

    // Completions may run on any thread.
    virtual void reloadExtension(const std::string& identifier, ReloadCompletion completion) = 0;
    virtual void getEnabledStatus(const std::string& identifier, StatusCompletion completion) = 0;
};

// The desktop layer: Tarn's extension is part of the program and always on;
// a reload reads and checks the file and keeps what it loaded.
class DesktopCallDirectory final : public CallDirectoryManager {
public:
    using ContainerProvider = std::function<Result<std::filesystem::path>()>;
    explicit DesktopCallDirectory(ContainerProvider container);

    void reloadExtension(const std::string& identifier, ReloadCompletion completion) override;
    void getEnabledStatus(const std::string& identifier, StatusCompletion completion) override;

    std::size_t loadedEntries() const;

private:
    ContainerProvider container_;
    mutable std::mutex mutex_;
    std::size_t loaded_ = 0;
};

} // namespace tarn::shell

#pragma once
// TarnUpdater: replaces the installed program by a newer build that the
// JavaScript layer names by URL and SHA-256. The archive and its detached
// signature ("<url>.sig") are downloaded, checked against the publisher's
// key built into the program, unpacked and handed to the swap script; the
// program then quits so that the script can swap the files and relaunch.
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "core/notification_center.h"
#include "host/native_module.h"
#include "services/update_installer.h"

namespace tarn::services {

// The publisher's P-256 public key (X9.63) that every update must be signed with.
const std::vector<std::uint8_t>& builtInPublisherKey();

// The URL rule: https to any host, plain http only to "127.0.0.1" or "localhost".
bool updateUrlAllowed(const std::string& url);

struct UpdaterOptions {
    std::string version = "0";
    std::string build = "0";
    std::filesystem::path prefix;     // the install to replace; empty: the running program's
    std::filesystem::path temporary;  // empty: the user's private temporary folder
    std::filesystem::path statusFile; // empty: "update-status" in the application's data folder
    std::vector<std::uint8_t> publisherKey = builtInPublisherKey();
    pid_t waitForPid = 0; // the process the script waits for; 0: this one
    int waitSeconds = 60;
    std::uint64_t maxDownloadBytes = 4ull << 30;
    // The whole download (signature and archive) ends by this deadline, however
    // slowly a server sends; a later call or quitting ends it sooner.
    double downloadSeconds = 3600;
    ExtractLimits limits;
    // Ends the program after a successful installation (main thread). Empty:
    // the normal quit, so pending writes are flushed, and a hard exit 10 s later.
    std::function<void()> quit;
};

class TarnUpdaterModule : public host::NativeModule {
public:
    explicit TarnUpdaterModule(UpdaterOptions options = {});
    ~TarnUpdaterModule() override;
    host::ModuleDefinition definition() override;
    void willTearDown() override;

private:
    struct State;
    UpdaterOptions options_;
    std::shared_ptr<State> state_;
    std::optional<ObserverToken> checkObserver_;
};

} // namespace tarn::services

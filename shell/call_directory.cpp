/*
 * Checks the caller list file in the app's shared container and remembers how many entries it
 * holds. A reload compares the identifier, finds the container, then reads and validates the whole
 * file; the count is stored under a mutex only after all that, so a failed reload keeps the
 * previous one. Outcomes go to completion callbacks, called before the method returns.
 */
#include "shell/call_directory.h"

#include <system_error>

#include "core/app_paths.h"
#include "core/json_fields.h"
#include "core/logger.h"

namespace tarn::shell {

namespace {
const Logger& directoryLog() {
    static const Logger l("cz.tarn.app", "callerid");
    return l;
}

// Far above any real list of callers the app writes.
constexpr std::size_t kMaxCallerIdBytes = std::size_t{64} << 20;

Error notInstalled(const std::string& identifier) {
    return Error{"CALL_DIRECTORY", "Rozšíření " + identifier + " není nainstalováno."};
}

// Every element must be {"phone": integer > 0, "label": non-empty text}.
Result<std::size_t> countEntries(const std::string& text) {
    const Error damaged{"CALL_DIRECTORY", "Soubor callerid.json je poškozený."};
    auto parsed = json::parseJson(text);
    // An empty array is valid and counts as 0, but one bad element fails the whole list.
    if (!parsed || !parsed->is_array()) return unexpected(damaged);
    for (const auto& e : *parsed) {
        if (!e.is_object()) return unexpected(damaged);
        auto phone = e.find("phone");
        auto label = e.find("label");
        // The number must be a JSON integer: 5.0, "5", 0 and -5 are all refused.
        if (phone == e.end() || !phone->is_number_integer() || phone->get<std::int64_t>() <= 0)
            return unexpected(damaged);
        if (label == e.end() || !label->is_string() || label->get_ref<const std::string&>().empty())
            return unexpected(damaged);
    }
    return parsed->size();
}
} // namespace

std::shared_ptr<CallDirectoryManager> CallDirectoryManager::shared() {
    // The manager holds a function, not a path, so the container is looked up again at each
    // reload.
    static auto manager = std::make_shared<DesktopCallDirectory>([] { return AppPaths::appGroup(); });
    return manager;
}

DesktopCallDirectory::DesktopCallDirectory(ContainerProvider container) : container_(std::move(container)) {}

void DesktopCallDirectory::reloadExtension(const std::string& identifier, ReloadCompletion completion) {
    if (identifier != kCallDirectoryExtensionId) return completion(unexpected(notInstalled(identifier)));
    auto dir = container_();
    if (!dir) return completion(unexpected(dir.error()));
    const auto file = *dir / kCallerIdFileName;
    std::error_code ec;
    std::size_t entries = 0;
    // A missing file is no error: the count becomes 0 and the reload succeeds. Passing ec keeps
    // exists from throwing.
    if (std::filesystem::exists(file, ec)) {
        auto text = readFile(file, kMaxCallerIdBytes);
        if (!text) return completion(unexpected(text.error()));
        auto counted = countEntries(*text);
        if (!counted) {
            directoryLog().error("Adresář volajících nenačten: ", counted.error().message);
            return completion(unexpected(counted.error()));
        }
        entries = *counted;
    }
    {
        // The lock ends before the completion runs, so a callback can call loadedEntries() without
        // a deadlock.
        std::lock_guard lock(mutex_);
        loaded_ = entries;
    }
    directoryLog().info("Adresář volajících načten: ", entries, " čísel");
    completion(CallDirectoryReload{entries});
}

void DesktopCallDirectory::getEnabledStatus(const std::string& identifier, StatusCompletion completion) {
    if (identifier != kCallDirectoryExtensionId) return completion(unexpected(notInstalled(identifier)));
    // The known identifier is reported as enabled without a look at the file.
    completion(CallDirectoryEnabledStatus::Enabled);
}

std::size_t DesktopCallDirectory::loadedEntries() const {
    std::lock_guard lock(mutex_);
    return loaded_;
}

} // namespace tarn::shell

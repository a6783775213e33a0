#include "shell/tarn_caller_id_module.h"

#include <algorithm>
#include <cmath>
#include <mutex>
#include <optional>
#include <system_error>

#include "core/app_paths.h"
#include "core/json_fields.h"
#include "core/logger.h"
#include "core/system_error_text.h"

namespace tarn::shell {

namespace {
using host::ArgType;

const Logger& callerIdLog() {
    static const Logger l("cz.tarn.app", "callerid");
    return l;
}

// One list file for the process: the module of every window writes it one call at a time.
std::mutex& fileMutex() {
    static std::mutex m;
    return m;
}

// A phone that is not finite or lies outside the 64-bit range has no integer;
// it is dropped like a number of 0 or less.
std::optional<std::int64_t> truncatedPhone(double phone) {
    constexpr double kTwoTo63 = 9223372036854775808.0;
    if (!std::isfinite(phone) || phone < -kTwoTo63 || phone >= kTwoTo63) return std::nullopt;
    return static_cast<std::int64_t>(phone); // toward zero
}

// JavaScript objects become entries by field name; a field of another type
// fails the conversion of the whole argument.
Expected<std::vector<CallerEntry>, host::ModuleError> decodeEntries(const Json& array) {
    const host::ModuleError bad{"ERR_ARGUMENT_TYPE", "Funkce sync čeká pole objektů {phone, label}."};
    std::vector<CallerEntry> out;
    for (const auto& e : array) {
        if (!e.is_object()) return unexpected(bad);
        CallerEntry entry;
        if (auto p = e.find("phone"); p != e.end() && !p->is_null()) {
            if (!p->is_number()) return unexpected(bad);
            entry.phone = p->get<double>();
        }
        if (auto l = e.find("label"); l != e.end() && !l->is_null()) {
            if (!l->is_string()) return unexpected(bad);
            entry.label = l->get<std::string>();
        }
        out.push_back(std::move(entry));
    }
    return out;
}

} // namespace

std::vector<CallerIdPair> callerIdPairs(const std::vector<CallerEntry>& entries) {
    std::vector<CallerIdPair> pairs;
    for (const auto& e : entries) {
        auto phone = truncatedPhone(e.phone);
        if (!phone || *phone <= 0 || e.label.empty()) continue;
        pairs.emplace_back(*phone, e.label);
    }
    std::stable_sort(pairs.begin(), pairs.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    return pairs;
}

std::string callerIdJson(const std::vector<CallerIdPair>& pairs) {
    Json array = Json::array();
    for (const auto& [phone, label] : pairs) array.push_back(Json{{"phone", phone}, {"label", label}});
    return json::dumpJson(array);
}

TarnCallerIdModule::TarnCallerIdModule()
    : TarnCallerIdModule(CallDirectoryManager::shared(), [] { return AppPaths::appGroup(); }) {}

TarnCallerIdModule::TarnCallerIdModule(std::shared_ptr<CallDirectoryManager> directory, ContainerProvider container)
    : directory_(std::move(directory)), container_(std::move(container)) {}

host::ModuleDefinition TarnCallerIdModule::definition() {
    // File work and fsync stay off the main thread. Each call runs by itself,
    // in the order JavaScript made them: sync(A) then sync(B) leaves B.
    return host::ModuleDefinition("TarnCallerId")
        .asyncFunction(
            "sync", {host::arg(ArgType::Array)},
            [this](const host::Args& a, host::Promise p) {
                auto entries = decodeEntries(a[0]);
                if (!entries) return p.reject(entries.error());
                sync(*entries, std::move(p));
            },
            host::Queue::Serial)
        .asyncFunction(
            "clear", {}, [this](const host::Args&, host::Promise p) { clear(std::move(p)); }, host::Queue::Serial)
        .asyncFunction(
            "status", {}, [this](const host::Args&, host::Promise p) { status(std::move(p)); }, host::Queue::Serial);
}

void TarnCallerIdModule::sync(const std::vector<CallerEntry>& entries, host::Promise promise) {
    std::lock_guard lock(fileMutex());
    auto dir = container_();
    if (!dir) return promise.reject("no_app_group", "App Group nedostupná");
    const auto pairs = callerIdPairs(entries);
    auto written = writeFileAtomically(*dir / kCallerIdFileName, callerIdJson(pairs),
                                       std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
    if (!written) {
        callerIdLog().error("Seznam volajících nezapsán: ", written.error().message);
        return promise.reject("write_failed", written.error().message);
    }
    directory_->reloadExtension(kCallDirectoryExtensionId, [promise](Result<CallDirectoryReload> r) {
        if (!r) return promise.reject("reload_failed", r.error().message);
        promise.resolve(true);
    });
}

void TarnCallerIdModule::clear(host::Promise promise) {
    std::lock_guard lock(fileMutex());
    auto dir = container_();
    if (!dir) return promise.resolve(false);
    std::error_code ec;
    std::filesystem::remove(*dir / kCallerIdFileName, ec); // a missing file is not an error
    if (ec) {
        const Error e = systemError("delete_failed", "Seznam volajících nelze smazat", *dir / kCallerIdFileName,
                                    ec.value(), callerIdLog());
        return promise.reject(e.code, e.message);
    }
    // A failed reload keeps the old list in the extension: not a success.
    directory_->reloadExtension(kCallDirectoryExtensionId, [promise](Result<CallDirectoryReload> r) {
        if (!r) return promise.reject("reload_failed", r.error().message);
        promise.resolve(true);
    });
}

void TarnCallerIdModule::status(host::Promise promise) {
    directory_->getEnabledStatus(kCallDirectoryExtensionId, [promise](Result<CallDirectoryEnabledStatus> r) {
        if (!r) return promise.reject("status_failed", r.error().message);
        promise.resolve(*r == CallDirectoryEnabledStatus::Enabled);
    });
}

} // namespace tarn::shell

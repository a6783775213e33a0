/*
 * Turns camera logins into JSON and keeps them in the secure store, one item per account and
 * camera. Saving, loading and removing all go through itemName(), which checks the camera key and
 * folds the account's case, so the same pair leads to the same item. Listing an account works the
 * other way round: it picks file names by the account's prefix, decodes each item and keeps those
 * whose content matches their name. removeAll() builds on that listing.
 */
#include "camlink/sony_credentials.h"

#include <algorithm>
#include <filesystem>

#include "camlink/sony_parsers.h"
#include "core/json_fields.h"
#include "core/system_error_text.h"
#include "transport/lv_identifiers.h"

namespace tarn::liveview {

std::string SonyCameraCredentials::toJson() const {
    // Starts as an object so that an empty map is written as {}, which fromJson() requires; it
    // refuses a record without this object.
    Json hosts = Json::object();
    for (const auto& [net, host] : lastHostByNetwork) hosts[net] = host;
    Json j = {{"cameraKey", cameraKey},
              {"label", label},
              {"model", model},
              {"user", user},
              {"password", password},
              {"fingerprint", fingerprint},
              {"lastHostByNetwork", hosts}};
    return json::dumpJson(j);
}

// All or nothing: a missing field or one of another type gives no record, so callers do not see a
// half-filled one. Unknown fields are ignored, and empty strings are accepted. The form of the
// camera key is not checked here but in itemName().
std::optional<SonyCameraCredentials> SonyCameraCredentials::fromJson(std::string_view text) {
    auto parsed = json::parseJson(text);
    if (!parsed || !parsed->is_object()) return std::nullopt;
    const auto& j = *parsed;
    SonyCameraCredentials c;
    const std::pair<const char*, std::string*> fields[] = {
        {"cameraKey", &c.cameraKey}, {"label", &c.label},       {"model", &c.model},
        {"user", &c.user},           {"password", &c.password}, {"fingerprint", &c.fingerprint}};
    for (const auto& [key, field] : fields) {
        auto it = j.find(key);
        if (it == j.end() || !it->is_string()) return std::nullopt;
        *field = it->get<std::string>();
    }
    auto hosts = j.find("lastHostByNetwork");
    if (hosts == j.end() || !hosts->is_object()) return std::nullopt;
    for (const auto& [net, host] : hosts->items()) {
        if (!host.is_string()) return std::nullopt;
        c.lastHostByNetwork[net] = host.get<std::string>();
    }
    return c;
}

namespace {

std::string sonyCredentialsHex(std::string_view text) {
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string out;
    // The bytes must be unsigned: a negative char from UTF-8 text would index outside the digits.
    // "ab" becomes "6162".
    for (unsigned char ch : text) {
        out += kDigits[ch >> 4];
        out += kDigits[ch & 15];
    }
    return out;
}

} // namespace

// "Studio" and "studio" both give "cz.tarn.liveview.sony_73747564696f_".
std::string SonyKeychain::prefix(std::string_view account) {
    // The hex digits end at "_", so "studio" never matches the items of "studiob".
    return std::string(kService) + "_" + sonyCredentialsHex(lvLowercased(account)) + "_";
}

std::optional<std::string> SonyKeychain::itemName(std::string_view account, std::string_view cameraKey) {
    // Must come before substr(), which throws on a key shorter than the five characters of "sony:"
    // that it cuts off.
    if (!sonyIsValidCameraKey(cameraKey)) return std::nullopt;
    return prefix(account) + std::string(cameraKey.substr(5));
}

Expected<void, SonyKeychainError> SonyKeychain::save(const SonyCameraCredentials& credentials,
                                                     std::string_view account) const {
    auto name = itemName(account, credentials.cameraKey);
    if (!name) return unexpected(SonyKeychainError{SonyKeychainError::Kind::invalidCameraKey, {}});
    auto text = credentials.toJson();
    auto written = store_.write(*name, std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
    if (!written) return unexpected(SonyKeychainError{SonyKeychainError::Kind::status, written.error().message});
    return {};
}

// Three outcomes to tell apart: an error, success with nothing when no such item exists, and
// success with a record. An item that does not decode is an error here, although loadAll() skips
// it.
Expected<std::optional<SonyCameraCredentials>, SonyKeychainError> SonyKeychain::load(std::string_view account,
                                                                                     std::string_view cameraKey) const {
    auto name = itemName(account, cameraKey);
    if (!name) return unexpected(SonyKeychainError{SonyKeychainError::Kind::invalidCameraKey, {}});
    auto bytes = store_.read(*name);
    if (!bytes) return unexpected(SonyKeychainError{SonyKeychainError::Kind::status, bytes.error().message});
    if (!*bytes) return std::optional<SonyCameraCredentials>{};
    auto record = SonyCameraCredentials::fromJson(
        std::string_view(reinterpret_cast<const char*>((*bytes)->data()), (*bytes)->size()));
    if (!record) return unexpected(SonyKeychainError{SonyKeychainError::Kind::corrupted, {}});
    return record;
}

Expected<std::vector<SonyCameraCredentials>, SonyKeychainError> SonyKeychain::loadAll(std::string_view account) const {
    std::vector<SonyCameraCredentials> out;
    std::error_code ec;
    std::vector<std::string> names;
    // With the error code passed in, a folder that cannot be opened gives an empty loop and sets
    // `ec` instead of throwing.
    for (const auto& entry : std::filesystem::directory_iterator(store_.folder(), ec)) {
        auto name = entry.path().filename().string();
        if (name.starts_with(prefix(account))) names.push_back(name);
    }
    // A folder that does not exist yet only means that nothing was saved, so the result is an
    // empty list.
    if (ec && ec != std::errc::no_such_file_or_directory)
        return unexpected(SonyKeychainError{SonyKeychainError::Kind::status, systemErrorText(ec.value())});
    // Directory order is unspecified; sorting gives callers the same order on each call.
    std::sort(names.begin(), names.end());
    for (const auto& name : names) {
        auto bytes = store_.read(name);
        // One item that cannot be read, or that vanished after the listing, does not cost the
        // caller the others.
        if (!bytes || !*bytes) continue;
        auto record = SonyCameraCredentials::fromJson(
            std::string_view(reinterpret_cast<const char*>((*bytes)->data()), (*bytes)->size()));
        // Only a record stored under its own key counts.
        if (record && itemName(account, record->cameraKey) == name) out.push_back(std::move(*record));
    }
    return out;
}

// An invalid key does nothing, and a failure in the store is dropped, so callers cannot learn from
// here whether the item is gone.
void SonyKeychain::remove(std::string_view account, std::string_view cameraKey) const {
    if (auto name = itemName(account, cameraKey)) (void)store_.remove(*name);
}

// Removes what loadAll() returns: items that do not decode stay, and if the listing fails nothing
// is removed.
void SonyKeychain::removeAll(std::string_view account) const {
    auto all = loadAll(account);
    if (!all) return;
    for (const auto& record : *all) remove(account, record.cameraKey);
}

} // namespace tarn::liveview

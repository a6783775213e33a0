#pragma once
// The saved Sony cameras of an application account, one secure-store item
// per camera: the login, the pinned host key and where the camera was last
// found. Item names are built only from a checked camera key and the hex
// form of the lowercased account, so the account cannot steer a name and
// one account's prefix never matches another's.
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "core/expected.h"
#include "security/secure_store.h"

namespace tarn::liveview {

struct SonyCameraCredentials {
    std::string cameraKey;
    std::string label;
    std::string model;
    std::string user;
    std::string password;
    std::string fingerprint;
    std::map<std::string, std::string> lastHostByNetwork;
    bool operator==(const SonyCameraCredentials&) const = default;

    std::string toJson() const;
    static std::optional<SonyCameraCredentials> fromJson(std::string_view text);
};

struct SonyKeychainError {
    enum class Kind { status, corrupted, invalidCameraKey };
    Kind kind = Kind::status;
    std::string message; // status: the store's text
    bool operator==(const SonyKeychainError&) const = default;
};

class SonyKeychain {
public:
    static constexpr const char* kService = "cz.tarn.liveview.sony";

    explicit SonyKeychain(security::SecureStore store) : store_(std::move(store)) {}

    // The item's name, or nothing for a camera key that is not "sony:" and 16 hex digits.
    static std::optional<std::string> itemName(std::string_view account, std::string_view cameraKey);

    Expected<void, SonyKeychainError> save(const SonyCameraCredentials& credentials, std::string_view account) const;
    Expected<std::optional<SonyCameraCredentials>, SonyKeychainError> load(std::string_view account,
                                                                           std::string_view cameraKey) const;
    // The account's readable records; items that do not decode are skipped.
    Expected<std::vector<SonyCameraCredentials>, SonyKeychainError> loadAll(std::string_view account) const;
    void remove(std::string_view account, std::string_view cameraKey) const;
    void removeAll(std::string_view account) const;

private:
    static std::string prefix(std::string_view account);
    security::SecureStore store_;
};

} // namespace tarn::liveview

#pragma once
// The device's TLS identity, one per user account: a P-256 key and a
// self-signed certificate for it, kept in the secure store and cached for
// the life of the process; and the device secret the per-account ids come from.
#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/expected.h"
#include "security/crypto.h"
#include "security/secure_store.h"
#include "transport/lv_failure.h"

namespace tarn::liveview {

inline constexpr std::string_view kLvSecureService = "cz.tarn.app.liveview";
inline constexpr std::string_view kLvCertificateCommonName = "Tarn Live View";
inline constexpr std::size_t kLvMaxAccountLength = 128;

// SHA-256 of the DER, unpadded base64url: 43 characters.
std::string lvCertificateFingerprint(std::span<const std::uint8_t> der);

struct LvTLSIdentity {
    std::shared_ptr<const security::P256PrivateKey> key; // what TLS presents, with the certificate
    std::vector<std::uint8_t> certificateDER;
    std::string fingerprint;

    // On the process's store (the application's data folder).
    static Expected<LvTLSIdentity, LvFailure> load(std::string_view account);
    static void forget(std::string_view account);
    static std::vector<std::uint8_t> deviceSecret();
};

// Identities kept in one secure store. Any thread: loads and forgets are
// serialised completely, creation included; the secret has a lock of its own,
// never held together with the identity lock.
class LvIdentityStore {
public:
    using Clock = std::function<std::int64_t()>; // seconds since 1970

    explicit LvIdentityStore(security::SecureStore store, Clock now = {});
    static LvIdentityStore& shared();

    Expected<LvTLSIdentity, LvFailure> load(std::string_view account);
    void forget(std::string_view account);
    std::vector<std::uint8_t> deviceSecret();

    // Store item names, from derived ids only.
    static std::string secretItem();
    static std::string keyItem(std::string_view deviceId);
    static std::string certificateItem(std::string_view deviceId);

private:
    std::optional<LvTLSIdentity> loadStored(const std::string& id);
    Expected<LvTLSIdentity, LvFailure> create(const std::string& id);

    const security::SecureStore store_;
    const Clock now_;
    std::mutex secretMutex_;
    std::optional<std::vector<std::uint8_t>> secret_;
    std::mutex identityMutex_;
    std::map<std::string, LvTLSIdentity> identities_;
};

} // namespace tarn::liveview

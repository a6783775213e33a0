/*
 * Gives each account on this device its own P-256 key and self-signed certificate. Loading derives
 * an id from the device secret and the lower-cased account, then tries the in-memory map, the
 * stored pair and finally a new pair, and caches the result. The id also names the store items, so
 * another secret would lead to other items and new identities. The secret is fetched before the
 * identity mutex is taken, which keeps the two locks from nesting.
 */
#include "transport/lv_tls_identity.h"

#include <chrono>

#include "core/grapheme_count.h"
#include "core/logger.h"
#include "transport/lv_base64url.h"
#include "transport/lv_certificate.h"
#include "transport/lv_identifiers.h"

namespace tarn::liveview {
namespace {

const Logger& identityLog() {
    static const Logger logger("cz.tarn.app", "liveview");
    return logger;
}

// Seconds, one day: a peer whose clock runs up to a day behind still finds a new certificate
// valid.
constexpr std::int64_t kValidBefore = 86'400;
// Seconds again: 3650 days of 86,400.
constexpr std::int64_t kValidAfter = 315'360'000;

// Length is counted in graphemes, not bytes. The limit passed is 129, one over the maximum, so a
// count that stops there still tells 128 from 129.
bool accountIsValid(std::string_view account) {
    return !account.empty() && graphemeCount(account, kLvMaxAccountLength + 1) <= kLvMaxAccountLength;
}

// Each failure in create carries this one code; only the message tells which step failed.
LvFailure networkFailure(std::string message) { return LvFailure{"E_LV_NETWORK", std::move(message)}; }

} // namespace

// The digest is 256 bits: 42 characters of 6 bits take 252, and one more holds the last 4.
std::string lvCertificateFingerprint(std::span<const std::uint8_t> der) {
    auto digest = security::sha256(der);
    return lvBase64URLEncode(digest);
}

Expected<LvTLSIdentity, LvFailure> LvTLSIdentity::load(std::string_view account) {
    return LvIdentityStore::shared().load(account);
}
void LvTLSIdentity::forget(std::string_view account) { LvIdentityStore::shared().forget(account); }
std::vector<std::uint8_t> LvTLSIdentity::deviceSecret() { return LvIdentityStore::shared().deviceSecret(); }

// An empty clock is replaced by the system clock, so now_ can be called without a check.
LvIdentityStore::LvIdentityStore(security::SecureStore store, Clock now)
    : store_(std::move(store)), now_(now ? std::move(now) : Clock([] {
          return static_cast<std::int64_t>(
              std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
                  .count());
      })) {}

LvIdentityStore& LvIdentityStore::shared() {
    // Built on first use, once even with several threads, so the whole process shares one cache
    // and one pair of locks.
    static LvIdentityStore store(security::SecureStore::standard());
    return store;
}

// This name carries no id, because the ids are themselves derived from the secret.
std::string LvIdentityStore::secretItem() { return std::string(kLvSecureService) + ".device-secret.v1"; }
std::string LvIdentityStore::keyItem(std::string_view deviceId) {
    return std::string(kLvKeyTagPrefix) + std::string(deviceId);
}
std::string LvIdentityStore::certificateItem(std::string_view deviceId) {
    return std::string(kLvSecureService) + ".cert." + std::string(deviceId);
}

std::vector<std::uint8_t> LvIdentityStore::deviceSecret() {
    std::lock_guard lock(secretMutex_);
    if (secret_) return *secret_;
    auto stored = store_.read(secretItem());
    // Only exactly 32 bytes are accepted; a stored secret of 31 is replaced below.
    if (stored && *stored && (*stored)->size() == 32) {
        secret_ = std::move(**stored);
        return *secret_;
    }
    auto fresh = security::randomBytes(32);
    (void)store_.remove(secretItem());
    // A failed write is only logged. The secret is cached all the same, so ids stay steady for the
    // rest of this run.
    if (auto written = store_.write(secretItem(), fresh); !written) {
        identityLog().error("Live View: tajemství zařízení nejde uložit (", written.error().code,
                            "), deviceId platí jen do restartu appky");
    }
    secret_ = std::move(fresh);
    return *secret_;
}

// Gives a value only for a readable key and a certificate that carries its public half; otherwise
// load goes on to create. The caller holds identityMutex_.
std::optional<LvTLSIdentity> LvIdentityStore::loadStored(const std::string& id) {
    auto keyBytes = store_.read(keyItem(id));
    if (!keyBytes) {
        identityLog().error("Live View: klíč hubu nejde načíst (", keyBytes.error().code, ")");
        return std::nullopt;
    }
    if (!*keyBytes) return std::nullopt;
    auto key = security::P256PrivateKey::fromPkcs8(**keyBytes);
    if (!key) {
        identityLog().error("Live View: klíč hubu nejde načíst (PKCS8)");
        return std::nullopt;
    }
    auto certificate = store_.read(certificateItem(id));
    if (!certificate || !*certificate) return std::nullopt;
    // Key and certificate are separate items and can drift apart. TLS peers check the handshake
    // signature against the certificate's key, so a mixed pair could not be used.
    auto certificateKey = security::certificateP256PublicKey(**certificate);
    auto ownKey = key->publicX963();
    if (!certificateKey || !ownKey || *certificateKey != *ownKey) {
        identityLog().error("Live View: klíč a certifikát hubu k sobě nepatří, vytvoří se znovu");
        return std::nullopt;
    }
    LvTLSIdentity identity;
    // Hash first: the next line moves the bytes out of the certificate.
    identity.fingerprint = lvCertificateFingerprint(**certificate);
    identity.certificateDER = std::move(**certificate);
    identity.key = std::make_shared<const security::P256PrivateKey>(std::move(*key));
    return identity;
}

// The caller holds identityMutex_ and does the caching. Both old items are removed before the new
// key is written, so stopping halfway leaves at most a key without a certificate, which loadStored
// does not accept.
Expected<LvTLSIdentity, LvFailure> LvIdentityStore::create(const std::string& id) {
    identityLog().notice("Live View: vytvářím novou TLS identitu zařízení pro účet");
    (void)store_.remove(keyItem(id));
    (void)store_.remove(certificateItem(id));

    identityLog().notice(
        "Live View: Secure Enclave není k dispozici, klíč hubu bude softwarový (jen na tomto zařízení)");
    auto key = security::P256PrivateKey::generate();
    auto pkcs8 = key ? key->pkcs8() : std::nullopt;
    if (!key || !pkcs8 || !store_.write(keyItem(id), *pkcs8))
        return unexpected(networkFailure("Klíč hubu se nepodařilo vytvořit"));

    auto point = key->publicX963();
    if (!point) return unexpected(networkFailure("Veřejný klíč hubu nejde přečíst"));
    auto serial = security::randomBytes(16);
    // A DER integer is signed, so a set top bit would need an extra zero byte in front; 0x9c
    // becomes 0x1c here.
    serial[0] &= 0x7f;
    // Read once so both ends of the validity share one moment: 1735787045 gives 1735700645 to
    // 2051147045.
    const std::int64_t now = now_();
    auto der =
        lvSelfSignedCertificate(*point, kLvCertificateCommonName, serial, now - kValidBefore, now + kValidAfter, *key);
    if (!der) return unexpected(networkFailure("Certifikát hubu se nepodařilo vytvořit"));

    if (auto stored = store_.write(certificateItem(id), *der); !stored) {
        identityLog().error("Live View: certifikát hubu nejde uložit (", stored.error().code, ")");
        return unexpected(networkFailure("Certifikát hubu se nepodařilo uložit"));
    }
    // The same comparison loadStored makes, on the certificate just built, so a pair that the next
    // start would reject is not handed out now.
    auto certificateKey = security::certificateP256PublicKey(*der);
    if (!certificateKey || *certificateKey != *point)
        return unexpected(networkFailure("TLS identitu zařízení se nepodařilo sestavit"));
    LvTLSIdentity identity;
    identity.fingerprint = lvCertificateFingerprint(*der);
    identity.certificateDER = std::move(*der);
    identity.key = std::make_shared<const security::P256PrivateKey>(std::move(*key));
    return identity;
}

Expected<LvTLSIdentity, LvFailure> LvIdentityStore::load(std::string_view account) {
    if (!accountIsValid(account)) return unexpected(LvFailure{"E_LV_PASS_INVALID", "Chybí účet pro Live View"});
    const std::string id = lvDeviceId(deviceSecret(), lvLowercased(account));
    // Held through create, so two threads loading the same new account cannot both generate a key;
    // the second finds the first one's entry.
    std::lock_guard lock(identityMutex_);
    if (auto cached = identities_.find(id); cached != identities_.end()) return cached->second;
    if (auto stored = loadStored(id)) {
        identities_[id] = *stored;
        return *stored;
    }
    auto created = create(id);
    // Failures are not cached; the next load tries again.
    if (!created) return created;
    identities_[id] = *created;
    return created;
}

// Drops the cached copy and both stored items but keeps the device secret, so the account gets the
// same id and a new key on its next load.
void LvIdentityStore::forget(std::string_view account) {
    if (!accountIsValid(account)) return;
    const std::string id = lvDeviceId(deviceSecret(), lvLowercased(account));
    std::lock_guard lock(identityMutex_);
    identities_.erase(id);
    // Both removals run before either result is looked at, so a failure on the key does not spare
    // the certificate.
    auto key = store_.remove(keyItem(id));
    auto certificate = store_.remove(certificateItem(id));
    if (key && certificate)
        identityLog().notice("Live View: TLS identita účtu smazána");
    else
        identityLog().error("Live View: TLS identitu účtu nejde smazat");
}

} // namespace tarn::liveview

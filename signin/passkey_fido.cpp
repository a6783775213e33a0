/*
 * Carries out passkey requests on a FIDO2 security key through libfido2. start() builds an
 * operation that may first ask for a PIN on a sheet; a detached thread then opens the first key
 * found, talks to it and posts the outcome to the main thread, where finish() closes the sheet and
 * reports once. The open device and the cancel flag are shared by both threads under a mutex,
 * while the started and finished flags belong to the main thread. The CBOR helpers convert between
 * libfido2's pieces and the byte forms a passkey answer carries.
 */
#include "signin/passkey_fido.h"

#include <cbor.h>
#include <fido.h>

#include <atomic>
#include <mutex>
#include <thread>

#include "core/scheduler.h"

namespace tarn::signin {

namespace {

struct FidoCborDeleter {
    void operator()(cbor_item_t* item) const {
        // Drops one reference only; an item that a map also refers to lives on until the map lets
        // go.
        if (item) cbor_decref(&item);
    }
};
using FidoCbor = std::unique_ptr<cbor_item_t, FidoCborDeleter>;

// Copies the bytes, because the pointer leads into a libfido2 object that is freed soon after;
// null gives an empty vector.
PasskeyBytes fidoBytes(const unsigned char* p, std::size_t n) { return p ? PasskeyBytes(p, p + n) : PasskeyBytes{}; }

PasskeyPlatformError fidoAuthorizationError(long code, std::string description) {
    return PasskeyPlatformError{kPasskeyAuthorizationDomain, code, std::move(description), std::nullopt};
}

// One request on the first key attached, run off the main thread.
class FidoPasskeyOperation final : public PasskeyOperation, public std::enable_shared_from_this<FidoPasskeyOperation> {
public:
    FidoPasskeyOperation(PasskeyRequest request, std::unique_ptr<PasskeySheet> sheet, PasskeyAuthenticator::Done done)
        : request_(std::move(request)), sheet_(std::move(sheet)), done_(std::move(done)) {}

    // Needs an operation already owned by a shared_ptr, since shared_from_this() throws otherwise.
    // That is why this work is not done in the constructor.
    void begin(const PasskeyWindow& window) {
        const bool registration = std::holds_alternative<PasskeyRegistrationRequest>(request_);
        const std::string rpId = registration ? std::get<PasskeyRegistrationRequest>(request_).rpId
                                              : std::get<PasskeyAssertionRequest>(request_).rpId;
        std::weak_ptr<FidoPasskeyOperation> weak = shared_from_this();
        if (!sheet_) return run(std::nullopt);
        // The operation owns the sheet, so a strong reference in the sheet's callback could keep
        // both alive for good.
        sheet_->show(window, registration, rpId, [weak](std::optional<std::string> pin) {
            auto self = weak.lock();
            if (!self) return;
            // No value ends the request as a cancel. An empty string goes on without a PIN, and
            // libfido2 then gets null instead of "".
            if (!pin) return self->cancel();
            self->run(pin->empty() ? std::nullopt : std::move(pin));
        });
    }

    // Before the worker has started there is nothing to interrupt, so finish() reports code 1001
    // right here, inside the call. Afterwards this only asks the key to stop, and the outcome
    // comes from the worker.
    void cancel() override {
        {
            std::lock_guard lock(mutex_);
            cancelled_ = true;
            // The lock keeps the worker from closing and freeing the device during this call.
            if (dev_) fido_dev_cancel(dev_);
        }
        if (!started_) finish(unexpected(fidoAuthorizationError(1001, "Cancelled.")));
    }

private:
    void run(std::optional<std::string> pin) {
        started_ = true;
        // The thread and the queued call each hold the operation, so it lives until finish() has
        // run even if its owner has let go.
        auto self = shared_from_this();
        std::thread([self, pin = std::move(pin)]() mutable {
            PasskeyOutcome outcome = self->talk(pin);
            if (pin) std::fill(pin->begin(), pin->end(), '\0');
            // finish() uses the sheet and the main-thread flags, so the worker must not call it
            // directly.
            onMain([self, outcome = std::move(outcome)]() mutable { self->finish(std::move(outcome)); });
        }).detach();
    }

    // Can be reached both from cancel() and from the worker's queued call; the flag lets only the
    // first of them report.
    void finish(PasskeyOutcome outcome) {
        if (finished_) return;
        finished_ = true;
        if (sheet_) sheet_->close();
        if (done_) done_(this, std::move(outcome));
    }

    // Runs on the worker, since the calls to the key block while it waits for the user's touch.
    PasskeyOutcome talk(const std::optional<std::string>& pin) {
        fido_init(0);
        std::size_t found = 0;
        // Room for eight devices, though only the first is used. The same number has to be given
        // when the list is freed.
        fido_dev_info_t* list = fido_dev_info_new(8);
        if (!list) return unexpected(fidoAuthorizationError(1004, "Out of memory."));
        std::string path;
        if (fido_dev_info_manifest(list, 8, &found) == FIDO_OK && found > 0) {
            const fido_dev_info_t* first = fido_dev_info_ptr(list, 0);
            // Copied, because the path belongs to the list, which is freed before the device is
            // opened.
            if (const char* p = fido_dev_info_path(first)) path = p;
        }
        fido_dev_info_free(&list, 8);
        // A failed listing and an empty one both end here, since neither sets the path.
        if (path.empty()) return unexpected(fidoAuthorizationError(1010, "No FIDO2 security key is connected."));
        fido_dev_t* dev = fido_dev_new();
        if (!dev) return unexpected(fidoAuthorizationError(1004, "Out of memory."));
        if (int r = fido_dev_open(dev, path.c_str()); r != FIDO_OK) {
            // The device never opened, so it is freed without being closed.
            fido_dev_free(&dev);
            return unexpected(passkeyFidoError(r));
        }
        {
            std::lock_guard lock(mutex_);
            dev_ = dev;
            if (cancelled_) fido_dev_cancel(dev_);
        }
        const char* pinText = pin ? pin->c_str() : nullptr;
        PasskeyOutcome out = std::holds_alternative<PasskeyRegistrationRequest>(request_)
                                 ? makeCredential(dev, std::get<PasskeyRegistrationRequest>(request_), pinText)
                                 : getAssertion(dev, std::get<PasskeyAssertionRequest>(request_), pinText);
        {
            // Cleared under the lock before the device is closed, so a cancel that comes now finds
            // null instead of a freed device.
            std::lock_guard lock(mutex_);
            dev_ = nullptr;
        }
        fido_dev_close(dev);
        fido_dev_free(&dev);
        return out;
    }

    static PasskeyOutcome makeCredential(fido_dev_t* dev, const PasskeyRegistrationRequest& r, const char* pin) {
        // Built once, because the key signs over a hash of exactly these bytes and the same bytes
        // go back to the caller; any difference would make the signature fail to verify.
        const std::string client = passkeyClientDataJSON("webauthn.create", r.challenge, r.rpId);
        fido_cred_t* cred = fido_cred_new();
        if (!cred) return unexpected(fidoAuthorizationError(1004, "Out of memory."));
        // The calls from here on form a chain: after the first failure the later steps are
        // skipped, and rc still holds the code that becomes the error.
        int rc = fido_cred_set_type(cred, COSE_ES256);
        if (rc == FIDO_OK)
            rc = fido_cred_set_clientdata(cred, reinterpret_cast<const unsigned char*>(client.data()), client.size());
        if (rc == FIDO_OK) rc = fido_cred_set_rp(cred, r.rpId.c_str(), r.rpId.c_str());
        if (rc == FIDO_OK)
            rc = fido_cred_set_user(cred, r.userId.data(), r.userId.size(), r.userName.c_str(), r.userName.c_str(),
                                    nullptr);
        // A resident credential is stored on the key, so a later sign-in can find it without
        // naming its id.
        if (rc == FIDO_OK) rc = fido_cred_set_rk(cred, FIDO_OPT_TRUE);
        if (rc == FIDO_OK) rc = fido_cred_set_uv(cred, FIDO_OPT_TRUE);
        // A key that already holds one of these credentials refuses the request, which
        // passkeyFidoError() turns into code 1006.
        for (const auto& id : r.excludeCredentials)
            if (rc == FIDO_OK) rc = fido_cred_exclude(cred, id.data(), id.size());
        if (rc == FIDO_OK) rc = fido_dev_make_cred(dev, cred, pin);
        // Starts out as a failure and is replaced on success, so both ways pass through the
        // cleanup below.
        PasskeyOutcome out = unexpected(passkeyFidoError(rc));
        if (rc == FIDO_OK) {
            PasskeyRegistration reg;
            reg.credentialId = fidoBytes(fido_cred_id_ptr(cred), fido_cred_id_len(cred));
            reg.clientDataJSON = PasskeyBytes(client.begin(), client.end());
            // This can stay without a value, for instance when the statement is not a CBOR map;
            // the registration is still returned as a success.
            reg.attestationObject =
                passkeyAttestationObject(fido_cred_fmt(cred) ? fido_cred_fmt(cred) : "none",
                                         fidoBytes(fido_cred_attstmt_ptr(cred), fido_cred_attstmt_len(cred)),
                                         fidoBytes(fido_cred_authdata_raw_ptr(cred), fido_cred_authdata_raw_len(cred)));
            out = PasskeyAuthorization(std::move(reg));
        }
        fido_cred_free(&cred);
        return out;
    }

    static PasskeyOutcome getAssertion(fido_dev_t* dev, const PasskeyAssertionRequest& r, const char* pin) {
        const std::string client = passkeyClientDataJSON("webauthn.get", r.challenge, r.rpId);
        fido_assert_t* a = fido_assert_new();
        if (!a) return unexpected(fidoAuthorizationError(1004, "Out of memory."));
        int rc = fido_assert_set_clientdata(a, reinterpret_cast<const unsigned char*>(client.data()), client.size());
        if (rc == FIDO_OK) rc = fido_assert_set_rp(a, r.rpId.c_str());
        if (rc == FIDO_OK) rc = fido_assert_set_uv(a, FIDO_OPT_TRUE);
        // With an empty list no id is named, and the key looks among the credentials it stores for
        // this rpId.
        for (const auto& id : r.allowCredentials)
            if (rc == FIDO_OK) rc = fido_assert_allow_cred(a, id.data(), id.size());
        if (rc == FIDO_OK) rc = fido_dev_get_assert(dev, a, pin);
        PasskeyOutcome out = unexpected(passkeyFidoError(rc));
        if (rc == FIDO_OK && fido_assert_count(a) > 0) {
            PasskeyAssertion as;
            as.credentialId = fidoBytes(fido_assert_id_ptr(a, 0), fido_assert_id_len(a, 0));
            as.clientDataJSON = PasskeyBytes(client.begin(), client.end());
            // For an assertion libfido2 returns this data wrapped in a CBOR byte string, so it is
            // unwrapped here. makeCredential() asks for the raw form and needs no such step.
            as.authenticatorData =
                passkeyCborByteString(fidoBytes(fido_assert_authdata_ptr(a, 0), fido_assert_authdata_len(a, 0)));
            // Left without a value when the key sent none, so the receiver can tell that from
            // data; the same goes for the user id.
            if (fido_assert_sig_len(a, 0) > 0)
                as.signature = fidoBytes(fido_assert_sig_ptr(a, 0), fido_assert_sig_len(a, 0));
            if (fido_assert_user_id_len(a, 0) > 0)
                as.userId = fidoBytes(fido_assert_user_id_ptr(a, 0), fido_assert_user_id_len(a, 0));
            out = PasskeyAuthorization(std::move(as));
        }
        fido_assert_free(&a);
        return out;
    }

    PasskeyRequest request_;
    std::unique_ptr<PasskeySheet> sheet_;
    PasskeyAuthenticator::Done done_;
    std::mutex mutex_;
    fido_dev_t* dev_ = nullptr; // with mutex_, while the key is being asked
    bool cancelled_ = false;    // with mutex_
    bool started_ = false;      // main thread
    bool finished_ = false;     // main thread
};

} // namespace

std::optional<PasskeyBytes> passkeyAttestationObject(const std::string& fmt, const PasskeyBytes& attStmt,
                                                     const PasskeyBytes& authData) {
    cbor_load_result loaded{};
    // An empty statement stands for an empty map, so the "none" format needs no statement bytes
    // from the caller.
    FidoCbor statement(attStmt.empty() ? cbor_new_definite_map(0) : cbor_load(attStmt.data(), attStmt.size(), &loaded));
    if (!statement || !cbor_isa_map(statement.get())) return std::nullopt;
    FidoCbor map(cbor_new_definite_map(3));
    FidoCbor fmtKey(cbor_build_string("fmt")), fmtValue(cbor_build_string(fmt.c_str()));
    FidoCbor stmtKey(cbor_build_string("attStmt"));
    FidoCbor authKey(cbor_build_string("authData")), authValue(cbor_build_bytestring(authData.data(), authData.size()));
    if (!map || !fmtKey || !fmtValue || !stmtKey || !authKey || !authValue) return std::nullopt;
    // The map takes its own references to the keys and values, so the smart pointers still have to
    // release theirs.
    if (!cbor_map_add(map.get(), {fmtKey.get(), fmtValue.get()}) ||
        !cbor_map_add(map.get(), {stmtKey.get(), statement.get()}) ||
        !cbor_map_add(map.get(), {authKey.get(), authValue.get()}))
        return std::nullopt;
    unsigned char* buffer = nullptr;
    std::size_t capacity = 0;
    const std::size_t length = cbor_serialize_alloc(map.get(), &buffer, &capacity);
    if (!buffer || length == 0) {
        free(buffer); // NOLINT(cppcoreguidelines-no-malloc): libcbor allocates with malloc
        return std::nullopt;
    }
    PasskeyBytes out(buffer, buffer + length);
    free(buffer); // NOLINT(cppcoreguidelines-no-malloc): libcbor allocates with malloc
    return out;
}

// Returns the content without its CBOR header: {0x42, 7, 8} gives {7, 8}. Empty, truncated or
// differently typed input gives no value.
std::optional<PasskeyBytes> passkeyCborByteString(const PasskeyBytes& cbor) {
    if (cbor.empty()) return std::nullopt;
    cbor_load_result loaded{};
    FidoCbor item(cbor_load(cbor.data(), cbor.size(), &loaded));
    // An indefinite string is made of separate chunks and has no single buffer to copy, so it is
    // refused.
    if (!item || loaded.error.code != CBOR_ERR_NONE || !cbor_isa_bytestring(item.get()) ||
        !cbor_bytestring_is_definite(item.get()))
        return std::nullopt;
    const unsigned char* p = cbor_bytestring_handle(item.get());
    return PasskeyBytes(p, p + cbor_bytestring_length(item.get()));
}

// Sorts libfido2's codes into the authorization codes that mapPasskeyError() knows. A timeout
// counts as a cancel, so the ceremony reports ERR_CANCELLED for it and logs nothing.
PasskeyPlatformError passkeyFidoError(int fidoError) {
    const char* text = fido_strerr(fidoError);
    std::string d = text ? text : "unknown";
    switch (fidoError) {
    case FIDO_ERR_KEEPALIVE_CANCEL:
    case FIDO_ERR_ACTION_TIMEOUT:
    case FIDO_ERR_USER_ACTION_TIMEOUT: return fidoAuthorizationError(1001, d);
    case FIDO_ERR_CREDENTIAL_EXCLUDED: return fidoAuthorizationError(1006, d);
    case FIDO_ERR_NO_CREDENTIALS:
    case FIDO_ERR_PIN_REQUIRED:
    case FIDO_ERR_PIN_INVALID:
    case FIDO_ERR_PIN_BLOCKED:
    case FIDO_ERR_PIN_AUTH_BLOCKED:
    case FIDO_ERR_PIN_NOT_SET:
    case FIDO_ERR_OPERATION_DENIED:
    case FIDO_ERR_UNSUPPORTED_OPTION:
    case FIDO_ERR_UNSUPPORTED_ALGORITHM: return fidoAuthorizationError(1004, d);
    case FIDO_ERR_INVALID_CBOR:
    case FIDO_ERR_INVALID_SIG: return fidoAuthorizationError(1002, d);
    // The raw number keeps a domain of its own, so it cannot be mistaken for an authorization
    // code.
    default: return PasskeyPlatformError{"libfido2", fidoError, d, std::nullopt};
    }
}

FidoPasskeyAuthenticator::FidoPasskeyAuthenticator(SheetMaker sheet) : sheet_(std::move(sheet)) {}

std::shared_ptr<PasskeyOperation> FidoPasskeyAuthenticator::start(const PasskeyRequest& request,
                                                                  const PasskeyWindow& window, Done done) {
    auto op = std::make_shared<FidoPasskeyOperation>(request, sheet_ ? sheet_() : nullptr, std::move(done));
    // Without a sheet the worker is already running when this returns, but its outcome waits for
    // the main queue, so the caller can store the operation first.
    op->begin(window);
    return op;
}

} // namespace tarn::signin

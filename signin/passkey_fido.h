#pragma once
// Passkeys on FIDO2 security keys through libfido2: the first key attached
// makes the credential or the assertion; the client data is built here and
// the attestation object encoded with libcbor. The key's own prompt (touch,
// PIN) is asked for by a sheet the caller gives.
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "signin/passkey_ceremony.h"

namespace tarn::signin {

// The attestation object: {"fmt", "attStmt", "authData"} in CBOR; none when attStmt is no CBOR map.
std::optional<PasskeyBytes> passkeyAttestationObject(const std::string& fmt, const PasskeyBytes& attStmt,
                                                     const PasskeyBytes& authData);
// The bytes of a CBOR byte string (libfido2 hands authenticator data so).
std::optional<PasskeyBytes> passkeyCborByteString(const PasskeyBytes& cbor);
// libfido2's result codes as authorization errors (or libfido2's own domain).
PasskeyPlatformError passkeyFidoError(int fidoError);

// What the user answers before the key is asked: go on (with a PIN, maybe empty) or cancel.
class PasskeySheet {
public:
    virtual ~PasskeySheet() = default;
    // A PIN (maybe empty) to go on; none when the user closed the sheet, before or after going on.
    using Answer = std::function<void(std::optional<std::string> pin)>;
    virtual void show(const PasskeyWindow& window, bool registration, const std::string& rpId, Answer answer) = 0;
    virtual void close() = 0;
};

class FidoPasskeyAuthenticator final : public PasskeyAuthenticator {
public:
    using SheetMaker = std::function<std::unique_ptr<PasskeySheet>()>;
    explicit FidoPasskeyAuthenticator(SheetMaker sheet);
    std::shared_ptr<PasskeyOperation> start(const PasskeyRequest& request, const PasskeyWindow& window,
                                            Done done) override;

private:
    SheetMaker sheet_;
};

} // namespace tarn::signin

#pragma once
// TarnPasskey's arguments and requests: relying-party identifiers, base64url
// both ways, and the two requests checked in the order JavaScript hears of
// their faults. An rpId must be one of the program's associated domains, so
// JavaScript cannot ask for assertions for another site; the client data's
// origin is derived from it.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/expected.h"

namespace tarn::signin {

using PasskeyBytes = std::vector<std::uint8_t>;

struct PasskeyError {
    std::string code; // "ERR_…"; the rejection's name is "PasskeyError"
    std::string message;
};

// Trimmed and lower-cased; none unless it has a "." and only a-z, 0-9, ".", "-".
std::optional<std::string> normalizedRelyingPartyId(const std::string& rpId);
// Trimmed, "-" and "_" as "+" and "/", padded; none when it is no base64 or empty.
std::optional<PasskeyBytes> decodeBase64URL(const std::string& text);
std::string encodeBase64URL(const PasskeyBytes& bytes);

// "webcredentials:<domain>" entries of the configured associated domains.
std::vector<std::string> passkeyDomains(const std::vector<std::string>& associatedDomains);

struct PasskeyAssertionRequest {
    std::string rpId;
    PasskeyBytes challenge;
    std::vector<PasskeyBytes> allowCredentials;
};

struct PasskeyRegistrationRequest {
    std::string rpId;
    PasskeyBytes challenge;
    PasskeyBytes userId;
    std::string userName; // also the display name
    std::vector<PasskeyBytes> excludeCredentials;
};

Expected<PasskeyAssertionRequest, PasskeyError>
makePasskeyAssertionRequest(const std::string& rpId, const std::string& challenge,
                            const std::vector<std::string>& allowCredentialIds,
                            const std::vector<std::string>& domains);
Expected<PasskeyRegistrationRequest, PasskeyError>
makePasskeyRegistrationRequest(const std::string& rpId, const std::string& challenge, const std::string& userId,
                               const std::string& userName, const std::vector<std::string>& excludeCredentialIds,
                               const std::vector<std::string>& domains);

// The client data the authenticator signs: type, challenge and the origin of the rpId.
std::string passkeyClientDataJSON(const char* type, const PasskeyBytes& challenge, const std::string& rpId);

} // namespace tarn::signin

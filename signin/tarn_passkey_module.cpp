/*
 * Gives JavaScript passkey sign-in and registration. Each call builds a request from its arguments
 * and the associated domains, and a request that cannot be built is rejected before the ceremony
 * starts. Otherwise the ceremony performs it, and passkeyReply settles the promise with the record
 * that a reader function makes of the answer. The readers check that the credential is of the
 * expected kind and has its main data, then encode the bytes as base64url text for JSON.
 */
#include "signin/tarn_passkey_module.h"

#include "core/json_fields.h"
#include "core/logger.h"
#include "core/scheduler.h"

#ifndef TARN_ASSOCIATED_DOMAINS
// Used when the build defines no list of its own; several entries are separated by commas.
#define TARN_ASSOCIATED_DOMAINS "webcredentials:tarn.cz"
#endif

namespace tarn::signin {

namespace {

const Logger& passkeyModuleLog() {
    static const Logger log("cz.tarn.app", "passkey");
    return log;
}

// Code and message reach JavaScript unchanged, so the codes used for a PasskeyError are part of
// the interface.
host::ModuleError passkeyModuleError(PasskeyError e) {
    return host::ModuleError{std::move(e.code), std::move(e.message), "PasskeyError"};
}

// Settles `p` with the record `read` makes of the ceremony's answer.
PasskeyCeremony::Reply passkeyReply(host::Promise p,
                                    Expected<Json, PasskeyError> (*read)(const PasskeyAuthorization&)) {
    // An answer can fail in two places: the ceremony reports an error, or the reader refuses the
    // credential. Each path settles the promise once and returns.
    return [p = std::move(p), read](Expected<PasskeyAuthorization, PasskeyError> outcome) {
        if (!outcome) return p.reject(passkeyModuleError(outcome.error()));
        auto record = read(*outcome);
        if (!record) return p.reject(passkeyModuleError(record.error()));
        p.resolve(*record);
    };
}

// Stands for an answer of the other kind, such as a registration arriving for getAssertion.
PasskeyError passkeyUnexpectedCredential() {
    return {"ERR_INVALID_RESPONSE", "Invalid authenticator response: unexpected credential type."};
}

} // namespace

// Splits the list at commas and drops empty entries: "a,,b" gives "a" and "b", and an empty list
// gives no entries. Spaces are not trimmed, so they would become part of an entry.
std::vector<std::string> builtInAssociatedDomains() {
    std::vector<std::string> out;
    const std::string all = TARN_ASSOCIATED_DOMAINS;
    std::size_t start = 0;
    while (start <= all.size()) {
        // Without another comma find returns npos, the largest value, and min turns it into the
        // end of the text. The start then moves one past the size, which ends the loop.
        const auto end = std::min(all.find(',', start), all.size());
        if (end > start) out.push_back(all.substr(start, end - start));
        start = end + 1;
    }
    return out;
}

// Reads a sign-in answer. The result is either a complete record or an error, and the log line is
// written only after the checks have passed.
Expected<Json, PasskeyError> passkeyAssertionRecord(const PasskeyAuthorization& authorization) {
    const auto* a = std::get_if<PasskeyAssertion>(&authorization);
    // get_if returns null when the variant holds the other kind of credential.
    if (!a) return unexpected(passkeyUnexpectedCredential());
    // This check also guards the dereference further down; data that is present but empty is
    // refused like missing data.
    if (!a->authenticatorData || a->authenticatorData->empty())
        return unexpected(
            PasskeyError{"ERR_INVALID_RESPONSE", "Invalid authenticator response: missing authenticatorData."});
    passkeyModuleLog().info("Passkey: přihlášení podepsáno");
    Json record{{"credentialId", encodeBase64URL(a->credentialId)},
                {"clientDataJSON", encodeBase64URL(a->clientDataJSON)},
                {"authenticatorData", encodeBase64URL(*a->authenticatorData)},
                {"signature", encodeBase64URL(a->signature.value_or(PasskeyBytes{}))}};
    // No user handle is a missing key, not an empty text.
    if (a->userId && !a->userId->empty()) record["userHandle"] = encodeBase64URL(*a->userId);
    return record;
}

// The counterpart for a new passkey: here the attestation object is the part that must be there,
// and it is dereferenced only after the check.
Expected<Json, PasskeyError> passkeyRegistrationRecord(const PasskeyAuthorization& authorization) {
    const auto* r = std::get_if<PasskeyRegistration>(&authorization);
    if (!r) return unexpected(passkeyUnexpectedCredential());
    if (!r->attestationObject || r->attestationObject->empty())
        return unexpected(
            PasskeyError{"ERR_INVALID_RESPONSE", "Invalid authenticator response: missing attestationObject."});
    passkeyModuleLog().info("Passkey: nový passkey vytvořen");
    return Json{{"credentialId", encodeBase64URL(r->credentialId)},
                {"clientDataJSON", encodeBase64URL(r->clientDataJSON)},
                {"attestationObject", encodeBase64URL(*r->attestationObject)}};
}

TarnPasskeyModule::TarnPasskeyModule(CeremonySource ceremony, std::vector<std::string> associatedDomains)
    : ceremony_(std::move(ceremony)), associatedDomains_(std::move(associatedDomains)) {}

// The task takes a copy of the source and not this, since it may run when the module is already
// destroyed.
TarnPasskeyModule::~TarnPasskeyModule() {
    // Whatever request runs ends with the ceremony's cancellation.
    onMain([ceremony = ceremony_] { ceremony().cancel(); });
}

host::ModuleDefinition TarnPasskeyModule::definition() {
    using host::ArgType;
    return host::ModuleDefinition("TarnPasskey")
        .function("isSupported", {},
                  [this](const host::Args&) -> Expected<Json, host::ModuleError> {
                      // Tells only whether the configured list yields at least one passkey domain;
                      // it does not look for a security key or start the ceremony.
                      return Json(!passkeyDomains(associatedDomains_).empty());
                  })
        .asyncFunction(
            "getAssertion", {host::arg(ArgType::String), host::arg(ArgType::String), host::arg(ArgType::StringArray)},
            [this](const host::Args& a, host::Promise p) {
                // The host has already checked the argument types, so the third one can be read as
                // a list of strings.
                auto request = makePasskeyAssertionRequest(
                    a.string(0), a.string(1), a[2].get<std::vector<std::string>>(), passkeyDomains(associatedDomains_));
                if (!request) return p.reject(passkeyModuleError(request.error()));
                // The ceremony may show a sheet made of Qt widgets, which belong to the main
                // thread; that is why the function is queued there.
                ceremony_().perform(std::move(*request), passkeyReply(std::move(p), passkeyAssertionRecord));
            },
            host::Queue::Main)
        .asyncFunction(
            "createRegistration",
            {host::arg(ArgType::String), host::arg(ArgType::String), host::arg(ArgType::String),
             host::arg(ArgType::String), host::arg(ArgType::StringArray)},
            [this](const host::Args& a, host::Promise p) {
                // Four strings in a row have the same type, so the compiler would not notice a
                // swap: their order has to match the JavaScript call and the request maker.
                auto request = makePasskeyRegistrationRequest(a.string(0), a.string(1), a.string(2), a.string(3),
                                                              a[4].get<std::vector<std::string>>(),
                                                              passkeyDomains(associatedDomains_));
                if (!request) return p.reject(passkeyModuleError(request.error()));
                // The reader must fit the kind of request; with the assertion reader every new
                // passkey would be rejected as an unexpected credential.
                ceremony_().perform(std::move(*request), passkeyReply(std::move(p), passkeyRegistrationRecord));
            },
            host::Queue::Main);
}

} // namespace tarn::signin

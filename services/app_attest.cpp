/*
 * Turns an attestation service that answers through callbacks into promises. A client data hash is
 * decoded and its length checked before the service is called; bytes coming back are encoded as
 * base64, and service errors are mapped to code words. The handlers share ownership of the
 * service, and a built-in one that refuses every request stands in when none is given.
 */
#include "services/app_attest.h"

#include <QByteArray>

#include "core/json_fields.h"

namespace tarn::services {

namespace {

// Domain flag set and code 1, which appAttestError turns into "ERR_UNSUPPORTED".
AttestServiceError appAttestUnsupported() { return {true, 1, "App Attest není na tomto počítači k dispozici."}; }

std::string appAttestBase64(const std::vector<std::uint8_t>& bytes) {
    return QByteArray(reinterpret_cast<const char*>(bytes.data()), static_cast<qsizetype>(bytes.size()))
        .toBase64()
        .toStdString();
}

} // namespace

// Like the two calls below, it runs `done` before returning, on the caller's thread, so a caller
// cannot count on the answer arriving later.
void UnsupportedAppAttestService::generateKey(std::function<void(Expected<std::string, AttestServiceError>)> done) {
    done(unexpected(appAttestUnsupported()));
}

void UnsupportedAppAttestService::attestKey(const std::string&, const Bytes&,
                                            std::function<void(Expected<Bytes, AttestServiceError>)> done) {
    done(unexpected(appAttestUnsupported()));
}

void UnsupportedAppAttestService::generateAssertion(const std::string&, const Bytes&,
                                                    std::function<void(Expected<Bytes, AttestServiceError>)> done) {
    done(unexpected(appAttestUnsupported()));
}

// Without the abort option Qt skips characters outside the alphabet, and a damaged hash could
// still decode. The length is that of a SHA-256 digest: 32 bytes, or 44 characters with padding.
std::optional<std::vector<std::uint8_t>> appAttestClientDataHash(const std::string& base64) {
    const auto decoded =
        QByteArray::fromBase64Encoding(QByteArray::fromStdString(base64), QByteArray::AbortOnBase64DecodingErrors);
    if (!decoded || decoded.decoded.size() != 32) return std::nullopt;
    return std::vector<std::uint8_t>(decoded.decoded.begin(), decoded.decoded.end());
}

// Codes have a meaning only within the service's own domain: code 3 gives "ERR_INVALID_KEY" there,
// but "ERR_UNKNOWN" when it comes from another domain. The description is passed on in both cases.
host::ModuleError appAttestError(const AttestServiceError& error) {
    std::string code = "ERR_UNKNOWN";
    if (error.attestDomain) {
        switch (error.code) {
        case 1: code = "ERR_UNSUPPORTED"; break;
        case 2: code = "ERR_INVALID_INPUT"; break;
        case 3: code = "ERR_INVALID_KEY"; break;
        case 4: code = "ERR_SERVER_UNAVAILABLE"; break;
        default: break;
        }
    }
    return host::ModuleError{code, error.description, "AppAttestError"};
}

TarnAppAttestModule::TarnAppAttestModule(std::shared_ptr<AppAttestService> service) : service_(std::move(service)) {
    // The handlers call the service with no null check, so this must hold before definition() is
    // used.
    if (!service_) service_ = std::make_shared<UnsupportedAppAttestService>();
}

host::ModuleDefinition TarnAppAttestModule::definition() {
    using host::ArgType;
    // A copy of the pointer, so the handlers keep the service alive without capturing the module.
    auto service = service_;
    // Checked before the service is asked for anything.
    auto withHash = [service](auto call) {
        // `call` is a pointer to a member function of the interface, so one wrapper serves both
        // attestKey and generateAssertion, and the call still reaches the override of the actual
        // service.
        return [service, call](const host::Args& a, host::Promise p) {
            auto hash = appAttestClientDataHash(a.string(1));
            if (!hash)
                return p.reject(host::ModuleError{"ERR_INVALID_INPUT",
                                                  "clientDataHash musí být base64 SHA-256 (32 bajtů).",
                                                  "AppAttestInvalidInput"});
            (service.get()->*call)(a.string(0), *hash, [p](Expected<AppAttestService::Bytes, AttestServiceError> r) {
                // The promise is captured by value because the service may answer after this
                // handler has returned, and on another thread.
                if (!r) return p.reject(appAttestError(r.error()));
                p.resolve(Json(appAttestBase64(*r)));
            });
        };
    };
    return host::ModuleDefinition("TarnAppAttest")
        .function(
            "isSupported", {},
            [service](const host::Args&) -> Expected<Json, host::ModuleError> { return Json(service->isSupported()); })
        .asyncFunction(
            "generateKey", {},
            [service](const host::Args&, host::Promise p) {
                service->generateKey([p](Expected<std::string, AttestServiceError> r) {
                    if (!r) return p.reject(appAttestError(r.error()));
                    p.resolve(Json(*r));
                });
            },
            host::Queue::Background)
        .asyncFunction("attestKey", {host::arg(ArgType::String), host::arg(ArgType::String)},
                       withHash(&AppAttestService::attestKey), host::Queue::Background)
        .asyncFunction("generateAssertion", {host::arg(ArgType::String), host::arg(ArgType::String)},
                       withHash(&AppAttestService::generateAssertion), host::Queue::Background);
}

} // namespace tarn::services

#pragma once
// TarnAppAttest: attestation keys, attestations and assertions as base64,
// over an attestation service. The desktop has none: it is unsupported, and
// every call after the input check ends with "ERR_UNSUPPORTED".
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/expected.h"
#include "host/native_module.h"

namespace tarn::services {

// An error of the attestation service: its own domain's code, or another domain.
struct AttestServiceError {
    bool attestDomain = true;
    int code = 0; // 1 unsupported, 2 invalid input, 3 invalid key, 4 server unavailable
    std::string description;
};

class AppAttestService {
public:
    virtual ~AppAttestService() = default;
    using Bytes = std::vector<std::uint8_t>;
    virtual bool isSupported() = 0;
    // Each answers once, on any thread.
    virtual void generateKey(std::function<void(Expected<std::string, AttestServiceError>)> done) = 0;
    virtual void attestKey(const std::string& keyId, const Bytes& clientDataHash,
                           std::function<void(Expected<Bytes, AttestServiceError>)> done) = 0;
    virtual void generateAssertion(const std::string& keyId, const Bytes& clientDataHash,
                                   std::function<void(Expected<Bytes, AttestServiceError>)> done) = 0;
};

// The desktop's: no attestation service.
class UnsupportedAppAttestService final : public AppAttestService {
public:
    bool isSupported() override { return false; }
    void generateKey(std::function<void(Expected<std::string, AttestServiceError>)> done) override;
    void attestKey(const std::string&, const Bytes&,
                   std::function<void(Expected<Bytes, AttestServiceError>)> done) override;
    void generateAssertion(const std::string&, const Bytes&,
                           std::function<void(Expected<Bytes, AttestServiceError>)> done) override;
};

// Strict standard base64 of exactly 32 bytes, or none.
std::optional<std::vector<std::uint8_t>> appAttestClientDataHash(const std::string& base64);
host::ModuleError appAttestError(const AttestServiceError& error);

class TarnAppAttestModule : public host::NativeModule {
public:
    explicit TarnAppAttestModule(std::shared_ptr<AppAttestService> service = nullptr);
    host::ModuleDefinition definition() override;

private:
    std::shared_ptr<AppAttestService> service_;
};

} // namespace tarn::services

#pragma once
// TarnPasskey: registers a passkey for the signed-in account and signs in with
// one. Arguments are checked before the ceremony is asked for anything;
// answers come back as base64url records. Nothing is kept between calls.
#include <functional>
#include <string>
#include <vector>

#include "core/json_fwd.h"
#include "host/native_module.h"
#include "signin/passkey_ceremony.h"

namespace tarn::signin {

// The associated domains the program was built with ("webcredentials:<domain>", …).
std::vector<std::string> builtInAssociatedDomains();
// The process's ceremony on this desktop: FIDO2 keys through libfido2, shown over Qt's windows.
PasskeyCeremony& passkeyCeremonyShared();

// The records JavaScript receives, or the module's reading failure.
Expected<Json, PasskeyError> passkeyAssertionRecord(const PasskeyAuthorization& authorization);
Expected<Json, PasskeyError> passkeyRegistrationRecord(const PasskeyAuthorization& authorization);

class TarnPasskeyModule : public host::NativeModule {
public:
    using CeremonySource = std::function<PasskeyCeremony&()>;
    explicit TarnPasskeyModule(CeremonySource ceremony = passkeyCeremonyShared,
                               std::vector<std::string> associatedDomains = builtInAssociatedDomains());
    ~TarnPasskeyModule() override;
    host::ModuleDefinition definition() override;

private:
    CeremonySource ceremony_;
    std::vector<std::string> associatedDomains_;
};

} // namespace tarn::signin

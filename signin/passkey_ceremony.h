#pragma once
// One passkey request at a time: the window it is shown over, waiting for
// its outcome, cancelling it, and every failure as a PasskeyError. The
// authenticator behind it (a FIDO2 key through libfido2, or a test's fake)
// is an interface; its errors carry an authorization code or their own domain.
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "core/expected.h"
#include "signin/passkey_requests.h"

namespace tarn::signin {

// The authorization errors' domain and codes, as the module's table knows them.
inline constexpr const char* kPasskeyAuthorizationDomain = "PasskeyAuthorizationErrorDomain";

struct PasskeyPlatformError {
    std::string domain = kPasskeyAuthorizationDomain;
    long code = 1000;
    std::string description;
    std::optional<std::string> underlying; // the underlying error's description
};

struct PasskeyAssertion {
    PasskeyBytes credentialId;
    PasskeyBytes clientDataJSON;
    std::optional<PasskeyBytes> authenticatorData;
    std::optional<PasskeyBytes> signature;
    std::optional<PasskeyBytes> userId;
};

struct PasskeyRegistration {
    PasskeyBytes credentialId;
    PasskeyBytes clientDataJSON;
    std::optional<PasskeyBytes> attestationObject;
};

using PasskeyAuthorization = std::variant<PasskeyAssertion, PasskeyRegistration>;
using PasskeyRequest = std::variant<PasskeyAssertionRequest, PasskeyRegistrationRequest>;
using PasskeyOutcome = Expected<PasskeyAuthorization, PasskeyPlatformError>;

// A window the request can be shown over; `handle` is the backend's own.
struct PasskeyWindow {
    const void* handle = nullptr;
    bool hidden = false;
    bool normalLevel = true;
};

enum class PasskeySceneState { ForegroundActive, ForegroundInactive, Background, Unattached };

struct PasskeyScene {
    PasskeySceneState state = PasskeySceneState::Unattached;
    std::optional<PasskeyWindow> keyWindow;
    std::vector<PasskeyWindow> windows;
};

// The key window of the most active scene; else its first visible window of the normal level.
std::optional<PasskeyWindow> passkeyPresentationWindow(std::vector<PasskeyScene> scenes);

// A running request; cancel() ends it through its normal completion.
class PasskeyOperation {
public:
    virtual ~PasskeyOperation() = default;
    virtual void cancel() = 0;
};

class PasskeyAuthenticator {
public:
    virtual ~PasskeyAuthenticator() = default;
    using Done = std::function<void(PasskeyOperation* from, PasskeyOutcome outcome)>;
    // Starts the request shown over `window`; `done` comes later, on the main thread.
    virtual std::shared_ptr<PasskeyOperation> start(const PasskeyRequest& request, const PasskeyWindow& window,
                                                    Done done) = 0;
};

PasskeyError mapPasskeyError(const PasskeyPlatformError& error);

class PasskeyCeremony {
public:
    using Scenes = std::function<std::vector<PasskeyScene>()>;
    using Reply = std::function<void(Expected<PasskeyAuthorization, PasskeyError>)>;

    PasskeyCeremony(std::shared_ptr<PasskeyAuthenticator> authenticator, Scenes scenes);

    // Main thread. A second request while one runs fails with ERR_BUSY.
    void perform(const PasskeyRequest& request, Reply reply);
    // Cancels the running request, if any; its reply comes with its completion.
    void cancel();
    bool running() const { return static_cast<bool>(reply_); }

private:
    void complete(PasskeyOperation* from, PasskeyOutcome outcome);

    std::shared_ptr<PasskeyAuthenticator> authenticator_;
    Scenes scenes_;
    Reply reply_;
    std::shared_ptr<PasskeyOperation> operation_;
    std::shared_ptr<PasskeyCeremony*> self_ = std::make_shared<PasskeyCeremony*>(this);
};

} // namespace tarn::signin

/*
 * Runs one passkey request at a time and turns failures into an error code with a message.
 * perform() picks a window from the scenes, keeps the reply and starts the authenticator; the
 * outcome comes back through complete(), which clears the state before handing the result to that
 * reply. The kept reply marks the ceremony as busy, and the kept operation tells its own
 * completion from a stranger's. This state belongs to the main thread and has no lock.
 */
#include "signin/passkey_ceremony.h"

#include <algorithm>

#include "core/logger.h"
#include "core/scheduler.h"

namespace tarn::signin {

namespace {

const Logger& passkeyCeremonyLog() {
    static const Logger log("cz.tarn.app", "passkey");
    return log;
}

// Lower ranks are preferred; Unattached falls to the default and comes last.
int passkeySceneRank(PasskeySceneState s) {
    switch (s) {
    case PasskeySceneState::ForegroundActive: return 0;
    case PasskeySceneState::ForegroundInactive: return 1;
    case PasskeySceneState::Background: return 2;
    default: return 3;
    }
}

} // namespace

std::optional<PasskeyWindow> passkeyPresentationWindow(std::vector<PasskeyScene> scenes) {
    // The stable sort keeps scenes of equal rank in the caller's order, so the first of two
    // background scenes wins.
    std::stable_sort(scenes.begin(), scenes.end(), [](const PasskeyScene& a, const PasskeyScene& b) {
        return passkeySceneRank(a.state) < passkeySceneRank(b.state);
    });
    // Key windows are searched through all scenes first, so a background scene's key window beats
    // a plain visible window of the active one. Its hidden flag is not looked at.
    for (const auto& s : scenes)
        if (s.keyWindow) return s.keyWindow;
    for (const auto& s : scenes)
        for (const auto& w : s.windows)
            if (!w.hidden && w.normalLevel) return w;
    return std::nullopt;
}

PasskeyError mapPasskeyError(const PasskeyPlatformError& error) {
    std::string d = error.description;
    if (error.underlying) d += " \u2014 " + *error.underlying;
    const std::string code = std::to_string(error.code);
    // A code means something only within its domain, so a foreign error keeps its domain in the
    // text, as in "(libfido2 -7)".
    if (error.domain != kPasskeyAuthorizationDomain)
        return {"ERR_PASSKEY", "Passkey operation failed (" + error.domain + " " + code + "): " + d};
    switch (error.code) {
    case 1000: return {"ERR_UNKNOWN", "Unknown passkey error: " + d};
    case 1001: return {"ERR_CANCELLED", "The passkey operation was cancelled by the user."};
    case 1002: return {"ERR_INVALID_RESPONSE", "Invalid authenticator response: " + d + "."};
    case 1003: return {"ERR_NOT_HANDLED", "The passkey request was not handled: " + d};
    case 1004: return {"ERR_FAILED", "Passkey authorization failed: " + d};
    case 1005: return {"ERR_NOT_INTERACTIVE", "The passkey request needs user interaction: " + d};
    case 1006:
        return {"ERR_CREDENTIAL_EXISTS", "InvalidStateError: this device already has a passkey for the account."};
    case 1009: return {"ERR_PREFER_APPLE", "The user prefers Sign in with Apple: " + d};
    case 1010:
        return {"ERR_DEVICE_NOT_CONFIGURED",
                "This device is not set up to create passkeys (passcode / iCloud Keychain): " + d};
    default: return {"ERR_PASSKEY", "Passkey operation failed (" + code + "): " + d};
    }
}

PasskeyCeremony::PasskeyCeremony(std::shared_ptr<PasskeyAuthenticator> authenticator, Scenes scenes)
    : authenticator_(std::move(authenticator)), scenes_(std::move(scenes)) {}

void PasskeyCeremony::perform(const PasskeyRequest& request, Reply reply) {
    TARN_DCHECK_ON_MAIN_THREAD();
    if (reply_) {
        // The refusal goes to the new caller's own reply; the one kept for the running request
        // stays untouched.
        reply(unexpected(PasskeyError{"ERR_BUSY", "Another passkey ceremony is already in progress."}));
        return;
    }
    auto window = passkeyPresentationWindow(scenes_ ? scenes_() : std::vector<PasskeyScene>{});
    if (!window) {
        reply(unexpected(PasskeyError{"ERR_NO_WINDOW", "No key window to present the passkey sheet from."}));
        return;
    }
    // Stored before the request starts, so a completion that comes at once finds it.
    reply_ = std::move(reply);
    // The self pointer dies with the ceremony, so an outcome that arrives later fails to lock it
    // and is dropped.
    std::weak_ptr<PasskeyCeremony*> weak = self_;
    auto op = authenticator_->start(request, *window, [weak](PasskeyOperation* from, PasskeyOutcome outcome) {
        if (auto self = weak.lock()) (*self)->complete(from, std::move(outcome));
    });
    if (reply_ && !operation_) operation_ = std::move(op);
}

void PasskeyCeremony::cancel() {
    TARN_DCHECK_ON_MAIN_THREAD();
    // Held here: a completion inside cancel() lets the ceremony's reference go.
    if (auto op = operation_) op->cancel();
}

void PasskeyCeremony::complete(PasskeyOperation* from, PasskeyOutcome outcome) {
    TARN_DCHECK_ON_MAIN_THREAD();
    // Only the running operation's first completion counts.
    if (!operation_ || operation_.get() != from || !reply_) return;
    // Moved out and cleared before the call, so running() is already false inside the reply and it
    // may start the next request.
    Reply reply = std::move(reply_);
    reply_ = nullptr;
    operation_.reset();
    if (outcome) {
        reply(std::move(*outcome));
        return;
    }
    PasskeyError e = mapPasskeyError(outcome.error());
    // A cancel is an ordinary ending and stays out of the error log.
    if (e.code != "ERR_CANCELLED") passkeyCeremonyLog().error("Passkey: ceremonie selhala (", e.code, "): ", e.message);
    reply(unexpected(std::move(e)));
}

} // namespace tarn::signin

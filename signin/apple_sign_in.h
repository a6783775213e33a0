#pragma once
// The sign-in button's logic, apart from any window: prop rules, which
// layers are drawn, when it acts, the request and how each outcome is
// reported. The identity provider behind it is an interface; on the desktop
// none can be reached, so the default one answers "not handled".
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "core/json_fwd.h"

namespace tarn::signin {

enum class AppleButtonAppearance { White, WhiteOutline, Black };

// The exact prop text, or nothing.
std::optional<AppleButtonAppearance> appleButtonAppearanceFromRaw(std::string_view raw);
// The prop's rule: any text but the three gives white.
AppleButtonAppearance appleButtonAppearanceProp(std::string_view raw);
// cornerRadius and labelHeight: negatives and NaN give 0.
double appleButtonLength(double value);

// What the provider returns; bytes as they came, checked by the model.
struct AppleIdCredential {
    bool isAppleIdCredential = true; // false: a credential of another type
    std::optional<std::vector<std::uint8_t>> identityToken;
    std::optional<std::vector<std::uint8_t>> authorizationCode;
    bool hasFullName = false;
    std::optional<std::string> givenName;
    std::optional<std::string> familyName;
    std::optional<std::string> email;
};

struct AppleIdError {
    bool isAuthorizationError = true;
    int code = 1000; // the provider's codes: 1001 cancelled … 1005 not interactive
    std::string message;
};

struct AppleIdRequest {
    std::vector<std::string> scopes; // "fullName", then "email"
    std::string nonce;
};

using AppleIdOutcome = std::variant<AppleIdCredential, AppleIdError>;

class AppleIdProvider {
public:
    virtual ~AppleIdProvider() = default;
    // Performs one request; `done` is called once, on the main thread.
    virtual void perform(const AppleIdRequest& request, std::function<void(AppleIdOutcome)> done) = 0;
};

// No identity provider is reachable on this desktop: every request ends "not handled".
class UnavailableAppleIdProvider final : public AppleIdProvider {
public:
    void perform(const AppleIdRequest& request, std::function<void(AppleIdOutcome)> done) override;
};

// The module code of a provider error.
std::string appleIdErrorCode(const AppleIdError& error);

class AppleButtonModel {
public:
    std::function<void(const Json& payload)> onSuccess;
    std::function<void(const std::string& code, const std::string& message)> onFailure;
    // Called after a prop changed its value (not on an equal one).
    std::function<void()> onChange;

    void setNonce(std::string nonce);
    void setAppearance(std::string_view raw);
    void setCornerRadius(double value);
    void setDisabled(bool disabled);
    void setLabelHeight(double value);

    const std::string& nonce() const { return nonce_; }
    AppleButtonAppearance appearance() const { return appearance_; }
    double cornerRadius() const { return cornerRadius_; }
    bool isDisabled() const { return disabled_; }
    double labelHeight() const { return labelHeight_; }
    const std::string& requestedNonce() const { return requestedNonce_; }

    // An empty nonce makes the button inert without dimming it.
    bool enabled() const { return !disabled_ && !nonce_.empty(); }
    double opacity() const { return disabled_ ? 0.45 : 1.0; }
    bool drawsOutline() const { return appearance_ == AppleButtonAppearance::WhiteOutline; }
    bool darkBackground() const { return appearance_ == AppleButtonAppearance::Black; }

    // Builds the request and remembers its nonce until the outcome is reported.
    AppleIdRequest makeRequest();
    void complete(const AppleIdOutcome& outcome);

private:
    void changed();
    void fail(const std::string& code, const std::string& message);

    std::string nonce_;
    AppleButtonAppearance appearance_ = AppleButtonAppearance::White;
    double cornerRadius_ = 24.0;
    bool disabled_ = false;
    double labelHeight_ = 0.0;
    std::string requestedNonce_;
};

// Posted after the stored language changed, so shown buttons draw their label anew.
inline constexpr const char* kAppleLanguageChangedNotification = "cz.tarn.appleLanguageChanged";

// "AppleLanguages" in the user's defaults: one language, or removed when empty.
void setAppLanguage(const std::optional<std::string>& language);
// The button's label in the stored language: English for "en…", else Czech.
std::string appleButtonLabel();

} // namespace tarn::signin

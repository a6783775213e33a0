/*
 * Runs the model behind a Sign in with Apple button and keeps the language that picks its label.
 * The button takes a request from makeRequest, hands it to a provider and passes the outcome to
 * complete, which ends in either onSuccess with a JSON payload or onFailure with a string code.
 * The nonce is copied when the request is made, so the payload carries the one that was sent even
 * if the property changes meanwhile. Property setters normalise their input and notify only on a
 * real change.
 */
#include "signin/apple_sign_in.h"

#include <QByteArray>
#include <QStringDecoder>

#include <cmath>

#include "core/json_fields.h"
#include "core/logger.h"
#include "core/notification_center.h"
#include "core/scheduler.h"
#include "core/user_defaults.h"

namespace tarn::signin {

namespace {

const Logger& appleSignInLog() {
    static const Logger log("cz.tarn.app", "apple-sign-in");
    return log;
}

// The bytes as text when they are valid UTF-8.
std::optional<std::string> appleSignInUtf8(const std::vector<std::uint8_t>& bytes) {
    // Stateless makes a sequence cut off at the end of the input count as an error instead of
    // being held for a next call.
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    // Decoding happens in this conversion to QString, so hasError() means something only
    // afterwards. The text itself is dropped and the original bytes are returned.
    const QString text = decoder(QByteArrayView(bytes.data(), static_cast<qsizetype>(bytes.size())));
    if (decoder.hasError()) return std::nullopt;
    return std::string(bytes.begin(), bytes.end());
}

constexpr const char* kAppleLanguagesKey = "AppleLanguages";

} // namespace

std::optional<AppleButtonAppearance> appleButtonAppearanceFromRaw(std::string_view raw) {
    if (raw == "white") return AppleButtonAppearance::White;
    if (raw == "whiteOutline") return AppleButtonAppearance::WhiteOutline;
    if (raw == "black") return AppleButtonAppearance::Black;
    return std::nullopt;
}

AppleButtonAppearance appleButtonAppearanceProp(std::string_view raw) {
    return appleButtonAppearanceFromRaw(raw).value_or(AppleButtonAppearance::White);
}

double appleButtonLength(double value) { return std::isnan(value) || value < 0 ? 0.0 : value; }

void UnavailableAppleIdProvider::perform(const AppleIdRequest&, std::function<void(AppleIdOutcome)> done) {
    // Answered on a later turn, as a real sheet would, so the button is never re-entered.
    mainQueue().post([done = std::move(done)] {
        done(AppleIdError{true, 1003, "Přihlášení přes Apple na tomto počítači není k dispozici."});
    });
}

std::string appleIdErrorCode(const AppleIdError& error) {
    // The numeric codes have meaning only within the authorization error domain, so an error from
    // elsewhere is unknown even if its number is 1001.
    if (!error.isAuthorizationError) return "ERR_UNKNOWN";
    switch (error.code) {
    case 1001: return "ERR_CANCELED";
    case 1002: return "ERR_INVALID_RESPONSE";
    case 1003: return "ERR_NOT_HANDLED";
    case 1004: return "ERR_FAILED";
    case 1005: return "ERR_NOT_INTERACTIVE";
    default: return "ERR_UNKNOWN";
    }
}

void AppleButtonModel::changed() {
    if (onChange) onChange();
}

void AppleButtonModel::setNonce(std::string nonce) {
    // Returning early on an equal value keeps onChange quiet when the same property is set again;
    // the other setters do likewise.
    if (nonce == nonce_) return;
    nonce_ = std::move(nonce);
    changed();
}

void AppleButtonModel::setAppearance(std::string_view raw) {
    const auto a = appleButtonAppearanceProp(raw);
    if (a == appearance_) return;
    appearance_ = a;
    changed();
}

void AppleButtonModel::setCornerRadius(double value) {
    value = appleButtonLength(value);
    if (value == cornerRadius_) return;
    cornerRadius_ = value;
    changed();
}

void AppleButtonModel::setDisabled(bool disabled) {
    if (disabled == disabled_) return;
    disabled_ = disabled;
    changed();
}

void AppleButtonModel::setLabelHeight(double value) {
    value = appleButtonLength(value);
    if (value == labelHeight_) return;
    labelHeight_ = value;
    changed();
}

AppleIdRequest AppleButtonModel::makeRequest() {
    requestedNonce_ = nonce_;
    return AppleIdRequest{{"fullName", "email"}, nonce_};
}

// The single exit for failures. It forgets the request's nonce before calling out, so a handler
// that starts a new request keeps the new nonce. Cancelling is reported to the handler but not
// logged as an error.
void AppleButtonModel::fail(const std::string& code, const std::string& message) {
    requestedNonce_.clear();
    // The code only: tokens, codes, nonces and names stay out of the log.
    if (code != "ERR_CANCELED") appleSignInLog().error("Sign in with Apple selhalo: ", code);
    if (onFailure) onFailure(code, message);
}

void AppleButtonModel::complete(const AppleIdOutcome& outcome) {
    if (const auto* error = std::get_if<AppleIdError>(&outcome)) return fail(appleIdErrorCode(*error), error->message);
    const auto& credential = std::get<AppleIdCredential>(outcome);
    if (!credential.isAppleIdCredential)
        return fail("ERR_INVALID_RESPONSE", "Apple vrátil neočekávaný typ přihlašovacích údajů.");
    std::optional<std::string> token;
    if (credential.identityToken) token = appleSignInUtf8(*credential.identityToken);
    // A token that is absent, not valid UTF-8 or empty ends the same way, since the payload is of
    // no use without it.
    if (!token || token->empty()) return fail("ERR_NO_TOKEN", "Apple nevrátil přihlašovací token.");
    Json payload = Json::object();
    payload["identityToken"] = *token;
    payload["nonce"] = requestedNonce_;
    // Optional parts are left out of the payload when absent; an unreadable authorization code is
    // skipped without failing the sign-in.
    if (credential.authorizationCode)
        if (auto code = appleSignInUtf8(*credential.authorizationCode)) payload["authorizationCode"] = *code;
    if (credential.hasFullName) {
        if (credential.givenName) payload["givenName"] = *credential.givenName;
        if (credential.familyName) payload["familyName"] = *credential.familyName;
    }
    if (credential.email) payload["email"] = *credential.email;
    // Cleared after the payload has its copy and before the callback, which may begin another
    // request.
    requestedNonce_.clear();
    if (onSuccess) onSuccess(payload);
}

void setAppLanguage(const std::optional<std::string>& language) {
    auto& defaults = UserDefaults::standard();
    // An empty string counts as no choice and removes the key. Otherwise the language is stored as
    // a one-element array, the shape appleButtonLabel reads.
    if (language && !language->empty())
        defaults.set(kAppleLanguagesKey, Json::array({*language}));
    else
        defaults.remove(kAppleLanguagesKey);
    // Posted after the store is updated, so an observer that asks for the label again gets the new
    // language.
    NotificationCenter::defaultCenter().post(kAppleLanguageChangedNotification);
}

std::string appleButtonLabel() {
    const auto stored = UserDefaults::standard().value(kAppleLanguagesKey);
    // The checks run in this order so that the first element is read only from a non-empty array
    // and only as a string. The prefix test accepts "en" and "en-GB" alike; anything else, or
    // nothing stored, falls through to Czech.
    if (stored && stored->is_array() && !stored->empty() && (*stored)[0].is_string() &&
        (*stored)[0].get<std::string>().rfind("en", 0) == 0)
        return "Sign in with Apple";
    return "Přihlásit se přes Apple";
}

} // namespace tarn::signin

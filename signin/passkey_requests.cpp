/*
 * Turns the strings JavaScript passes for a passkey into checked requests. Both request makers
 * first hold the rpId against the program's domains, then decode the challenge and the ids, and
 * give up at the first fault with an error naming that argument. The caller builds the domain list
 * beforehand with passkeyDomains, which normalizes as the rpId check does, so the two compare as
 * plain strings. Nothing is kept between calls.
 */
#include "signin/passkey_requests.h"

#include <QByteArray>
#include <algorithm>
#include <nlohmann/json.hpp>

namespace tarn::signin {
namespace {

// Strips ASCII white space from the ends only; a blank string gives an empty one, which the
// callers then refuse.
std::string passkeyTrim(const std::string& s) {
    const char* ws = " \t\n\r\v\f";
    auto b = s.find_first_not_of(ws);
    if (b == std::string::npos) return {};
    auto e = s.find_last_not_of(ws);
    return s.substr(b, e - b + 1);
}

PasskeyError passkeyInvalid(const std::string& what) {
    return {"ERR_INVALID_ARGUMENT", "Invalid argument: " + what + "."};
}

// One id that does not decode fails the whole list. Order and duplicates are kept, and an empty
// list gives an empty result, not an error.
Expected<std::vector<PasskeyBytes>, PasskeyError> passkeyDescriptors(const std::vector<std::string>& ids,
                                                                     const char* name) {
    std::vector<PasskeyBytes> out;
    for (const auto& id : ids) {
        auto bytes = decodeBase64URL(id);
        if (!bytes) return unexpected(passkeyInvalid(name));
        out.push_back(std::move(*bytes));
    }
    return out;
}

Expected<std::string, PasskeyError> passkeyCheckedRpId(const std::string& rpId,
                                                       const std::vector<std::string>& domains) {
    auto normal = normalizedRelyingPartyId(rpId);
    // The match is exact, so a listed domain does not cover its subdomains: with only "tarn.cz"
    // listed, "login.tarn.cz" is refused.
    if (!normal || std::find(domains.begin(), domains.end(), *normal) == domains.end()) {
        return unexpected(passkeyInvalid("rpId"));
    }
    return *normal;
}

} // namespace

std::optional<std::string> normalizedRelyingPartyId(const std::string& rpId) {
    std::string s = passkeyTrim(rpId);
    // Lower-cased by hand for ASCII alone, independent of the locale; bytes of other letters stay
    // as they are and fail the check below.
    for (char& c : s) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    if (s.empty() || s.find('.') == std::string::npos) return std::nullopt;
    for (char c : s) {
        bool ok = (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' || c == '-';
        if (!ok) return std::nullopt;
    }
    return s;
}

std::optional<PasskeyBytes> decodeBase64URL(const std::string& text) {
    std::string s = passkeyTrim(text);
    std::replace(s.begin(), s.end(), '-', '+');
    std::replace(s.begin(), s.end(), '_', '/');
    // Four characters carry three bytes, so a remainder of 2 needs "==" and 3 needs "=". A
    // remainder of 1 holds just 6 bits, less than a byte, and cannot be valid.
    std::size_t r = s.size() % 4;
    if (r == 1) return std::nullopt;
    if (r != 0) s.append(4 - r, '=');
    auto decoded =
        QByteArray::fromBase64Encoding(QByteArray::fromStdString(s), QByteArray::AbortOnBase64DecodingErrors);
    if (!decoded || decoded.decoded.isEmpty()) return std::nullopt;
    return PasskeyBytes(decoded.decoded.begin(), decoded.decoded.end());
}

std::string encodeBase64URL(const PasskeyBytes& bytes) {
    QByteArray raw(reinterpret_cast<const char*>(bytes.data()), static_cast<qsizetype>(bytes.size()));
    return raw.toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals).toStdString();
}

std::vector<std::string> passkeyDomains(const std::vector<std::string>& associatedDomains) {
    static constexpr std::string_view kPrefix = "webcredentials:";
    std::vector<std::string> out;
    for (const auto& entry : associatedDomains) {
        // Searching backwards from position 0 can match only at the start, which makes this a
        // prefix test.
        if (entry.rfind(kPrefix, 0) != 0) continue;
        if (auto d = normalizedRelyingPartyId(entry.substr(kPrefix.size()))) out.push_back(*d);
    }
    return out;
}

Expected<PasskeyAssertionRequest, PasskeyError>
makePasskeyAssertionRequest(const std::string& rpId, const std::string& challenge,
                            const std::vector<std::string>& allowCredentialIds,
                            const std::vector<std::string>& domains) {
    // The order of the checks decides which argument an error names when several are wrong.
    auto rp = passkeyCheckedRpId(rpId, domains);
    if (!rp) return unexpected(rp.error());
    auto c = decodeBase64URL(challenge);
    if (!c) return unexpected(passkeyInvalid("challenge"));
    auto allow = passkeyDescriptors(allowCredentialIds, "allowCredentialIds");
    if (!allow) return unexpected(allow.error());
    return PasskeyAssertionRequest{*rp, std::move(*c), std::move(*allow)};
}

Expected<PasskeyRegistrationRequest, PasskeyError>
makePasskeyRegistrationRequest(const std::string& rpId, const std::string& challenge, const std::string& userId,
                               const std::string& userName, const std::vector<std::string>& excludeCredentialIds,
                               const std::vector<std::string>& domains) {
    auto rp = passkeyCheckedRpId(rpId, domains);
    if (!rp) return unexpected(rp.error());
    auto c = decodeBase64URL(challenge);
    if (!c) return unexpected(passkeyInvalid("challenge"));
    auto user = decodeBase64URL(userId);
    // The limit counts decoded bytes, not characters; WebAuthn allows a user handle at most 64 of
    // them.
    if (!user || user->size() > 64) return unexpected(passkeyInvalid("userId"));
    std::string name = passkeyTrim(userName);
    if (name.empty()) return unexpected(passkeyInvalid("userName"));
    auto exclude = passkeyDescriptors(excludeCredentialIds, "excludeCredentialIds");
    if (!exclude) return unexpected(exclude.error());
    return PasskeyRegistrationRequest{*rp, std::move(*c), std::move(*user), std::move(name), std::move(*exclude)};
}

std::string passkeyClientDataJSON(const char* type, const PasskeyBytes& challenge, const std::string& rpId) {
    // The ordered variant writes the keys as inserted; the plain json type would sort them.
    nlohmann::ordered_json j;
    j["type"] = type;
    j["challenge"] = encodeBase64URL(challenge);
    j["origin"] = "https://" + rpId;
    j["crossOrigin"] = false;
    return j.dump();
}

} // namespace tarn::signin

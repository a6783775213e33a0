/*
 * Checks compact ES256 tokens and turns them into typed claims. create builds an immutable key
 * table by key id; verify picks the key named in the token's header, checks the signature over the
 * raw token text, and only then reads audience, issuer, dates and project. verifyHubPass and
 * verifyClientPass each call it with their own audience and then add the rules of their pass kind,
 * both ending in confirmationFingerprint. Failures come back as LvPassError values, and the order
 * of the checks decides which error a token with several faults reports.
 */
#include "transport/lv_pass.h"

#include <cmath>
#include <map>

#include "core/grapheme_count.h"
#include "security/crypto.h"
#include "transport/lv_base64url.h"
#include "transport/lv_sanitize_text.h"

namespace tarn::liveview {

// Wraps the crypto library's key so that the header needs only a forward declaration.
class LvPassVerifier::PublicKey {
public:
    // X9.63 coordinates; a point off the curve is refused.
    bool import(const std::vector<std::uint8_t>& x, const std::vector<std::uint8_t>& y) {
        key_ = security::P256PublicKey::fromXY(x, y);
        return key_.has_value();
    }

    // `rs` is r ‖ s, 32 bytes each.
    bool verify(std::string_view message, const std::vector<std::uint8_t>& rs) const {
        // With no key imported this answers false rather than reading an empty optional.
        return key_ &&
               key_->verifyRaw(std::span(reinterpret_cast<const std::uint8_t*>(message.data()), message.size()), rs);
    }

private:
    std::optional<security::P256PublicKey> key_;
};

struct LvPassVerifier::Keys {
    std::map<std::string, std::unique_ptr<PublicKey>> byKid;
    bool empty() const { return byKid.empty(); }
};

namespace {

// Works on ASCII bytes only, whatever the locale; the bytes of a multi-byte UTF-8 character fall
// outside A to Z and pass unchanged.
std::string asciiLowercased(std::string_view s) {
    std::string out(s);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
}

std::string uppercased(std::string_view s) {
    std::string out(s);
    for (char& c : out)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    return out;
}

// A base64url part that decodes to a JSON object, depth-capped before parsing.
std::optional<Json> jsonObjectPart(std::string_view part) {
    auto bytes = lvBase64URLDecode(part);
    if (!bytes) return std::nullopt;
    std::string_view text(reinterpret_cast<const char*>(bytes->data()), bytes->size());
    // The depth is measured on the raw text because the header is parsed before any signature
    // check, so its nesting is still whatever the sender chose.
    if (json::nestingDepth(text, 32) > 32) return std::nullopt;
    auto parsed = json::parseJson(text);
    if (!parsed || !parsed->is_object()) return std::nullopt;
    return std::move(parsed).value();
}

// The pointer leads into the object, so it is valid only while that object lives unchanged.
const Json* member(const Json& object, const char* key) {
    auto it = object.find(key);
    return it == object.end() ? nullptr : &*it;
}

// Missing and not text give the same null, so a numeric "kid" is reported just as an absent one.
const std::string* textMember(const Json& object, const char* key) {
    const Json* v = member(object, key);
    return v && v->is_string() ? v->get_ptr<const std::string*>() : nullptr;
}

// A whole, non-negative number below 10^12, not a boolean; anything else is missing.
std::optional<std::int64_t> numericDate(const Json& object, const char* key) {
    const Json* v = member(object, key);
    if (!v || !v->is_number()) return std::nullopt;
    const double d = v->get<double>();
    // The range is tested on the double before any integer cast, so a huge unsigned value is
    // refused instead of wrapping. 1700000000.0 passes and is cast at the end, 1700000000.5 fails
    // on trunc, -1 on the sign. The 10^12 bound also keeps the later sums with 300 far from
    // overflow.
    if (!std::isfinite(d) || d < 0 || std::trunc(d) != d || d >= 1e12) return std::nullopt;
    if (v->is_number_unsigned()) return static_cast<std::int64_t>(v->get<std::uint64_t>());
    if (v->is_number_integer()) return v->get<std::int64_t>();
    return static_cast<std::int64_t>(d);
}

// https with a host, at most 2048 characters.
bool isAcceptableAvatar(const std::string& url) {
    if (graphemeCount(url, 2048) > 2048) return false;
    const auto colon = url.find(':');
    if (colon == std::string::npos || colon == 0) return false;
    for (std::size_t i = 0; i < colon; ++i) {
        const char c = url[i];
        const bool alpha = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
        // A scheme starts with a letter; digits, plus, minus and dot may only follow it.
        if (!(alpha || (i > 0 && ((c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.')))) return false;
    }
    if (asciiLowercased(url.substr(0, colon)) != "https") return false;
    if (url.compare(colon + 1, 2, "//") != 0) return false;
    std::string authority = url.substr(colon + 3, url.find_first_of("/?#", colon + 3) - (colon + 3));
    if (auto at = authority.rfind('@'); at != std::string::npos) authority.erase(0, at + 1);
    std::string host = authority;
    // A bracketed IPv6 literal contains colons, so it is cut after ']' and not at the first ':'.
    // Without a closing bracket the host becomes empty and is refused below.
    if (!host.empty() && host[0] == '[')
        host = host.substr(0, host.find(']') == std::string::npos ? 0 : host.find(']') + 1);
    else
        host = host.substr(0, host.find(':'));
    if (host.empty()) return false;
    for (char c : host)
        if (static_cast<unsigned char>(c) <= 0x20 || c == '\\' || c == '"' || c == '<' || c == '>') return false;
    return true;
}

} // namespace

bool lvIsAcceptableAvatar(const std::string& url) { return isAcceptableAvatar(url); }

bool LvPassVerifier::hasKeys() const { return !keys_->empty(); }

std::string_view lvCaseName(LvPassError error) {
    // Indexed by the enum's value: the names must stay in the order of LvPassError, and a new
    // enumerator needs its name at the same position.
    static constexpr std::string_view kNames[] = {
        "malformed",   "unsupportedAlgorithm", "unknownKey",          "badSignature",
        "expired",     "notYetValid",          "lifetimeTooLong",     "wrongAudience",
        "wrongIssuer", "wrongProject",         "missingConfirmation", "notEditor",
        "wrongDevice",
    };
    return kNames[static_cast<std::size_t>(error)];
}

LvPassResult<LvPassVerifier>
LvPassVerifier::create(const std::vector<std::pair<std::string, LvPassKeyCoordinates>>& keys) {
    // Filled here while still mutable; the verifier then holds it as const, and its copies share
    // it.
    auto table = std::make_shared<Keys>();
    for (const auto& [kid, coordinates] : keys) {
        auto x = lvBase64URLDecode(coordinates.x);
        if (!x) return unexpected(LvPassError::malformed);
        auto y = lvBase64URLDecode(coordinates.y);
        // The length is checked before the import, so a short coordinate is refused and not
        // padded.
        if (!y || x->size() != 32 || y->size() != 32) return unexpected(LvPassError::malformed);
        auto key = std::make_unique<PublicKey>();
        if (!key->import(*x, *y)) return unexpected(LvPassError::malformed);
        // A key id that appears twice keeps the later key.
        table->byKid[kid] = std::move(key);
    }
    return LvPassVerifier(std::move(table));
}

// Returns the payload with its project and dates once the rules shared by both pass kinds hold.
// `now` is in the same unit as the token's dates, seconds.
LvPassResult<LvVerifiedPass> LvPassVerifier::verify(std::string_view token, std::string_view audience,
                                                    std::string_view projectId, std::int64_t now) const {
    // The size limit comes first, so an oversized token costs no decoding.
    if (token.size() > kLvMaxTokenBytes) return unexpected(LvPassError::malformed);
    const auto dot1 = token.find('.');
    if (dot1 == std::string_view::npos) return unexpected(LvPassError::malformed);
    const auto dot2 = token.find('.', dot1 + 1);
    // Exactly two dots: a third is refused here and does not become part of the signature.
    if (dot2 == std::string_view::npos || token.find('.', dot2 + 1) != std::string_view::npos)
        return unexpected(LvPassError::malformed);
    const std::string_view headerPart = token.substr(0, dot1);
    const std::string_view payloadPart = token.substr(dot1 + 1, dot2 - dot1 - 1);
    const std::string_view signaturePart = token.substr(dot2 + 1);

    auto header = jsonObjectPart(headerPart);
    if (!header) return unexpected(LvPassError::malformed);
    const std::string* alg = textMember(*header, "alg");
    // The algorithm is fixed to ES256, compared with case; the token cannot choose another.
    if (!alg || *alg != "ES256") return unexpected(LvPassError::unsupportedAlgorithm);
    if (const Json* typ = member(*header, "typ");
        typ && (!typ->is_string() || uppercased(typ->get<std::string>()) != "JWT"))
        return unexpected(LvPassError::malformed);
    // "crit" lists extensions the reader must understand. None are implemented here, so its mere
    // presence refuses the token, even as an empty array.
    if (member(*header, "crit")) return unexpected(LvPassError::malformed);
    const std::string* kid = textMember(*header, "kid");
    if (!kid) return unexpected(LvPassError::unknownKey);
    auto key = keys_->byKid.find(*kid);
    if (key == keys_->byKid.end()) return unexpected(LvPassError::unknownKey);

    auto signature = lvBase64URLDecode(signaturePart);
    if (!signature || signature->size() != 64) return unexpected(LvPassError::badSignature);
    // The signature covers the encoded characters before the second dot, as received. Serialising
    // the parsed JSON again could give other bytes and fail a good token.
    if (!key->second->verify(token.substr(0, dot2), *signature)) return unexpected(LvPassError::badSignature);

    // Only a signed payload is read from here on.
    auto payload = jsonObjectPart(payloadPart);
    if (!payload) return unexpected(LvPassError::malformed);
    const std::string* aud = textMember(*payload, "aud");
    if (!aud || *aud != audience) return unexpected(LvPassError::wrongAudience);
    const std::string* iss = textMember(*payload, "iss");
    if (!iss || *iss != kLvPassIssuer) return unexpected(LvPassError::wrongIssuer);
    auto iat = numericDate(*payload, "iat");
    auto exp = numericDate(*payload, "exp");
    // Ensures a positive lifetime before the subtraction below.
    if (!iat || !exp || *iat >= *exp) return unexpected(LvPassError::malformed);
    if (*exp - *iat > 86400) return unexpected(LvPassError::lifetimeTooLong);
    // Both date checks allow 300 seconds of clock difference and leave `now` alone on its side, so
    // even the extremes of int64 compare correctly. With iat 1700000000, a clock at 1699999700 is
    // accepted and one second earlier is notYetValid.
    if (now < *iat - 300) return unexpected(LvPassError::notYetValid); // now + 300 < iat, without overflow
    if (*exp + 300 < now) return unexpected(LvPassError::expired);
    const std::string* pid = textMember(*payload, "pid");
    if (!pid || pid->empty()) return unexpected(LvPassError::malformed);
    std::string project = asciiLowercased(*pid);
    // Both sides are lower-cased, so "Proj-1" matches "PROJ-1"; the lower-cased form is what
    // callers receive.
    if (project != asciiLowercased(projectId)) return unexpected(LvPassError::wrongProject);
    return LvVerifiedPass{std::move(payload).value(), std::move(project), *iat, *exp};
}

// Reads the certificate thumbprint the pass is bound to. An absent "cnf" has its own error, while
// one that is present but unusable is malformed.
LvPassResult<std::string> LvPassVerifier::confirmationFingerprint(const Json& payload) {
    const Json* cnf = member(payload, "cnf");
    if (!cnf) return unexpected(LvPassError::missingConfirmation);
    if (!cnf->is_object()) return unexpected(LvPassError::malformed);
    const std::string* thumbprint = textMember(*cnf, "x5t#S256");
    if (!thumbprint) return unexpected(LvPassError::malformed);
    auto bytes = lvBase64URLDecode(*thumbprint);
    if (!bytes || bytes->size() != 32) return unexpected(LvPassError::malformed);
    // Encoded again from the 32 bytes, so the result has this encoder's spelling, 43 characters,
    // and can be compared as text.
    return lvBase64URLEncode(*bytes);
}

LvPassResult<LvHubPassClaims> LvPassVerifier::verifyHubPass(std::string_view token, std::string_view projectId,
                                                            std::int64_t now) const {
    auto pass = verify(token, kLvHubPassAudience, projectId, now);
    if (!pass) return unexpected(pass.error());
    const std::string* role = textMember(pass->payload, "role");
    // Any other role, or none, is notEditor here, while the client pass reports an unknown role as
    // malformed.
    if (!role || *role != "editor") return unexpected(LvPassError::notEditor);
    auto fingerprint = confirmationFingerprint(pass->payload);
    if (!fingerprint) return unexpected(fingerprint.error());
    return LvHubPassClaims{pass->projectId, *fingerprint, pass->issuedAt, pass->expiresAt};
}

LvPassResult<LvPassClaims> LvPassVerifier::verifyClientPass(std::string_view token, std::string_view projectId,
                                                            std::int64_t now) const {
    auto pass = verify(token, kLvClientPassAudience, projectId, now);
    if (!pass) return unexpected(pass.error());
    // sub, role and name below point into this payload, so `pass` must outlive their use.
    const Json& p = pass->payload;
    const std::string* sub = textMember(p, "sub");
    // An identifier that is too long is refused, not cut: two users could otherwise end up with
    // the same id.
    if (!sub || sub->empty() || graphemeCount(*sub, 128) > 128) return unexpected(LvPassError::malformed);
    const std::string* role = textMember(p, "role");
    if (!role || (*role != "editor" && *role != "viewer")) return unexpected(LvPassError::malformed);
    const std::string* name = textMember(p, "name");
    if (!name) return unexpected(LvPassError::malformed);
    auto fingerprint = confirmationFingerprint(p);
    if (!fingerprint) return unexpected(fingerprint.error());

    LvPassClaims claims;
    claims.userId = *sub;
    // Taken from the verified pass because it is already lower-cased; the payload's "pid" keeps
    // its original case.
    claims.projectId = pass->projectId;
    claims.role = *role == "editor" ? LvPassRole::editor : LvPassRole::viewer;
    claims.name = lvSanitizeText(*name, 200);
    // Title and avatar are optional: one of the wrong type, or an avatar that is not acceptable,
    // is left out and the pass still holds.
    if (const std::string* title = textMember(p, "title")) claims.title = lvSanitizeText(*title, 200);
    if (const std::string* avatar = textMember(p, "avatar"); avatar && isAcceptableAvatar(*avatar))
        claims.avatar = *avatar;
    claims.deviceFingerprint = *fingerprint;
    claims.issuedAt = pass->issuedAt;
    claims.expiresAt = pass->expiresAt;
    return claims;
}

} // namespace tarn::liveview

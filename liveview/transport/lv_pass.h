#pragma once
// Passes: compact JWS tokens signed with ES256 that prove a user's or a
// hub's right to take part in a project's live view. The signature is
// checked before any claim is read; the verifier logs nothing.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/expected.h"
#include "core/json_fields.h"

namespace tarn::liveview {

// Fixed on every device and on the issuing server.
inline constexpr std::string_view kLvPassIssuer = "tarn";
inline constexpr std::string_view kLvClientPassAudience = "tarn-liveview";
inline constexpr std::string_view kLvHubPassAudience = "tarn-liveview-hub";
inline constexpr std::size_t kLvMaxTokenBytes = 8192;

enum class LvPassError {
    malformed,
    unsupportedAlgorithm,
    unknownKey,
    badSignature,
    expired,
    notYetValid,
    lifetimeTooLong,
    wrongAudience,
    wrongIssuer,
    wrongProject,
    missingConfirmation,
    notEditor,
    wrongDevice, // raised by the hub and client, never by the verifier
};
std::string_view lvCaseName(LvPassError error);

enum class LvPassRole { editor, viewer };

struct LvPassClaims {
    std::string userId;
    std::string projectId;
    LvPassRole role = LvPassRole::viewer;
    std::string name;
    std::optional<std::string> title;
    std::optional<std::string> avatar;
    std::string deviceFingerprint;
    std::int64_t issuedAt = 0;
    std::int64_t expiresAt = 0;
    bool operator==(const LvPassClaims&) const = default;
};

struct LvHubPassClaims {
    std::string projectId;
    std::string hubFingerprint;
    std::int64_t issuedAt = 0;
    std::int64_t expiresAt = 0;
    bool operator==(const LvHubPassClaims&) const = default;
};

// What both pass kinds share once verified.
struct LvVerifiedPass {
    Json payload;
    std::string projectId; // lower-cased
    std::int64_t issuedAt = 0;
    std::int64_t expiresAt = 0;
};

// The two affine coordinates of a P-256 public key, base64url.
struct LvPassKeyCoordinates {
    std::string x;
    std::string y;
};

template <class T>
using LvPassResult = Expected<T, LvPassError>;

class LvPassVerifier {
public:
    // One bad entry fails the whole table; an empty table gives a verifier with no keys.
    static LvPassResult<LvPassVerifier> create(const std::vector<std::pair<std::string, LvPassKeyCoordinates>>& keys);

    bool hasKeys() const;

    LvPassResult<LvVerifiedPass> verify(std::string_view token, std::string_view audience, std::string_view projectId,
                                        std::int64_t now) const;
    LvPassResult<LvPassClaims> verifyClientPass(std::string_view token, std::string_view projectId,
                                                std::int64_t now) const;
    LvPassResult<LvHubPassClaims> verifyHubPass(std::string_view token, std::string_view projectId,
                                                std::int64_t now) const;

    static LvPassResult<std::string> confirmationFingerprint(const Json& payload);

    class PublicKey;

private:
    struct Keys;
    explicit LvPassVerifier(std::shared_ptr<const Keys> keys) : keys_(std::move(keys)) {}
    std::shared_ptr<const Keys> keys_; // immutable, so copies share it
};

// An avatar address a pass or a hub may carry: https with a host, at most 2048 characters.
bool lvIsAcceptableAvatar(const std::string& url);

} // namespace tarn::liveview

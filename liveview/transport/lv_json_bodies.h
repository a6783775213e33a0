#pragma once
// The JSON bodies of the handshake and of the hub's reports, and the one
// encoder and decoder every JSON body goes through: keys sorted, compact,
// absent optionals left out; integers range-checked when read.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/json_fields.h"
#include "transport/lv_envelope.h"

namespace tarn::liveview {

struct LvHubHello {
    std::int64_t proto = 2;
    std::string pass;
    bool operator==(const LvHubHello&) const = default;
    static json::JsonResult<LvHubHello> fromJson(const Json& v, const std::string& path);
    json::JsonResult<Json> toJson() const;
};

struct LvSenderOffer {
    std::string sourceKind; // "builtin", "external" or "sony"
    std::string label;
    bool operator==(const LvSenderOffer&) const = default;
    static json::JsonResult<LvSenderOffer> fromJson(const Json& v, const std::string& path);
    json::JsonResult<Json> toJson() const;
};

struct LvClientHello {
    std::int64_t proto = 2;
    std::string pass;
    std::string deviceId;
    std::optional<LvSenderOffer> sender; // only when joining as a sender
    bool operator==(const LvClientHello&) const = default;
    static json::JsonResult<LvClientHello> fromJson(const Json& v, const std::string& path);
    json::JsonResult<Json> toJson() const;
};

struct LvWelcome {
    std::string peerId;
    std::string hubName;
    std::optional<std::uint32_t> cameraId; // absent for a viewer
    std::string identity;
    bool operator==(const LvWelcome&) const = default;
    static json::JsonResult<LvWelcome> fromJson(const Json& v, const std::string& path);
    json::JsonResult<Json> toJson() const;
};

struct LvRosterPeer {
    std::string peerId;
    std::string userId;
    std::string deviceId;
    std::string name;
    std::optional<std::string> title;
    std::optional<std::string> avatar;
    std::string role; // "editor" or "viewer"
    std::string kind; // "sender" or "viewer"
    bool operator==(const LvRosterPeer&) const = default;
    static json::JsonResult<LvRosterPeer> fromJson(const Json& v, const std::string& path);
    json::JsonResult<Json> toJson() const;
};

struct LvRosterCamera {
    std::uint32_t cameraId = 0;
    std::string peerId;
    std::string userId;
    std::string deviceId;
    std::string name;
    std::optional<std::string> title;
    std::optional<std::string> avatar;
    std::string sourceKind;
    std::optional<std::string> sourceKey;
    std::string label;
    std::string state; // "connecting", "live", "stalled" or "unresponsive"
    std::int64_t viewers = 0;
    std::int64_t width = 0;
    std::int64_t height = 0;
    double fps = 0;
    bool operator==(const LvRosterCamera&) const = default;
    static json::JsonResult<LvRosterCamera> fromJson(const Json& v, const std::string& path);
    json::JsonResult<Json> toJson() const;
};

struct LvRoster {
    std::vector<LvRosterCamera> cameras;
    std::vector<LvRosterPeer> peers;
    bool operator==(const LvRoster&) const = default;
    static json::JsonResult<LvRoster> fromJson(const Json& v, const std::string& path);
    json::JsonResult<Json> toJson() const;
};

struct LvSenderInfo {
    std::int64_t width = 0;
    std::int64_t height = 0;
    double fps = 0;
    bool sourceOk = false;
    bool operator==(const LvSenderInfo&) const = default;
    static json::JsonResult<LvSenderInfo> fromJson(const Json& v, const std::string& path);
    json::JsonResult<Json> toJson() const;
};

// Body of both bye and kick.
struct LvBye {
    std::string code;
    std::string message;
    bool operator==(const LvBye&) const = default;
    static json::JsonResult<LvBye> fromJson(const Json& v, const std::string& path);
    json::JsonResult<Json> toJson() const;
};

// Nesting a received body may have; every record here nests at most 3 deep.
inline constexpr std::size_t kLvMaxJsonDepth = 32;

// The sorted, compact text of a record's value, framed under `type`; over the type's limit: bodyTooLarge.
LvWireResult<LvBytes> lvFrameJsonBody(LvMessageType type, const json::JsonResult<Json>& value);
// The body as JSON, its depth capped before parsing; any failure: "JSON zprávy <case> nejde přečíst".
LvWireResult<Json> lvParseJsonBody(const LvEnvelope& envelope);
LvWireError lvJsonBodyUnreadable(LvMessageType type);

template <class T>
LvWireResult<LvBytes> lvEncodeJSON(LvMessageType type, const T& body) {
    return lvFrameJsonBody(type, body.toJson());
}

template <class T>
LvWireResult<T> lvDecodeJSON(const LvEnvelope& envelope) {
    auto json = lvParseJsonBody(envelope);
    if (!json) return unexpected(json.error());
    auto record = T::fromJson(*json, "");
    if (!record) return unexpected(lvJsonBodyUnreadable(envelope.type));
    return std::move(record).value();
}

} // namespace tarn::liveview

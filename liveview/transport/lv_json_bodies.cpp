/*
 * Turns the handshake and report records into framed JSON and back. A constant table per record
 * pairs its keys with its members, and that record's fromJson and toJson only delegate to the
 * table. When sending, the result of toJson goes through lvFrameJsonBody, which sorts, dumps,
 * checks the size and frames. When receiving, lvParseJsonBody checks the depth, parses and insists
 * on an object before a record's fromJson sees the value.
 */
#include "transport/lv_json_bodies.h"

#include <algorithm>
#include <string_view>
#include <utility>

#include "core/json_record.h"

namespace tarn::liveview {
namespace {

using json::optional;
using json::required;

// Fields are listed in ascending key order, the order they are written in.
constexpr auto kHubHello = json::record(required("pass", &LvHubHello::pass), required("proto", &LvHubHello::proto));
constexpr auto kSenderOffer =
    json::record(required("label", &LvSenderOffer::label), required("sourceKind", &LvSenderOffer::sourceKind));
// An empty sender leaves the key out altogether, so a viewer's hello has just three keys.
constexpr auto kClientHello =
    json::record(required("deviceId", &LvClientHello::deviceId), required("pass", &LvClientHello::pass),
                 required("proto", &LvClientHello::proto), optional("sender", &LvClientHello::sender));
// A cameraId of null reads as nullopt, the same as a missing key.
constexpr auto kWelcome =
    json::record(optional("cameraId", &LvWelcome::cameraId), required("hubName", &LvWelcome::hubName),
                 required("identity", &LvWelcome::identity), required("peerId", &LvWelcome::peerId));
constexpr auto kRosterPeer =
    json::record(optional("avatar", &LvRosterPeer::avatar), required("deviceId", &LvRosterPeer::deviceId),
                 required("kind", &LvRosterPeer::kind), required("name", &LvRosterPeer::name),
                 required("peerId", &LvRosterPeer::peerId), required("role", &LvRosterPeer::role),
                 optional("title", &LvRosterPeer::title), required("userId", &LvRosterPeer::userId));
// A new member of LvRosterCamera needs an entry here too; without one it compiles but is neither
// sent nor read, and the receiver sees its default. cameraId is a 32-bit unsigned member, so
// 4294967295 is read while 4294967296, -1 or 1.5 makes the whole roster unreadable.
constexpr auto kRosterCamera =
    json::record(optional("avatar", &LvRosterCamera::avatar), required("cameraId", &LvRosterCamera::cameraId),
                 required("deviceId", &LvRosterCamera::deviceId), required("fps", &LvRosterCamera::fps),
                 required("height", &LvRosterCamera::height), required("label", &LvRosterCamera::label),
                 required("name", &LvRosterCamera::name), required("peerId", &LvRosterCamera::peerId),
                 optional("sourceKey", &LvRosterCamera::sourceKey), required("sourceKind", &LvRosterCamera::sourceKind),
                 required("state", &LvRosterCamera::state), optional("title", &LvRosterCamera::title),
                 required("userId", &LvRosterCamera::userId), required("viewers", &LvRosterCamera::viewers),
                 required("width", &LvRosterCamera::width));
// Both lists are required: an empty one is written as [], and a roster of {} is refused.
constexpr auto kRoster = json::record(required("cameras", &LvRoster::cameras), required("peers", &LvRoster::peers));
// An infinite fps makes the write fail, as JSON has no such number; lvFrameJsonBody then reports
// it as malformed.
constexpr auto kSenderInfo =
    json::record(required("fps", &LvSenderInfo::fps), required("height", &LvSenderInfo::height),
                 required("sourceOk", &LvSenderInfo::sourceOk), required("width", &LvSenderInfo::width));
constexpr auto kBye = json::record(required("code", &LvBye::code), required("message", &LvBye::message));

// Objects are ordered by insertion; sort them so nested values follow the rule too.
Json sortedKeys(const Json& v) {
    // Elements keep their order, since it carries meaning in an array; only objects inside them
    // are reordered.
    if (v.is_array()) {
        Json out = Json::array();
        for (const auto& e : v) out.push_back(sortedKeys(e));
        return out;
    }
    if (!v.is_object()) return v;
    // Keys are copied but values are only pointed to, which holds because v is not changed while
    // the list lives.
    std::vector<std::pair<std::string, const Json*>> items;
    items.reserve(v.size());
    for (auto it = v.begin(); it != v.end(); ++it) items.emplace_back(it.key(), &it.value());
    // Compares bytes, so "pass" comes before "proto" and upper case before lower case. Keys within
    // an object are unique, so ties cannot arise.
    std::sort(items.begin(), items.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    Json out = Json::object();
    // Inserting in sorted order is what fixes the order of the written text.
    for (const auto& [key, value] : items) out[key] = sortedKeys(*value);
    return out;
}

} // namespace

// lvDecodeJSON passes an empty path for the top-level record and replaces an error returned here
// with lvJsonBodyUnreadable, so details of a bad field do not reach its caller.
json::JsonResult<LvHubHello> LvHubHello::fromJson(const Json& v, const std::string& p) { return kHubHello.read(v, p); }
json::JsonResult<Json> LvHubHello::toJson() const { return kHubHello.write(*this); }
json::JsonResult<LvSenderOffer> LvSenderOffer::fromJson(const Json& v, const std::string& p) {
    return kSenderOffer.read(v, p);
}
json::JsonResult<Json> LvSenderOffer::toJson() const { return kSenderOffer.write(*this); }
json::JsonResult<LvClientHello> LvClientHello::fromJson(const Json& v, const std::string& p) {
    return kClientHello.read(v, p);
}
json::JsonResult<Json> LvClientHello::toJson() const { return kClientHello.write(*this); }
json::JsonResult<LvWelcome> LvWelcome::fromJson(const Json& v, const std::string& p) { return kWelcome.read(v, p); }
json::JsonResult<Json> LvWelcome::toJson() const { return kWelcome.write(*this); }
json::JsonResult<LvRosterPeer> LvRosterPeer::fromJson(const Json& v, const std::string& p) {
    return kRosterPeer.read(v, p);
}
json::JsonResult<Json> LvRosterPeer::toJson() const { return kRosterPeer.write(*this); }
json::JsonResult<LvRosterCamera> LvRosterCamera::fromJson(const Json& v, const std::string& p) {
    return kRosterCamera.read(v, p);
}
json::JsonResult<Json> LvRosterCamera::toJson() const { return kRosterCamera.write(*this); }
json::JsonResult<LvRoster> LvRoster::fromJson(const Json& v, const std::string& p) { return kRoster.read(v, p); }
json::JsonResult<Json> LvRoster::toJson() const { return kRoster.write(*this); }
json::JsonResult<LvSenderInfo> LvSenderInfo::fromJson(const Json& v, const std::string& p) {
    return kSenderInfo.read(v, p);
}
json::JsonResult<Json> LvSenderInfo::toJson() const { return kSenderInfo.write(*this); }
json::JsonResult<LvBye> LvBye::fromJson(const Json& v, const std::string& p) { return kBye.read(v, p); }
json::JsonResult<Json> LvBye::toJson() const { return kBye.write(*this); }

// One text for every cause: too deep, not JSON, not an object, or a field the record's table
// refuses.
LvWireError lvJsonBodyUnreadable(LvMessageType type) {
    return LvWireError::malformed("JSON zprávy " + std::string(lvCaseName(type)) + " nejde přečíst");
}

// Takes the result of toJson unopened, so a record that could not be written becomes a wire error
// here and the template lvEncodeJSON needs no check of its own.
LvWireResult<LvBytes> lvFrameJsonBody(LvMessageType type, const json::JsonResult<Json>& value) {
    if (!value)
        return unexpected(LvWireError::malformed("JSON zprávy " + std::string(lvCaseName(type)) +
                                                 " nejde zapsat: " + value.error().describe()));
    std::string text = json::dumpJson(sortedKeys(*value));
    // The limit counts the body without its header, and a body of exactly that size passes: a
    // client hello of 16384 bytes is framed, one of 16385 gives bodyTooLarge.
    if (text.size() > lvBodyLimit(type))
        return unexpected(LvWireError::bodyTooLarge(lvWireValue(type), static_cast<std::int64_t>(text.size())));
    // The span borrows from text, which must stay alive until encode returns.
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(text.data());
    return LvEnvelope::encode(type, std::span<const std::uint8_t>(bytes, text.size()));
}

LvWireResult<Json> lvParseJsonBody(const LvEnvelope& envelope) {
    // A view into the envelope's body, valid only while the envelope is.
    std::string_view text(reinterpret_cast<const char*>(envelope.body.data()), envelope.body.size());
    // Refused before parsing: copying and comparing a value recurse per level.
    if (json::nestingDepth(text, kLvMaxJsonDepth) > kLvMaxJsonDepth)
        return unexpected(lvJsonBodyUnreadable(envelope.type));
    auto parsed = json::parseJson(text);
    // An array or a bare number parses well but is refused, because each record is an object. The
    // test for a value comes first, as parsed may be empty.
    if (!parsed || !parsed->is_object()) return unexpected(lvJsonBodyUnreadable(envelope.type));
    return std::move(parsed).value();
}

} // namespace tarn::liveview

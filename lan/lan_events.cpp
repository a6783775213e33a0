/*
 * Turns the LAN module's events into JSON and maps interface kinds to their words and back. One
 * table serves both directions, so a word written by rawValue() is read back by lanLinkFromRaw()
 * as the same kind.
 */
#include "lan/lan_events.h"
#include "core/json_fields.h"

#include <array>
#include <utility>

#include "core/json_record.h"

namespace tarn::lan {

namespace {
constexpr std::array<std::pair<LanLink, std::string_view>, 5> kLinks{{
    {LanLink::wired, "wired"},
    {LanLink::wifi, "wifi"},
    {LanLink::cellular, "cellular"},
    {LanLink::other, "other"},
    {LanLink::none, "none"},
}};

// The strings are the keys the receiver reads; renaming a member leaves them as they are, while
// changing a string changes the payload.
constexpr auto kProgressEvent =
    json::record(json::required("id", &ProgressEvent::id), json::required("bytes", &ProgressEvent::bytes),
                 json::required("total", &ProgressEvent::total));
constexpr auto kInterfaceChangeEvent = json::record(json::required("type", &InterfaceChangeEvent::type));
} // namespace

std::string_view rawValue(LanLink link) {
    for (const auto& [l, word] : kLinks)
        if (l == link) return word;
    // Reached only for a value missing from kLinks, such as a kind newly added to the enum.
    return "other";
}

std::optional<LanLink> lanLinkFromRaw(std::string_view raw) {
    for (const auto& [l, word] : kLinks)
        if (word == raw) return l;
    return std::nullopt;
}

ProgressEvent ProgressEvent::of(std::string id, std::int64_t bytes, std::int64_t total) {
    // Doubles hold whole byte counts exactly up to 2^53. A negative total, such as -1, passes
    // through unchanged.
    return ProgressEvent{std::move(id), static_cast<double>(bytes), static_cast<double>(total)};
}

json::JsonResult<Json> ProgressEvent::toJson() const { return kProgressEvent.write(*this); }
json::JsonResult<Json> InterfaceChangeEvent::toJson() const { return kInterfaceChangeEvent.write(*this); }

} // namespace tarn::lan

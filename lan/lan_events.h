#pragma once
// The event payloads of the LAN module and the interface kinds it reports.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/json_fwd.h"

namespace tarn::lan {

enum class LanLink { wired, wifi, cellular, other, none };

std::string_view rawValue(LanLink link);
std::optional<LanLink> lanLinkFromRaw(std::string_view raw);

// "onProgress": {"id", "bytes", "total"}; the counts are sent as doubles.
struct ProgressEvent {
    std::string id;
    double bytes = 0;
    double total = 0;
    static ProgressEvent of(std::string id, std::int64_t bytes, std::int64_t total);
    json::JsonResult<Json> toJson() const;
};

// "onInterfaceChange": {"type"}.
struct InterfaceChangeEvent {
    std::string type;
    json::JsonResult<Json> toJson() const;
};

} // namespace tarn::lan

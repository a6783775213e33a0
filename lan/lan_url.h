#pragma once
// The URLs and local paths a transfer accepts.
#include <cstdint>
#include <string>
#include <string_view>

#include "lan/lan_failure.h"

namespace tarn::lan {

inline constexpr std::string_view kHealthPath = "/v1/health";

// "https://" + host + ":" + port + "/v1/health". The host is trimmed of
// spaces and tabs; an IPv6 address gets brackets and its zone "%" becomes
// "%25"; a host already in brackets is kept. Port outside 1...65535, an
// empty host or one with "/", "@", "?" or "#" fails E_LAN_INVALID_ARGUMENT.
LanResult<std::string> healthUrl(std::string_view host, std::int64_t port);

// An upload or download URL: parses, scheme "https" in any case, a host.
// Returns the URL as parsed.
LanResult<std::string> checkHttpsUrl(std::string_view url);

// An upload source or download destination: an absolute path, or a
// file:// URL. Returns the text unchanged; openConfined keeps it inside the
// application's folders.
LanResult<std::string> checkLocalFile(std::string_view pathOrFileUrl);

} // namespace tarn::lan

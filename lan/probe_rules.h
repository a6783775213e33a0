#pragma once
// What the health probe decides from its inputs and the server's answer.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "lan/lan_failure.h"

namespace tarn::lan {

inline constexpr std::size_t kProbeBodyLimit = 65536;

// The caller's time-out clamped to 200...30000 ms.
std::int64_t clampProbeTimeoutMs(std::int64_t timeoutMs);

// Healthy: a JSON object whose "ok" is the boolean true (not 1, not "true").
bool isHealthyBody(std::string_view body);

struct ProbeOutcome {
    bool ok = false;
    std::optional<std::int64_t> latencyMs;
    std::optional<std::string> error;
    bool operator==(const ProbeOutcome&) const = default;
};

// The outcome of a probe that got an HTTP response.
ProbeOutcome probeOutcomeForResponse(long status, std::string_view body, std::int64_t latencyMs);
// The outcome of a probe that failed; the failure's message is not passed on.
ProbeOutcome probeOutcomeForFailure(const LanFailure& failure);

} // namespace tarn::lan

/*
 * Turns the result of a health probe into a ProbeOutcome, with no I/O of its own. A response is
 * judged by status first and, for a 200, by isHealthyBody; a failure keeps just the reason for its
 * code and leaves latencyMs unset.
 */
#include "lan/probe_rules.h"

#include <algorithm>

#include "core/json_fields.h"

namespace tarn::lan {

std::int64_t clampProbeTimeoutMs(std::int64_t timeoutMs) { return std::clamp<std::int64_t>(timeoutMs, 200, 30000); }

bool isHealthyBody(std::string_view body) {
    auto parsed = json::parseJson(body);
    if (!parsed || !parsed->is_object()) return false;
    auto it = parsed->find("ok");
    // The type check comes before get, so {"ok":1} yields false instead of a failed conversion.
    return it != parsed->end() && it->is_boolean() && it->template get<bool>();
}

ProbeOutcome probeOutcomeForResponse(long status, std::string_view body, std::int64_t latencyMs) {
    ProbeOutcome out;
    out.latencyMs = latencyMs;
    if (status == 200) {
        out.ok = isHealthyBody(body);
        if (!out.ok) out.error = "bad_response";
    } else {
        out.error = "http_" + std::to_string(status);
    }
    return out;
}

ProbeOutcome probeOutcomeForFailure(const LanFailure& failure) {
    ProbeOutcome out;
    out.error = std::string(probeReason(failure.code));
    return out;
}

} // namespace tarn::lan

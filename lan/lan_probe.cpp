#include "lan/lan_probe.h"

#include <chrono>

#include "lan/lan_pin.h"
#include "lan/lan_url.h"
#include "lan/pinned_request.h"

namespace tarn::lan {

ProbeOutcome probe(std::string_view host, std::int64_t port, std::string_view pinText, std::int64_t timeoutMs) {
    auto start = std::chrono::steady_clock::now();
    auto pin = LanPin::parse(pinText);
    if (!pin) return probeOutcomeForFailure(pin.error());
    auto url = healthUrl(host, port);
    if (!url) return probeOutcomeForFailure(url.error());
    PinnedRequest request;
    request.url = *url;
    request.headers = {{"Accept", "application/json"}};
    request.maxBody = kProbeBodyLimit;
    request.deadlineMs = clampProbeTimeoutMs(timeoutMs);
    auto result = performPinned(request, *pin);
    if (!result) return probeOutcomeForFailure(result.error());
    auto latency = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
    return probeOutcomeForResponse(result->status, result->body, latency.count());
}

} // namespace tarn::lan

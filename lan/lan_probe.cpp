/*
 * Runs one health request in a blocking and a callback form that share the same preparation and
 * verdict. Each parses the pin, then builds the request, and sends it only if both succeed; a
 * failure at any step becomes an outcome instead of an error.
 */
#include "lan/lan_probe.h"

#include <chrono>

#include "lan/lan_pin.h"
#include "lan/lan_url.h"
#include "lan/pinned_request.h"

namespace tarn::lan {

namespace {

LanResult<PinnedRequest> probeRequest(std::string_view host, std::int64_t port, std::int64_t timeoutMs) {
    auto url = healthUrl(host, port);
    if (!url) return unexpected(url.error());
    PinnedRequest request;
    request.url = *url;
    request.headers = {{"Accept", "application/json"}};
    request.maxBody = kProbeBodyLimit;
    // The caller's timeout is clamped before it becomes the deadline of the request.
    request.deadlineMs = clampProbeTimeoutMs(timeoutMs);
    return request;
}

// Latency is measured only when a response came; the status and body then decide the outcome.
ProbeOutcome outcome(const LanResult<LanHTTPResult>& result, std::chrono::steady_clock::time_point start) {
    if (!result) return probeOutcomeForFailure(result.error());
    auto latency = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
    return probeOutcomeForResponse(result->status, result->body, latency.count());
}

} // namespace

ProbeOutcome probe(std::string_view host, std::int64_t port, std::string_view pinText, std::int64_t timeoutMs) {
    // The clock starts before parsing, so the latency covers the whole call and not just the
    // network.
    auto start = std::chrono::steady_clock::now();
    auto pin = LanPin::parse(pinText);
    if (!pin) return probeOutcomeForFailure(pin.error());
    auto request = probeRequest(host, port, timeoutMs);
    if (!request) return probeOutcomeForFailure(request.error());
    return outcome(performPinned(*request, *pin), start);
}

void probe(LanCore& core, std::string_view host, std::int64_t port, std::string_view pinText, std::int64_t timeoutMs,
           std::function<void(ProbeOutcome)> done) {
    auto start = std::chrono::steady_clock::now();
    auto pin = LanPin::parse(pinText);
    // For a bad pin or address `done` runs on the calling thread, before this function returns.
    if (!pin) return done(probeOutcomeForFailure(pin.error()));
    auto request = probeRequest(host, port, timeoutMs);
    if (!request) return done(probeOutcomeForFailure(request.error()));
    core.perform(std::move(*request), *pin, std::nullopt,
                 [start, done = std::move(done)](LanResult<LanHTTPResult> result) { done(outcome(result, start)); });
}

} // namespace tarn::lan

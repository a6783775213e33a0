#pragma once
// The health probe: whether a transfer server answers and proves itself
// with the pinned certificate. Never fails; the outcome carries the reason.
#include <cstdint>
#include <string_view>

#include <functional>

#include "lan/lan_core.h"
#include "lan/probe_rules.h"

namespace tarn::lan {

// On the calling thread.
ProbeOutcome probe(std::string_view host, std::int64_t port, std::string_view pin, std::int64_t timeoutMs);
// Through the core's session for the pin; `done` runs once.
void probe(LanCore& core, std::string_view host, std::int64_t port, std::string_view pin, std::int64_t timeoutMs,
           std::function<void(ProbeOutcome)> done);

} // namespace tarn::lan

#pragma once
// The health probe: whether a transfer server answers and proves itself
// with the pinned certificate. Never fails; the outcome carries the reason.
#include <cstdint>
#include <string_view>

#include "lan/probe_rules.h"

namespace tarn::lan {

ProbeOutcome probe(std::string_view host, std::int64_t port, std::string_view pin, std::int64_t timeoutMs);

} // namespace tarn::lan

#pragma once
// The failure every export operation raises, with the code and Czech text
// the JavaScript layer receives.
#include <optional>
#include <string>
#include <string_view>

#include "core/expected.h"

namespace tarn::previs {

enum class ExportFailure { invalid, busy, noEncoder, noDisk, gpu, failed, cancelled, notStarted };

// "invalid", "busy", ...: the case name.
std::string_view exportFailureName(ExportFailure f);
// "E_PREVIS_EXPORT_" and the case name.
std::string exportFailureCode(ExportFailure f);
std::string_view exportFailureMessage(ExportFailure f);
// Exact, case-sensitive; none for any other text.
std::optional<ExportFailure> exportFailureFromName(std::string_view name);
// The module error: the code and the Czech message.
Error exportError(ExportFailure f);

template <class T>
using ExportResult = Expected<T, ExportFailure>;

} // namespace tarn::previs

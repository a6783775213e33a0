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

// A failure whose case text would mislead keeps the case's code with a text
// of its own: a sound track the file cannot hold is no fault of the video
// encoder.
struct ExportError {
    ExportFailure failure;
    std::string message; // empty: the case's own text
    ExportError(ExportFailure f, std::string m = {}) : failure(f), message(std::move(m)) {}
    friend bool operator==(const ExportError& e, ExportFailure f) { return e.failure == f; }
};
std::string_view exportErrorMessage(const ExportError& e);
Error exportError(const ExportError& e);

// What starting an export answers.
template <class T>
using ExportStart = Expected<T, ExportError>;

} // namespace tarn::previs

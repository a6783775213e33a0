/*
 * Maps each export failure to its name, code and Czech text through one table, so the three cannot
 * drift apart. Lookups scan the table by case or by name, and exportError joins code and text into
 * the module's error. An ExportError may replace the text but keeps the code of its case.
 */
#include "export/export_failure.h"

#include <array>

namespace tarn::previs {

namespace {

struct ExportFailureRow {
    ExportFailure failure;
    std::string_view name;
    std::string_view message;
};

constexpr std::array<ExportFailureRow, 8> kExportFailureRows{{
    {ExportFailure::invalid, "invalid", "Neplatné údaje exportu"},
    {ExportFailure::busy, "busy", "Už běží jiný export"},
    {ExportFailure::noEncoder, "noEncoder", "Kodér videa tenhle formát neumí"},
    {ExportFailure::noDisk, "noDisk", "Na zařízení není dost místa"},
    {ExportFailure::gpu, "gpu", "Grafika zařízení export přerušila"},
    {ExportFailure::failed, "failed", "Export se nepovedl"},
    {ExportFailure::cancelled, "cancelled", "Export je zrušený"},
    {ExportFailure::notStarted, "notStarted", "Export ještě nezačal"},
}};

const ExportFailureRow& exportFailureRow(ExportFailure f) {
    for (const auto& row : kExportFailureRows)
        if (row.failure == f) return row;
    // Index 5 is the `failed` row, the fallback for a value without a row; keep it there when
    // editing the table.
    return kExportFailureRows[5];
}

} // namespace

std::string_view exportFailureName(ExportFailure f) { return exportFailureRow(f).name; }

std::string exportFailureCode(ExportFailure f) { return "E_PREVIS_EXPORT_" + std::string(exportFailureName(f)); }

std::string_view exportFailureMessage(ExportFailure f) { return exportFailureRow(f).message; }

std::optional<ExportFailure> exportFailureFromName(std::string_view name) {
    for (const auto& row : kExportFailureRows)
        if (row.name == name) return row.failure;
    return std::nullopt;
}

Error exportError(ExportFailure f) { return Error{exportFailureCode(f), std::string(exportFailureMessage(f))}; }

// The view may point into e.message, so it must not outlive e.
std::string_view exportErrorMessage(const ExportError& e) {
    return e.message.empty() ? exportFailureMessage(e.failure) : std::string_view(e.message);
}

Error exportError(const ExportError& e) {
    return Error{exportFailureCode(e.failure), std::string(exportErrorMessage(e))};
}

} // namespace tarn::previs

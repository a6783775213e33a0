#include "bridge/scene_capture_service.h"

#include <atomic>

namespace tarn::previs {

namespace {
std::atomic<SceneCaptureService*> sharedCaptureService{nullptr};
} // namespace

std::string exportFailureCode(ExportFailure f) {
    switch (f) {
    case ExportFailure::invalid: return "E_PREVIS_EXPORT_invalid";
    case ExportFailure::busy: return "E_PREVIS_EXPORT_busy";
    case ExportFailure::noEncoder: return "E_PREVIS_EXPORT_noEncoder";
    case ExportFailure::noDisk: return "E_PREVIS_EXPORT_noDisk";
    case ExportFailure::gpu: return "E_PREVIS_EXPORT_gpu";
    case ExportFailure::failed: return "E_PREVIS_EXPORT_failed";
    case ExportFailure::cancelled: return "E_PREVIS_EXPORT_cancelled";
    case ExportFailure::notStarted: return "E_PREVIS_EXPORT_notStarted";
    }
    return "E_PREVIS_EXPORT_failed";
}

std::string exportFailureMessage(ExportFailure f) {
    switch (f) {
    case ExportFailure::invalid: return "Neplatné údaje exportu";
    case ExportFailure::busy: return "Už běží jiný export";
    case ExportFailure::noEncoder: return "Kodér videa tenhle formát neumí";
    case ExportFailure::noDisk: return "Na zařízení není dost místa";
    case ExportFailure::gpu: return "Grafika zařízení export přerušila";
    case ExportFailure::failed: return "Export se nepovedl";
    case ExportFailure::cancelled: return "Export je zrušený";
    case ExportFailure::notStarted: return "Export ještě nezačal";
    }
    return "Export se nepovedl";
}

SceneCaptureService* SceneCaptureService::shared() { return sharedCaptureService.load(); }

void SceneCaptureService::setShared(SceneCaptureService* service) { sharedCaptureService.store(service); }

} // namespace tarn::previs

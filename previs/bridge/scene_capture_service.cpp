/*
 * Keeps the process-wide capture service as an atomic pointer it does not own; null until
 * setShared is called.
 */
#include "bridge/scene_capture_service.h"

#include <atomic>

namespace tarn::previs {

namespace {
std::atomic<SceneCaptureService*> sharedCaptureService{nullptr};
} // namespace

SceneCaptureService* SceneCaptureService::shared() { return sharedCaptureService.load(); }

void SceneCaptureService::setShared(SceneCaptureService* service) { sharedCaptureService.store(service); }

} // namespace tarn::previs

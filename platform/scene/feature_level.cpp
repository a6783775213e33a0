/*
 * Holds the process-wide level in an atomic, so threads can read and switch it without a lock.
 */
#include "scene/feature_level.h"

#include <atomic>

namespace tarn::scene {

namespace {
std::atomic<FeatureLevel> gLevel{FeatureLevel::os27};
} // namespace

FeatureLevel featureLevel() { return gLevel.load(std::memory_order_relaxed); }
void setFeatureLevel(FeatureLevel level) { gLevel.store(level, std::memory_order_relaxed); }

} // namespace tarn::scene

#pragma once
// The developer benchmark scene: a furnished 6 × 5 m room with two actors,
// a camera on a tripod, eight lighting stands aimed between the actors, two
// practical lamps, grip and an HDRI with a low sun, built as an ordinary
// wire snapshot. Nothing in the app calls it; benchmarks and probes do.
#include <filesystem>
#include <string>

#include "wire/scene_snapshot.h"

namespace tarn::previs {

struct BenchConfig {
    std::filesystem::path modelsDir;   // the USDZ models the scene names
    std::filesystem::path texturesDir; // "lebombo_1k.exr" and texture sets; the texture base
    std::filesystem::path outDir;      // where results files go
    std::string label;                 // names the run in its results
};

// 32 objects, or 48 with the extra rigs. Model and HDRI addresses are only
// composed, never checked.
NativeSnapshot benchSnapshot(const BenchConfig& config, bool extraRigs, const std::string& post,
                             std::int64_t maxShadowedLights);

} // namespace tarn::previs
